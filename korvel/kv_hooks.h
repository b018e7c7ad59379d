// Hooks for harnesses that run the kv_ layer in-process, such as the fuzz
// target: the program itself uses none of them.
#ifndef PPM2UYVY_KV_HOOKS_H
#define PPM2UYVY_KV_HOOKS_H

#include <cstddef>

#include "kv.h"

// Called with the message of every failure; it must not return. The default
// prints "ppm2uyvy: <message>" on standard error and exits with status 1.
using kv_failure_handler = void (*)(const char* message);
void kv_set_failure_handler(kv_failure_handler handler);

// Rows larger than this many bytes fail as if out of memory. Unlimited by
// default.
void kv_set_allocation_limit(size_t bytes);

// An input stream over an open file descriptor, named `name` in messages.
kv_input* kv_open_descriptor(int fd, const char* name);

#endif
