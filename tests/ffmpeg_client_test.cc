// ffmpeg as a real client: it must read our stream as rawvideo uyvy422 and
// see the picture we were given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "program.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class FfmpegClient : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    }
    static std::string ffmpeg(const std::string& arguments) {
        const program_result result = run_shell("ffmpeg -nostdin -v error " + arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
};

TEST_F(FfmpegClient, DecodesOurStreamBackToThePicture) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string picture =
        ffmpeg("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -f image2pipe -c:v ppm -");
    const std::string source = scratch_file("testsrc2.ppm", picture);
    const program_result ours = run_program(source);
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(ours.out.size(), 2u * kWidth * kHeight);
    const std::string stream = scratch_file("testsrc2.uyvy", ours.out);

    // Decoded as BT.601 studio-range 4:2:2, the RGB is close to the source.
    const std::string decoded = ffmpeg(
        "-f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + stream +
        " -vf scale=in_range=limited:in_color_matrix=bt601:out_range=full,format=rgb24"
        " -f rawvideo -");
    const std::string source_rgb = picture.substr(picture.size() - 3u * kWidth * kHeight);
    ASSERT_EQ(decoded.size(), source_rgb.size());
    double squared_error = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const double difference = static_cast<uint8_t>(decoded[i]) - static_cast<uint8_t>(source_rgb[i]);
        squared_error += difference * difference;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(decoded.size()) / squared_error);
    EXPECT_GE(psnr, 30.0);

    // ffmpeg's own BT.601 conversion agrees with our luma to within one step.
    const std::string reference = ffmpeg(
        "-i " + source +
        " -vf scale=out_color_matrix=bt601:out_range=limited:flags=accurate_rnd,format=uyvy422"
        " -f rawvideo -");
    ASSERT_EQ(reference.size(), ours.out.size());
    for (size_t i = 1; i < reference.size(); i += 2) {
        ASSERT_LE(std::abs(static_cast<uint8_t>(reference[i]) - static_cast<uint8_t>(ours.out[i])), 1)
            << "luma of pixel " << i / 2;
    }
}

// ffmpeg's image pipe of a moving pattern: every frame is converted, each
// as if it came alone.
TEST_F(FfmpegClient, ConvertsEveryFrameOfAnImagePipe) {
    constexpr size_t kFrames = 5;
    const std::string source = "-f lavfi -i testsrc2=size=64x48 -frames:v 5 -f image2pipe -c:v ppm -";
    const std::string frames = ffmpeg(source);
    const program_result ours = run_shell("ffmpeg -nostdin -v error " + source + " | " + program());
    ASSERT_EQ(ours.status, 0) << ours.err;
    constexpr size_t kFrameBytes = 64 * 48 * 2;
    ASSERT_EQ(ours.out.size(), kFrames * kFrameBytes);
    ASSERT_EQ(frames.size() % kFrames, 0u);
    const size_t ppm_bytes = frames.size() / kFrames;
    for (size_t k = 0; k < kFrames; ++k) {
        const program_result alone = run_program("", frames.substr(k * ppm_bytes, ppm_bytes));
        EXPECT_EQ(ours.out.substr(k * kFrameBytes, kFrameBytes), alone.out) << "frame " << k;
    }
    EXPECT_NE(ours.out.substr(0, kFrameBytes), ours.out.substr((kFrames - 1) * kFrameBytes))
        << "the pattern should move";
}

}  // namespace
