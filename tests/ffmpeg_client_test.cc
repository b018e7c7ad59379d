// ffmpeg as a real client: it must read our stream as rawvideo uyvy422 and
// see the picture we were given.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "images.h"
#include "program.h"
#include "reference.h"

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
    // Our stream as ffmpeg reads it back: RGB, from studio-range 4:2:2 in
    // the given pixel format and matrix.
    static std::string decoded(const std::string& stream, const std::string& size,
                               const std::string& pixel_format, const std::string& matrix) {
        return ffmpeg("-f rawvideo -pix_fmt " + pixel_format + " -s " + size + " -i " +
                      scratch_file("stream.raw", stream) +
                      " -vf scale=in_range=limited:in_color_matrix=" + matrix +
                      ":out_range=full,format=rgb24 -f rawvideo -");
    }
    static double psnr(const std::string& a, const std::string& b) {
        EXPECT_EQ(a.size(), b.size());
        double squared_error = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const double difference = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
            squared_error += difference * difference;
        }
        return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared_error);
    }
};

// The README's quick start, as printed: the sample converted, and ffmpeg's
// line that makes a PNG of it, with no warning about the file's name.
TEST_F(FfmpegClient, ReadmeQuickStartMakesAPng) {
    const std::string readme = read_file(PPM2UYVY_SOURCE_DIR "/README.md");
    const size_t line = readme.find("    ffmpeg -f rawvideo -pixel_format uyvy422 -video_size 256x192 -i mandelbrot.uyvy");
    ASSERT_NE(line, std::string::npos) << "the README's PNG line is gone";
    const std::string command = readme.substr(line + 4, readme.find('\n', line) - line - 4);
    const std::string folder = shell_quoted(scratch_path("quick"));
    const program_result result =
        run_shell("mkdir -p " + folder + " && cd " + folder + " && " + program() + " " + PPM2UYVY_SOURCE_DIR +
                  "/samples/mandelbrot.ppm >mandelbrot.uyvy && " + command + " -nostdin -loglevel warning");
    EXPECT_EQ(result.status, 0) << command << ": " << result.err;
    // ffmpeg asks for -update to write one image where a sequence could go.
    EXPECT_EQ(result.err.find("image sequence"), std::string::npos) << command << ": " << result.err;
    EXPECT_EQ(read_file(scratch_path("quick/mandelbrot.png")).substr(1, 3), "PNG");
}

TEST_F(FfmpegClient, DecodesOurStreamBackToThePicture) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string picture =
        ffmpeg("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -f image2pipe -c:v ppm -");
    const std::string source = scratch_file("testsrc2.ppm", picture);
    const program_result ours = run_program(source);
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(ours.out.size(), 2u * kWidth * kHeight);

    // Decoded as BT.601 studio-range 4:2:2, the RGB is close to the source.
    const std::string source_rgb = picture.substr(picture.size() - 3u * kWidth * kHeight);
    EXPECT_GE(psnr(decoded(ours.out, size, "uyvy422", "bt601"), source_rgb), 30.0);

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

// HD equipment reads 4:2:2 as BT.709: what --matrix=bt709 --chroma-edge=repeat
// writes comes back close to the source, and far closer than the BT.601
// bytes read the same way.
TEST_F(FfmpegClient, HdEquipmentReadsBt709Output) {
    const std::string size = "1280x720";
    const std::string picture =
        ffmpeg("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -f image2pipe -c:v ppm -");
    const std::string source = scratch_file("testsrc2-hd.ppm", picture);
    const std::string source_rgb = picture.substr(picture.size() - 3u * 1280 * 720);
    const program_result hd = run_program("--matrix=bt709 --chroma-edge=repeat " + source);
    const program_result sd = run_program(source);
    ASSERT_EQ(hd.status, 0) << hd.err;
    const double hd_psnr = psnr(decoded(hd.out, size, "uyvy422", "bt709"), source_rgb);
    const double sd_psnr = psnr(decoded(sd.out, size, "uyvy422", "bt709"), source_rgb);
    EXPECT_GE(hd_psnr, 30.0);
    EXPECT_GE(hd_psnr, sd_psnr + 6.0) << "BT.601 bytes read as BT.709: " << sd_psnr << " dB";
}

