"""The module's workings: the library's interface through ctypes, and the
checks that keep a numpy array's shape, type and memory within what the
library takes."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Dict, Optional, Tuple, Union

import numpy as np

# The options struct of <ppm2uyvy.h>: version 3, or 4 with threads (which a
# library before 2.5.0 refuses, so it is passed only when asked for).
_OPTIONS_VERSION = 3
_OPTIONS_VERSION_THREADS = 4
_MAX_THREADS = 64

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
        ("alpha", ctypes.c_int),
        ("threads", ctypes.c_int),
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
    # rgba, bgra, argb and abgr with padding where alpha was: opaque.
    "rgbx": (12, np.uint8, 4),
    "bgrx": (13, np.uint8, 4),
    "xrgb": (14, np.uint8, 4),
    "xbgr": (15, np.uint8, 4),
}
_MATRICES = {"bt601": 0, "bt709": 1, "bt2020": 2}
_EDGES = {"carry": 0, "repeat": 1}
_ALPHAS = {"fill": 0, "shaped": 1, "key": 2}
_ROUNDINGS = {"carry": 0, "nearest": 1}


def _load() -> ctypes.CDLL:
    path = os.environ.get("PPM2UYVY_LIBRARY") or _LIBRARY_NAME
    try:
        # CDLL, not PyDLL: the GIL is released for the length of each call.
        library = ctypes.CDLL(path)
    except OSError as error:
        raise OSError(f"cannot load {path} ({error}); PPM2UYVY_LIBRARY may name the library's path, such as "
                      f"build/{_LIBRARY_NAME} in a source tree") from None
    library.ppm2uyvy_convert_frame_planes.restype = ctypes.c_int
    library.ppm2uyvy_convert_frame_planes.argtypes = [
        ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
        ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_ssize_t), ctypes.POINTER(_Options)]
    library.ppm2uyvy_row_bytes.restype = ctypes.c_ssize_t
    library.ppm2uyvy_row_bytes.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    library.ppm2uyvy_strerror.restype = ctypes.c_char_p
    library.ppm2uyvy_strerror.argtypes = [ctypes.c_int]
    library.ppm2uyvy_version.restype = ctypes.c_char_p
    library.ppm2uyvy_version.argtypes = []
    try:
        library.ppm2uyvy_format_name.restype = ctypes.c_char_p
        library.ppm2uyvy_format_name.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
    except AttributeError:
        raise OSError(f"{path} is older than this module (it has no ppm2uyvy_format_name, new in 2.4.0)") from None
    return library


_library: Optional[ctypes.CDLL] = None


def _lib() -> ctypes.CDLL:
    global _library
    if _library is None:
        _library = _load()
    return _library


_format_table: Optional[Tuple[Dict[str, int], Dict[int, int]]] = None


def _format_registry() -> Tuple[Dict[str, int], Dict[int, int]]:
    """The library's list of formats, read once: each name with its number,
    and each number with its samples' bits."""
    global _format_table
    if _format_table is None:
        names: Dict[str, int] = {}
        bits_of: Dict[int, int] = {}
        number, bits = ctypes.c_int(), ctypes.c_int()
        index = 0
        while (name := _lib().ppm2uyvy_format_name(index, ctypes.byref(number), ctypes.byref(bits))) is not None:
            names[name.decode()] = number.value
            bits_of[number.value] = bits.value
            index += 1
        _format_table = (names, bits_of)
    return _format_table


def _formats() -> Dict[str, int]:
    """The names the library's formats go by, and their numbers."""
    return _format_registry()[0]


def library_version() -> str:
    """The loaded library's version, such as "2.5.0"."""
    return _lib().ppm2uyvy_version().decode()


def row_bytes(width: int, format: str = "uyvy", plane: int = 0) -> int:
    """The bytes of one output row of `width` pixels (even) in a plane of
    `format`, as the library gives them: 2 a pixel for the packed formats,
    128 for every 48 pixels begun for v210; for the planar formats, the
    plane's (0 for a plane the format does not have)."""
    if not 0 <= width <= _INT_MAX:
        raise ValueError(f"width must be from 0 to {_INT_MAX}, not {width}")
    bytes_ = _lib().ppm2uyvy_row_bytes(_choice("format", format, _formats()), width, max(min(plane, 4), -1))
    _check(min(bytes_, 0))
    return bytes_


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


