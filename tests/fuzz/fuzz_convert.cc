// Fuzz target over a whole run: headers and rows of every format and maximum
// value, streams of images, the odd-width check and its padding and
// cropping, rescaling, the converter and the batched output. Each input runs
// three times, with each odd-width handling and a different set of
// conversion options, the last with a second thread (two converting slices
// of raw images, or one reading ahead). Failures unwind back here instead of ending the
// process; rows are limited to 64 MiB so a huge claimed width fails as out
// of memory rather than exhausting the fuzzer.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "convert_stream.h"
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
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    const char* const option_sets[][4] = {
        // --broadcast: nearest rounding, the matrix by each image's height.
        {"fuzz", "--broadcast", "--chroma-edge=carry", "--order=uyvy"},
        {"fuzz", "--matrix=bt709", "--chroma-edge=repeat", "--order=yuyv"},
        {"fuzz", "--matrix=bt2020", "--chroma-edge=repeat", "--order=vyuy"},
    };
    const kv_odd_width handlings[] = {kv_odd_width::refuse, kv_odd_width::pad, kv_odd_width::crop};
    for (size_t run = 0; run < 3; ++run) {
        if (lseek(fd, 0, SEEK_SET) != 0) __builtin_trap();
        char* arguments[5] = {};
        for (size_t i = 0; i < 4; ++i) arguments[i] = const_cast<char*>(option_sets[run][i]);
        int count = 4;
        program_options options = parse_options(&count, arguments);
        options.odd_width = handlings[run];
        kv_set_odd_width(options.odd_width);
        // The last run on three threads: slices handed over twice a round.
        kv_set_threads(run == 2 ? 3 : 1);
        kv_input* input = kv_open_descriptor(dup(fd), "fuzz input");
        output_stream output;
        open_output(&output, dup(kDiscard));
        try {
            convert_stream(input, &output, nullptr, options);
        } catch (const run_failed&) {
        }
        close_output(&output);
        kv_close(input);
    }
    close(fd);
    return 0;
}