// YUY2 read as yuyv422 is the picture that UYVY gives read as uyvy422.
TEST_F(FfmpegClient, Yuy2ReadsAsYuyv422) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string source = scratch_file(
        "testsrc2.ppm", ffmpeg("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -f image2pipe -c:v ppm -"));
    const program_result uyvy = run_program(source);
    const program_result yuy2 = run_program("--order=yuy2 " + source);
    ASSERT_EQ(yuy2.status, 0) << yuy2.err;
    EXPECT_NE(yuy2.out, uyvy.out);
    EXPECT_EQ(decoded(yuy2.out, size, "yuyv422", "bt601"), decoded(uyvy.out, size, "uyvy422", "bt601"));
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

    // The same frames as RGBA PAM, as ffmpeg writes frames with alpha.
    const program_result pam = run_shell(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48 -frames:v 5 -pix_fmt rgba"
        " -f image2pipe -c:v pam - | " + program());
    ASSERT_EQ(pam.status, 0) << pam.err;
    EXPECT_EQ(pam.out, ours.out);
}

// ffmpeg reads our v210 (as yuv422p10le) to the reference's samples, for
// every matrix, edge and rounding, at widths that are multiples of neither
// 6 nor 48 (ffmpeg's v210 reader wants frames of a few KiB).
TEST_F(FfmpegClient, ReadsOurV210ToTheReferencesSamples) {
    std::mt19937 random(210);
    size_t next = 0;
    for (const option_set& set : every_option_set()) {
        if (set.format != reference::v210) continue;
        const int width = std::vector<int>{100, 98, 130, 254, 200}[next++ % 5];
        constexpr int kRows = 8;
        // A random 16-bit image, as the program reads it and as the reference sees it.
        std::string image = "P6\n" + std::to_string(width) + " " + std::to_string(kRows) + "\n65535\n";
        std::vector<std::vector<reference::pixel>> rows(kRows);
        for (auto& row : rows) {
            for (int x = 0; x < width; ++x) {
                uint32_t rgb[3];
                for (uint32_t& sample : rgb) {
                    sample = random() % 65536;
                    image += static_cast<char>(sample >> 8);
                    image += static_cast<char>(sample & 0xFF);
                    sample = reference::rescale(sample, 65535, 16320);
                }
                row.push_back({rgb[0], rgb[1], rgb[2]});
            }
        }
        const program_result ours = run_program(set.arguments + " " + scratch_file("wide.ppm", image));
        ASSERT_EQ(ours.status, 0) << ours.err;
        const std::string planes = ffmpeg("-f v210 -s " + std::to_string(width) + "x" + std::to_string(kRows) +
                                          " -i " + scratch_file("ours.v210", ours.out) +
                                          " -f rawvideo -pix_fmt yuv422p10le -");
        const size_t luma = static_cast<size_t>(width * kRows), chroma = luma / 2;
        ASSERT_EQ(planes.size(), 2 * (luma + 2 * chroma)) << set.arguments;
        const auto plane_sample = [&](size_t index) {
            const auto* at = reinterpret_cast<const uint8_t*>(planes.data() + 2 * index);
            return uint32_t{at[0]} | uint32_t{at[1]} << 8;  // little-endian
        };

        // The reference's samples, unpacked from its v210 in the order Cb Y0 Cr Y1.
        const reference::bytes expected = reference::convert_image(rows, {set.matrix, set.chroma_edge, set.format, set.rounding});
        const size_t row_bytes = reference::row_bytes(reference::v210, static_cast<size_t>(width));
        for (size_t y = 0; y < kRows; ++y) {
            for (size_t k = 0; k < 2 * static_cast<size_t>(width); ++k) {
                const uint8_t* w = &expected[y * row_bytes + 4 * (k / 3)];
                const uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
                const uint32_t sample = word >> (10 * (k % 3)) & 0x3FF;
                const size_t x = k / 2;  // luma's pixel, or chroma's pair's first
                const size_t index = k % 2 == 1 ? y * static_cast<size_t>(width) + x
                                     : luma + (k % 4 == 2 ? chroma : 0) + y * static_cast<size_t>(width) / 2 + x / 2;
                ASSERT_EQ(plane_sample(index), sample)
                    << set.arguments << ", width " << width << ", row " << y << ", sample " << k;
            }
        }
    }
}