def _plane_shapes(number: int, height: int, width: int) -> Tuple[Tuple[Tuple[int, int], type], ...]:
    """Each plane's (rows, samples a row) and sample type, from the library's
    row sizes: one (h, row bytes) uint8 plane for a packed format. An odd
    width is sized by its even part; the conversion refuses it."""
    library = _lib()
    # The planes a format has, whatever the width (a width of 0 has rows of 0).
    planes = 1
    while planes < 4 and library.ppm2uyvy_row_bytes(number, 2, planes) > 0:
        planes += 1
    row_sizes = [library.ppm2uyvy_row_bytes(number, width - width % 2, plane) for plane in range(planes)]
    if planes == 1:
        return (((height, row_sizes[0]), np.dtype(np.uint8)),)
    # The planes of the 10-bit formats hold 16-bit words.
    sample = np.dtype("<u2") if _format_registry()[1][number] == 10 else np.dtype(np.uint8)
    return tuple(((height, size // sample.itemsize), sample) for size in row_sizes)


def convert(frame: np.ndarray, layout: Optional[str] = None, matrix: str = "bt601",
            chroma_edge: str = "carry", format: str = "uyvy", rounding: str = "carry",
            alpha: str = "fill", out: Union[None, np.ndarray, Tuple[np.ndarray, ...]] = None,
            threads: int = 1) -> Union[np.ndarray, Tuple[np.ndarray, ...]]:
    """Converts a frame to 4:2:2 video and returns its rows as a
    (height, row_bytes) uint8 array, or for the planar formats a tuple of
    planes: `out`, filled, if it is given.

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
    format: "uyvy", "yuyv" (or "yuy2"), "yvyu", "vyuy" or "v210"; or a
        planar format, which gives a tuple of planes, each (height, samples
        a row): "yuv422p" (Y, Cb, Cr, uint8; Cb and Cr width / 2 wide),
        "yuv422p10" (the same in little-endian uint16, 0..1023), "nv16" (Y,
        and CbCr with Cb and Cr side by side, both width wide, uint8) or
        "p210" (nv16's planes in little-endian uint16, each value shifted up
        6 bits, as stored); or one with a plane of alpha after the others,
        a sample a pixel at full range: "uyva" (the UYVY rows, then alpha,
        uint8), "yuva422p" (yuv422p's planes, then alpha, uint8) or
        "yuva422p10" (yuv422p10's, then alpha, uint16 0..1023).
    rounding: "carry" or "nearest".
    alpha: for the layouts with alpha (rgba, bgra, argb, abgr, rgba64,
        argb64; the others, rgbx to xbgr too, are opaque), what the colour
        planes hold:
        "fill", the colour as stored; "shaped", the colour premultiplied by
        alpha, (c * a + M / 2) / M with M the samples' maximum; or "key",
        the conversion of the grey image whose level is the alpha (opaque
        white, transparent black), for the key input of a keyer. A key has
        no alpha plane: "key" with uyva or yuva is refused.
    out: where to write: for a packed format a (height, row_bytes) uint8
        array with packed rows; for a planar one a tuple of arrays shaped
        and typed as its planes, their samples packed within each row. It
        must not share memory with the frame (converting in place is
        refused), nor a plane with another.
    threads: how many threads convert the frame, slices of its rows at once
        with the bytes of one: 1 (the calling thread), up to 64, or 0 for
        as many as the CPUs and the frame's size pay for (library 2.5.0 and
        later). The GIL is released while they run.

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
    library_format = _choice("format", format, _formats())
    if isinstance(threads, bool) or not isinstance(threads, int) or not 0 <= threads <= _MAX_THREADS:
        raise ValueError(f"threads must be 0 (as many as pay) or 1 to {_MAX_THREADS}, not {threads!r}")
    options = _Options(_OPTIONS_VERSION if threads == 1 else _OPTIONS_VERSION_THREADS,
                       _choice("matrix", matrix, _MATRICES), _choice("chroma_edge", chroma_edge, _EDGES),
                       library_format, _choice("rounding", rounding, _ROUNDINGS), _choice("alpha", alpha, _ALPHAS),
                       threads)

    height, width = frame.shape[0], frame.shape[1]
    if height > _INT_MAX or width > _INT_MAX:
        raise ValueError(f"a {height}x{width} frame is too large: height and width are at most {_INT_MAX}")
    shapes = _plane_shapes(library_format, height, width)
    planar = len(shapes) > 1
    if out is None:
        planes = tuple(np.empty(shape, sample) for shape, sample in shapes)
    else:
        planes = out if planar and isinstance(out, tuple) else (out,)
        wanted = " and ".join(f"({rows}, {samples}) {np.dtype(sample).name}" for (rows, samples), sample in shapes)
        if len(planes) != len(shapes) or any(
                not isinstance(plane, np.ndarray) or plane.dtype != sample or plane.shape != shape
                or plane.strides[1] != plane.itemsize or not plane.flags.writeable
                for plane, (shape, sample) in zip(planes, shapes)):
            what = "a tuple of writeable arrays: " if planar else "a writeable "
            raise ValueError(f"out must be {what}{wanted}, with packed rows")
        if any(np.may_share_memory(frame, plane) and np.shares_memory(frame, plane) for plane in planes):
            raise ValueError("out shares memory with the frame: converting in place is not possible, give another "
                             "array")
        if any(np.may_share_memory(a, b) and np.shares_memory(a, b)
               for i, a in enumerate(planes) for b in planes[i + 1:]):
            raise ValueError("out's planes share memory: each needs its own")
    # numpy gives an empty array's strides as 0, which the library would
    # refuse as shorter than a row: for a frame of no rows, rows as long as
    # they are (the library still checks the rest, an odd width among it).
    pointers = (ctypes.c_void_p * 4)(*[plane.ctypes.data for plane in planes])
    strides = (ctypes.c_ssize_t * 4)(*[plane.strides[0] if height > 0 else plane.shape[1] * plane.itemsize
                                       for plane in planes])
    # The library takes rows of packed pixels at any spacing; others are
    # copied, but only once the library has taken the rest of the call:
    # asked for no rows, it checks everything but the rows themselves.
    pixel_bytes = frame.itemsize * max(channels, 1)
    packed = frame.strides[1] == pixel_bytes and (channels == 0 or frame.strides[2] == frame.itemsize)
    if not packed and height > 0 and width > 0:
        _check(_lib().ppm2uyvy_convert_frame_planes(frame.ctypes.data, width * pixel_bytes, number, width, 0,
                                                    pointers, strides, ctypes.byref(options)))
        frame = np.ascontiguousarray(frame)
    src_stride = frame.strides[0] if height > 0 else width * pixel_bytes
    _check(_lib().ppm2uyvy_convert_frame_planes(frame.ctypes.data, src_stride, number, width, height, pointers,
                                                strides, ctypes.byref(options)))
    return planes if planar else planes[0]


def _check(code: int) -> None:
    """Raises the library's refusal, with its message."""
    if code != 0:
        raise ValueError(_lib().ppm2uyvy_strerror(code).decode())
