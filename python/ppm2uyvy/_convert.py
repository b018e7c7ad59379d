"""The module's workings: the library's interface through ctypes, and the
checks that keep a numpy array's shape, type and memory within what the
library takes."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Dict, Optional, Tuple

import numpy as np

# The options struct of <ppm2uyvy.h>, version 2.
_OPTIONS_VERSION = 2

# The C interface's sizes are ints.
_INT_MAX = 2**31 - 1

# Where the library is looked for: the path PPM2UYVY_LIBRARY names, else
# where the system's loader finds it.
_LIBRARY_NAME = "libppm2uyvy.so.2"


class _Options(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_int),
        ("matrix", ctypes.c_int),
        ("chroma_edge", ctypes.c_int),
        ("format", ctypes.c_int),
        ("rounding", ctypes.c_int),
    ]


# Each layout: its number in <ppm2uyvy.h>, its sample type, and the samples a
# pixel holds (0 for a 2-D array of one sample, or word, a pixel).
LAYOUTS: Dict[str, Tuple[int, type, int]] = {
    "rgb24": (0, np.uint8, 3),
    "bgr24": (1, np.uint8, 3),
    "rgba": (2, np.uint8, 4),
    "bgra": (3, np.uint8, 4),
    "argb": (4, np.uint8, 4),
    "abgr": (5, np.uint8, 4),
    "gray8": (6, np.uint8, 0),
    "rgb48": (7, np.uint16, 3),
    "gray16": (8, np.uint16, 0),
    "x2rgb10": (9, np.uint32, 0),
    "rgba64": (10, np.uint16, 4),
    "argb64": (11, np.uint16, 4),
}
_MATRICES = {"bt601": 0, "bt709": 1, "bt2020": 2}
_EDGES = {"carry": 0, "repeat": 1}
_FORMATS = {"uyvy": 0, "yuyv": 1, "yuy2": 1, "yvyu": 2, "vyuy": 3, "v210": 4}
_ROUNDINGS = {"carry": 0, "nearest": 1}


def _load() -> ctypes.CDLL:
    path = os.environ.get("PPM2UYVY_LIBRARY") or _LIBRARY_NAME
    try:
        # CDLL, not PyDLL: the GIL is released for the length of each call.
        library = ctypes.CDLL(path)
    except OSError as error:
        raise OSError(f"cannot load {path} ({error}); PPM2UYVY_LIBRARY may name the library's path, such as "
                      f"build/{_LIBRARY_NAME} in a source tree") from None
    library.ppm2uyvy_convert_frame.restype = ctypes.c_int
    library.ppm2uyvy_convert_frame.argtypes = [
        ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
        ctypes.c_void_p, ctypes.c_ssize_t, ctypes.POINTER(_Options)]
    library.ppm2uyvy_strerror.restype = ctypes.c_char_p
    library.ppm2uyvy_strerror.argtypes = [ctypes.c_int]
    library.ppm2uyvy_version.restype = ctypes.c_char_p
    library.ppm2uyvy_version.argtypes = []
    return library


_library: Optional[ctypes.CDLL] = None


def _lib() -> ctypes.CDLL:
    global _library
    if _library is None:
        _library = _load()
    return _library


def library_version() -> str:
    """The loaded library's version, such as "2.1.0"."""
    return _lib().ppm2uyvy_version().decode()


def row_bytes(width: int, format: str = "uyvy") -> int:
    """The bytes of one output row of `width` pixels in `format`: 2 a pixel,
    or for v210 128 for every 48 pixels begun."""
    if _choice("format", format, _FORMATS) == _FORMATS["v210"]:
        return (width + 47) // 48 * 128
    return 2 * width


def _choice(what: str, name: str, values: Dict[str, int]) -> int:
    try:
        return values[name.lower()]
    except (KeyError, AttributeError):
        raise ValueError(f"{what} must be one of {', '.join(values)}, not {name!r}") from None


def _infer_layout(frame: np.ndarray) -> str:
    kind = frame.dtype.type
    if kind not in (np.uint8, np.uint16, np.uint32):
        raise ValueError(f"a {frame.dtype} frame cannot be converted: samples must be uint8 or uint16 "
                         f"(uint32 for x2rgb10)")
    if frame.ndim == 3 and frame.shape[2] == 3 and kind is np.uint8:
        return "rgb24"
    if frame.ndim == 3 and frame.shape[2] == 3 and kind is np.uint16:
        return "rgb48"
    if frame.ndim == 2 and kind is np.uint8:
        return "gray8"
    if frame.ndim == 2 and kind is np.uint16:
        return "gray16"
    raise ValueError(
        f"cannot tell the layout of a {frame.dtype} array of shape {frame.shape}: "
        "name it (four channels and x2rgb10 must be named)")


