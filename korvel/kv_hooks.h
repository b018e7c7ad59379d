// Settings of the kv_ layer beyond the driver's calls: the program sets the
// odd-width handling (from --odd) and the failure cleanup, kv_init the
// reader thread, and harnesses that run the layer in-process, such as the
// fuzz targets, set the rest.
#ifndef PPM2UYVY_KV_HOOKS_H
#define PPM2UYVY_KV_HOOKS_H

#include <cstddef>

#include "kv.h"

// Called with the message of every failure; it must not return. The default
// prints "ppm2uyvy: <message>" on standard error and exits with status 1.
using kv_failure_handler = void (*)(const char* message);
void kv_set_failure_handler(kv_failure_handler handler);

// Called before every failure is reported (by the program, to write out
// the whole rows it holds); it must not fail itself.
void kv_set_failure_cleanup(void (*cleanup)(void* context), void* context);

// Rows larger than this many bytes fail as if out of memory. Unlimited by
// default.
void kv_set_allocation_limit(size_t bytes);

// What kv_read_header does with an odd width: report it as it is (for the
// driver to refuse), or deliver one pixel more (a copy of each row's last)
// or one less.
enum class kv_odd_width { refuse, pad, crop };
void kv_set_odd_width(kv_odd_width handling);

// How many threads a regular file gets: 0 for as many as its size gives
// work for and the CPUs free when it is opened (the default), or that many
// (1 to kv_max_threads) whatever its size and the load (PPM2UYVY_THREADS).
void kv_set_threads(int threads);

// An input stream over an open file descriptor, named `name` in messages.
kv_input* kv_open_descriptor(int fd, const char* name);

#endif
