// Test images for the program's tests: headers, a small picture with its
// bytes, random pictures.
#ifndef PPM2UYVY_TESTS_IMAGES_H
#define PPM2UYVY_TESTS_IMAGES_H

#include <initializer_list>
#include <random>
#include <string>

inline std::string header(const char* magic, int columns, int rows, int max_value = -1) {
    std::string text = std::string(magic) + "\n" + std::to_string(columns) + " " +
                       std::to_string(rows) + "\n";
    if (max_value >= 0) text += std::to_string(max_value) + "\n";
    return text;
}

inline std::string pam_header(int columns, int rows, int depth, int max_value, const std::string& tuple_type) {
    return "P7\nWIDTH " + std::to_string(columns) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL " + std::to_string(max_value) + "\n" +
           (tuple_type.empty() ? "" : "TUPLTYPE " + tuple_type + "\n") + "ENDHDR\n";
}

inline std::string raw_bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

// Four red pixels over four black ones, and what they convert to.
inline const std::string kRedOverBlack =
    header("P6", 4, 2, 255) + raw_bytes({255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}) +
    std::string(12, '\0');
inline const std::string kRedOverBlackUyvy =
    raw_bytes({99, 81, 211, 81, 90, 82, 240, 81, 119, 16, 156, 16, 128, 16, 128, 16});

// A P6 picture of random bytes.
inline std::string random_p6(int columns, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::string raster(3u * columns * rows, '\0');
    for (char& c : raster) c = static_cast<char>(random());
    return header("P6", columns, rows, 255) + raster;
}

#endif
