// The library itself takes PPM2UYVY_SIMD, read once, so that a C, Python or
// GStreamer caller can force a path as the program's user does: run with it
// naming a path, naming none, and unset (ctest sets it for each run).
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string>

#include "convert_internal.h"

namespace {

TEST(EnvironmentPath, ThePathItNamesIsUsedFromTheStart) {
    const char* named = std::getenv("PPM2UYVY_SIMD");
    const std::string fastest = ppm2uyvy::convert_paths().back().name;
    const std::string in_use = ppm2uyvy::convert_path_in_use();
    if (named == nullptr || *named == '\0') {
        EXPECT_EQ(ppm2uyvy::convert_path_from_environment(), ppm2uyvy::convert_path_chosen);
        EXPECT_EQ(in_use, fastest);
    } else if (ppm2uyvy::convert_path_from_environment() == ppm2uyvy::convert_path_chosen) {
        EXPECT_EQ(strcasecmp(in_use.c_str(), named), 0) << named;
    } else {
        // A name this CPU cannot use leaves the fastest path in use.
        EXPECT_EQ(in_use, fastest) << named;
    }
    // A caller's choice still wins.
    ASSERT_EQ(ppm2uyvy::convert_use_path("scalar"), ppm2uyvy::convert_path_chosen);
    EXPECT_STREQ(ppm2uyvy::convert_path_in_use(), "scalar");
}

TEST(EnvironmentPath, NamesAreTakenAsTheProgramTakesThem) {
    const char* named = std::getenv("PPM2UYVY_SIMD");
    const std::string value = named != nullptr ? named : "";
    if (value == "scalar" || value == "SCALAR") {
        EXPECT_EQ(ppm2uyvy::convert_path_from_environment(), ppm2uyvy::convert_path_chosen);
    } else if (value == "bogus") {
        EXPECT_EQ(ppm2uyvy::convert_path_from_environment(), ppm2uyvy::convert_path_unknown);
    }
}

}  // namespace
