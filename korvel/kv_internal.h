// What the library's own files share; not part of its interface.
#ifndef PPM2UYVY_KV_INTERNAL_H
#define PPM2UYVY_KV_INTERNAL_H

#include <cstddef>

// Room for any name printable_name writes, with its terminating zero.
constexpr size_t printable_name_size = 1024;

// Writes `name` as messages show it: control bytes escaped (\n, \t, \r,
// \xHH), so that a crafted name can neither forge a second line nor drive
// the terminal, and a very long name shortened to its start and end, so the
// reason after it still fits.
void printable_name(const char* name, char (&out)[printable_name_size]);

#endif
