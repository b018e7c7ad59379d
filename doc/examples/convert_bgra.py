#!/usr/bin/env python3
"""Converts a BGRA frame to HD UYVY (BT.709, clean left edge) with
libppm2uyvy through ctypes, and writes it to standard output: the same
frame, stored bottom-up, as convert_bgra.c converts.

    python3 convert_bgra.py > bars.uyvy

The library is found as the loader finds it (LD_LIBRARY_PATH, then the
system's folders).
"""
import ctypes
import sys

WIDTH, HEIGHT = 64, 8
OPTIONS_VERSION = 2  # from ppm2uyvy.h
BT709, EDGE_REPEAT, UYVY, ROUND_CARRY = 1, 1, 0, 0
BGRA = 3


class Options(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("matrix", ctypes.c_int), ("chroma_edge", ctypes.c_int),
                ("format", ctypes.c_int), ("rounding", ctypes.c_int)]


def main():
    lib = ctypes.CDLL("libppm2uyvy.so.2")
    lib.ppm2uyvy_convert_frame.restype = ctypes.c_int
    lib.ppm2uyvy_convert_frame.argtypes = [
        ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
        ctypes.c_void_p, ctypes.c_ssize_t, ctypes.POINTER(Options)]
    lib.ppm2uyvy_strerror.restype = ctypes.c_char_p

    # 75% colour bars, 8 pixels each, row y of the picture stored at
    # HEIGHT - 1 - y.
    row = bytearray()
    for x in range(WIDTH):
        bar = 7 - x // 8
        row += bytes([191 if bar & 1 else 0, 191 if bar & 4 else 0, 191 if bar & 2 else 0, 255])
    stride = len(row)
    frame = (ctypes.c_uint8 * (stride * HEIGHT)).from_buffer_copy(bytes(row) * HEIGHT)
    out = (ctypes.c_uint8 * (WIDTH * 2 * HEIGHT))()

    top_row = ctypes.addressof(frame) + (HEIGHT - 1) * stride
    status = lib.ppm2uyvy_convert_frame(top_row, -stride, BGRA, WIDTH, HEIGHT, out, WIDTH * 2,
                                        ctypes.byref(Options(OPTIONS_VERSION, BT709, EDGE_REPEAT, UYVY,
                                                             ROUND_CARRY)))
    if status != 0:
        sys.exit("ppm2uyvy: " + lib.ppm2uyvy_strerror(status).decode())
    sys.stdout.buffer.write(bytes(out))


if __name__ == "__main__":
    main()
