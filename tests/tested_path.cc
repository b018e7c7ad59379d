#include "tested_path.h"

#include <cstdio>
#include <cstdlib>

#include "convert_internal.h"

namespace {

const char* forced_path() {
    const char* name = std::getenv("PPM2UYVY_SIMD");
    return name != nullptr && *name != '\0' ? name : nullptr;
}

// Before any test: a path this machine cannot run stops the binary, as it
// stops the program, rather than leaving the tests on another path.
const bool taken = [] {
    const char* name = forced_path();
    if (name != nullptr && ppm2uyvy::convert_use_path(name) != ppm2uyvy::convert_path_chosen) {
        std::fprintf(stderr, "PPM2UYVY_SIMD=%s: no such converter path on this machine\n", name);
        std::exit(2);
    }
    return true;
}();

}  // namespace

const char* tested_path() {
    const char* name = forced_path();
    return name != nullptr ? name : ppm2uyvy::convert_paths().back().name;
}

void use_tested_path() { ppm2uyvy::convert_use_path(tested_path()); }
