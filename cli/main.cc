// ppm2uyvy: converts PPM images to headerless 4:2:2 video on standard
// output (UYVY by default), a row at a time, so memory depends on the width
// alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "convert_stream.h"
#include "kv.h"
#include "kv_hooks.h"
#include "options.h"
#include "output.h"

int main(int argc, char** argv) {
    // Standard streams carry raw bytes: POSIX has no text mode to switch off.
    kv_init(&argc, argv);
    const program_options options = parse_options(&argc, argv);
    if (argc > 2) kv_usage(kSynopsis);
    kv_set_odd_width(options.odd_width);

    output_stream output;
    open_output(&output, STDOUT_FILENO);
    // The key goes to a file of its own, created or emptied as a shell's >
    // would, before any input is read.
    output_stream key;
    std::string key_name;
    if (options.key_file != nullptr) {
        key_name = std::string("key file '") + options.key_file + "'";
        const int fd = open(options.key_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            char printable[kv_printable_size];
            kv_printable(key_name.c_str(), printable);
            kv_error("cannot open %s: %s", printable, std::strerror(errno));
        }
        open_output(&key, fd, key_name.c_str(), &output);
    }
    kv_input* input = argc == 2 ? kv_open_read(argv[1]) : kv_standard_input();
    convert_stream(input, &output, options.key_file != nullptr ? &key : nullptr, options);
    kv_close(input);
    if (options.key_file != nullptr) close_output(&key);
    close_output(&output);
    return 0;
}
