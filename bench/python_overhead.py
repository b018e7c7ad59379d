"""The Python module's overhead over the C call it makes: a 1080p BGRA frame
to UYVY through ppm2uyvy.convert (out= given, and not), against the same
ppm2uyvy_convert_frame_planes (the call it makes) with its arguments made
ready once. Prints
medians in microseconds and their ratio. Needs PPM2UYVY_LIBRARY and
PYTHONPATH=python."""
import ctypes
import statistics
import time

import numpy as np

import ppm2uyvy
from ppm2uyvy import _convert


def median_us(call, runs=200):
    for _ in range(20):
        call()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e6


frame = np.random.default_rng(1).integers(0, 255, size=(1080, 1920, 4), dtype=np.uint8)
out = np.empty((1080, 3840), np.uint8)
library = _convert._lib()
options = _convert._Options(2, 1, 1, 0, 0)
planes = (ctypes.c_void_p * 4)(out.ctypes.data)
strides = (ctypes.c_ssize_t * 4)(out.strides[0])
arguments = (frame.ctypes.data, frame.strides[0], 3, 1920, 1080, planes, strides, ctypes.byref(options))
c_call = median_us(lambda: library.ppm2uyvy_convert_frame_planes(*arguments))
into = median_us(lambda: ppm2uyvy.convert(frame, layout="bgra", matrix="bt709", chroma_edge="repeat", out=out))
fresh = median_us(lambda: ppm2uyvy.convert(frame, layout="bgra", matrix="bt709", chroma_edge="repeat"))
print(f"1920x1080 BGRA to UYVY from Python: the C call {c_call:.0f} us, convert(out=) {into:.0f} us "
      f"({into / c_call:.2f}x), convert() {fresh:.0f} us ({fresh / c_call:.2f}x, with a new array)")
