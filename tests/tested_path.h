// The converter path the test binaries run on.
#ifndef PPM2UYVY_TESTED_PATH_H
#define PPM2UYVY_TESTED_PATH_H

// The path PPM2UYVY_SIMD names, which every test binary takes at start-up as
// the program does, so that the whole suite runs on one path (the aarch64
// stage runs it on NEON, then again on the scalar code); else the fastest.
const char* tested_path();

// Goes back to it, after a test that tried every path.
void use_tested_path();

#endif
