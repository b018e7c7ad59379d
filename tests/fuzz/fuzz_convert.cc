// Fuzz target over a whole run: header, rows of every format and maximum
// value, the odd-width check, rescaling and the converter. Failures unwind
// back here instead of ending the process; rows are limited to 64 MiB so a
// huge claimed width fails as out of memory rather than exhausting the fuzzer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>

#include "convert_image.h"
#include "kv_hooks.h"

namespace {

struct run_failed {};

[[noreturn]] void unwind_to_harness(const char*) { throw run_failed{}; }

const int kDiscard = [] {
    kv_set_failure_handler(unwind_to_harness);
    kv_set_allocation_limit(64u << 20);
    return open("/dev/null", O_WRONLY | O_CLOEXEC);
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        __builtin_trap();
    }
    kv_input* input = kv_open_descriptor(fd, "fuzz input");
    try {
        convert_image(input, kDiscard);
    } catch (const run_failed&) {
    }
    kv_close(input);
    return 0;
}