def convert(frame: np.ndarray, layout: Optional[str] = None, matrix: str = "bt601",
            chroma_edge: str = "carry", format: str = "uyvy", rounding: str = "carry",
            out: Optional[np.ndarray] = None) -> np.ndarray:
    """Converts a frame to 4:2:2 video and returns its rows as a
    (height, row_bytes) uint8 array: `out`, filled, if it is given.

    frame: (height, width, channels) or, for gray8, gray16 and x2rgb10,
        (height, width), of the layout's sample type in this machine's byte
        order; height and width at most 2**31 - 1. Its rows may be any
        distance apart, or run backwards (a view such as ``frame[::-1]`` or
        ``frame[:, 8:-8]``); read-only arrays are fine. A frame whose pixels
        are not packed within each row (a view that skips or reverses pixels
        or channels) is copied first.
    layout: one of LAYOUTS, named by the samples' order in memory; None
        infers rgb24, rgb48, gray8 or gray16 from the shape and type. An
        (h, w, 3) uint8 array is taken as R, G, B: OpenCV's frames are
        B, G, R and need ``layout="bgr24"``.
    matrix: "bt601", "bt709" or "bt2020".
    chroma_edge: "carry" or "repeat".
    format: "uyvy", "yuyv" (or "yuy2"), "yvyu", "vyuy" or "v210".
    rounding: "carry" or "nearest".
    out: a (height, row_bytes) uint8 array with packed rows to fill; it must
        not share memory with the frame (converting in place is refused).

    The defaults are the program's: ``convert(frame)`` gives the bytes of
    ``ppm2uyvy`` with no options.

    Raises ValueError for a frame or option the library refuses (with its
    message), and for arguments it cannot pass on; OSError if the library
    cannot be loaded.
    """
    if not isinstance(frame, np.ndarray):
        raise ValueError(f"frame must be a numpy array, not {type(frame).__name__}")
    name = _infer_layout(frame) if layout is None else layout.lower() if isinstance(layout, str) else None
    if name not in LAYOUTS:
        raise ValueError(f"layout must be one of {', '.join(LAYOUTS)}, not {layout!r}")
    number, sample_type, channels = LAYOUTS[name]
    shape_ok = frame.ndim == 3 and frame.shape[2] == channels if channels else frame.ndim == 2
    if not shape_ok or frame.dtype.type is not sample_type:
        wanted = f"(height, width, {channels})" if channels else "(height, width)"
        raise ValueError(f"layout {name} takes a {wanted} array of {np.dtype(sample_type)}, "
                         f"not {frame.dtype} of shape {frame.shape}")
    if frame.dtype.byteorder not in ("=", "|") and frame.dtype.byteorder != (
            "<" if sys.byteorder == "little" else ">"):
        raise ValueError("the frame's samples must be in this machine's byte order")
    options = _Options(_OPTIONS_VERSION, _choice("matrix", matrix, _MATRICES),
                       _choice("chroma_edge", chroma_edge, _EDGES), _choice("format", format, _FORMATS),
                       _choice("rounding", rounding, _ROUNDINGS))

    height, width = frame.shape[0], frame.shape[1]
    if height > _INT_MAX or width > _INT_MAX:
        raise ValueError(f"a {height}x{width} frame is too large: height and width are at most {_INT_MAX}")
    size = row_bytes(width, format)
    if out is None:
        out = np.empty((height, size), np.uint8)
    elif (not isinstance(out, np.ndarray) or out.dtype != np.uint8 or out.shape != (height, size)
          or out.strides[1] != 1 or not out.flags.writeable):
        raise ValueError(f"out must be a writeable ({height}, {size}) uint8 array with packed rows")
    elif np.may_share_memory(frame, out) and np.shares_memory(frame, out):
        raise ValueError("out shares memory with the frame: converting in place is not possible, give another "
                         "array")
    # The library takes rows of packed pixels at any spacing; others are
    # copied, but only once the library has taken the rest of the call:
    # asked for no rows, it checks everything but the rows themselves.
    pixel_bytes = frame.itemsize * max(channels, 1)
    packed = frame.strides[1] == pixel_bytes and (channels == 0 or frame.strides[2] == frame.itemsize)
    if not packed and height > 0 and width > 0:
        _check(_lib().ppm2uyvy_convert_frame(frame.ctypes.data, width * pixel_bytes, number, width, 0,
                                             out.ctypes.data, size, ctypes.byref(options)))
        frame = np.ascontiguousarray(frame)
    # numpy gives an empty array's strides as 0, which the library would
    # refuse as shorter than a row: for a frame of no rows, rows as long as
    # they are (the library still checks the rest, an odd width among it).
    src_stride, out_stride = frame.strides[0], out.strides[0]
    if height == 0:
        src_stride, out_stride = width * pixel_bytes, size
    _check(_lib().ppm2uyvy_convert_frame(frame.ctypes.data, src_stride, number, width, height, out.ctypes.data,
                                         out_stride, ctypes.byref(options)))
    return out


def _check(code: int) -> None:
    """Raises the library's refusal, with its message."""
    if code != 0:
        raise ValueError(_lib().ppm2uyvy_strerror(code).decode())