// ffmpeg reads each planar format as its pixel format of that name and
// finds our packed output's samples in it: yuv422p repacked as uyvy422 is
// our UYVY; yuv422p10le, and p210le brought down to yuv422p10le, are our
// v210 as ffmpeg reads that; and a y4m stream gives the same with nothing
// said but the colour matrix.
TEST_F(FfmpegClient, ReadsThePlanarFormatsToOurPackedSamples) {
    const std::string source = scratch_file(
        "testsrc2-planes.ppm", ffmpeg("-f lavfi -i testsrc2=size=318x40 -frames:v 2 -f image2pipe -c:v ppm -"));
    const std::string options = " --matrix=bt709 --chroma-edge=repeat ";
    const auto ours = [&](const std::string& format) {
        const program_result result = run_program(options + format + " " + source);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string name = "planes";
        for (const char c : format) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        return scratch_file(name + ".raw", result.out);
    };
    const std::string raw = " -f rawvideo -";
    const std::string uyvy = run_program(options + source).out;
    EXPECT_TRUE(ffmpeg("-f rawvideo -pix_fmt yuv422p -s 318x40 -i " + ours("--format=yuv422p") +
                       " -pix_fmt uyvy422" + raw) == uyvy);
    EXPECT_TRUE(ffmpeg("-f yuv4mpegpipe -i " + ours("--y4m") + " -pix_fmt uyvy422" + raw) == uyvy);

    const std::string v210 = ffmpeg("-f v210 -s 318x40 -i " + ours("--format=v210") + " -pix_fmt yuv422p10le" + raw);
    ASSERT_EQ(v210.size(), 2u * 318 * 40 * 2 * 2);
    EXPECT_TRUE(ffmpeg("-f rawvideo -pix_fmt yuv422p10le -s 318x40 -i " + ours("--format=yuv422p10") +
                       " -pix_fmt yuv422p10le" + raw) == v210);
    EXPECT_TRUE(ffmpeg("-f rawvideo -pix_fmt p210le -s 318x40 -i " + ours("--format=p210") + " -pix_fmt yuv422p10le" +
                       raw) == v210);
    EXPECT_TRUE(ffmpeg("-f yuv4mpegpipe -i " + ours("--y4m --format=yuv422p10") + " -pix_fmt yuv422p10le" + raw) ==
                v210);
}

// ffprobe reads the y4m stream's size, rate, pixel format and range.
TEST_F(FfmpegClient, ProbesTheY4mStream) {
    const std::string stream = scratch_file(
        "probe.y4m", run_program("--y4m --format=yuv422p10 --rate=30000/1001", random_p6(64, 16, 3)).out);
    const program_result probe = run_shell(
        "ffprobe -v error -show_entries stream=width,height,pix_fmt,r_frame_rate,color_range -of default=nw=1 " +
        stream);
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "width=64\nheight=16\npix_fmt=yuv422p10le\ncolor_range=tv\nr_frame_rate=30000/1001\n");
}

// ffmpeg's alphaextract reads our alpha planes back as the source's alpha:
// yuva422p's as it is, yuva422p10le's on 10 bits, (a * 1023 + 127) / 255.
TEST_F(FfmpegClient, ExtractsOurAlphaPlaneAsTheSourceAlpha) {
    std::mt19937 random(61);
    constexpr int kColumns = 96, kRows = 8;
    std::string samples(4 * kColumns * kRows, '\0');
    for (char& c : samples) c = static_cast<char>(random());
    const std::string source = scratch_file("alpha.pam", pam_header(kColumns, kRows, 4, 255, "RGB_ALPHA") + samples);
    const std::string size = std::to_string(kColumns) + "x" + std::to_string(kRows);
    for (const bool ten_bit : {false, true}) {
        const std::string format = ten_bit ? "yuva422p10" : "yuva422p";
        const program_result ours = run_program("--format=" + format + " " + source);
        ASSERT_EQ(ours.status, 0) << ours.err;
        const std::string alpha = ffmpeg("-f rawvideo -pix_fmt " + format + (ten_bit ? "le" : "") + " -s " + size +
                                         " -i " + scratch_file("alpha.yuva", ours.out) + " -vf alphaextract -f rawvideo -pix_fmt " +
                                         (ten_bit ? "gray10le" : "gray") + " -");
        std::string expected;
        for (size_t i = 3; i < samples.size(); i += 4) {
            const uint32_t a = static_cast<uint8_t>(samples[i]);
            if (!ten_bit) {
                expected += static_cast<char>(a);
                continue;
            }
            const uint32_t value = (a * 1023 + 127) / 255;
            expected += static_cast<char>(value & 0xFF);
            expected += static_cast<char>(value >> 8);
        }
        EXPECT_TRUE(alpha == expected) << format << ": " << alpha.size() << " bytes";
    }
}

}  // namespace
