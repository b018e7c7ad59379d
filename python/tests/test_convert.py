"""The Python module against the ppm2uyvy program (PPM2UYVY_BINARY): the
same bytes for every layout, format and rounding, with the defaults, and
for every kind of view; out= reuse; sizes; errors; threads."""

import concurrent.futures
import os
import subprocess
import sys

import numpy as np
import pytest

import ppm2uyvy

PROGRAM = os.environ.get("PPM2UYVY_BINARY", "ppm2uyvy")
FORMATS = ["uyvy", "yuyv", "yvyu", "vyuy", "v210", "yuv422p", "yuv422p10", "nv16", "p210", "uyva", "yuva422p",
           "yuva422p10"]
# The formats of more than one plane, and how many each has.
PLANAR = {"yuv422p": 3, "yuv422p10": 3, "nv16": 2, "p210": 2, "uyva": 2, "yuva422p": 4, "yuva422p10": 4}
WITH_ALPHA = ["rgba", "bgra", "argb", "abgr", "rgba64", "argb64"]


def frame_bytes(out) -> bytes:
    """The bytes the program writes for a frame: its one array's, or its
    planes' one after another."""
    return b"".join(plane.tobytes() for plane in out) if isinstance(out, tuple) else out.tobytes()
ROUNDINGS = ["carry", "nearest"]


def program(image: bytes, *arguments: str) -> bytes:
    result = subprocess.run([PROGRAM, *arguments], input=image, capture_output=True, check=True)
    return result.stdout


def random_frame(layout: str, height: int = 5, width: int = 98, seed: int = 1) -> np.ndarray:
    random = np.random.default_rng(seed)
    _, sample_type, channels = ppm2uyvy.LAYOUTS[layout]
    shape = (height, width, channels) if channels else (height, width)
    info = np.iinfo(sample_type)
    return random.integers(0, info.max, size=shape, endpoint=True, dtype=sample_type)


def as_image(frame: np.ndarray, layout: str) -> bytes:
    """The frame's pixels as the program reads them: P6 or P5, at 255,
    65535 or (x2rgb10) 1023; a PAM with alpha for the layouts with alpha."""
    height, width = frame.shape[:2]
    if layout == "x2rgb10":
        words = frame.astype(np.uint32)
        rgb = np.stack([(words >> 20) & 1023, (words >> 10) & 1023, words & 1023], axis=-1)
        return b"P6\n%d %d\n1023\n" % (width, height) + rgb.astype(">u2").tobytes()
    if layout.startswith("gray"):
        max_value = 255 if frame.dtype == np.uint8 else 65535
        return b"P5\n%d %d\n%d\n" % (width, height, max_value) + frame.astype(
            ">u2" if max_value > 255 else np.uint8).tobytes()
    order = {"rgb24": [0, 1, 2], "bgr24": [2, 1, 0], "rgba": [0, 1, 2], "bgra": [2, 1, 0],
             "argb": [1, 2, 3], "abgr": [3, 2, 1], "rgb48": [0, 1, 2], "rgba64": [0, 1, 2],
             "argb64": [1, 2, 3], "rgbx": [0, 1, 2], "bgrx": [2, 1, 0], "xrgb": [1, 2, 3],
             "xbgr": [3, 2, 1]}[layout]
    rgb = frame[:, :, order]
    if layout in WITH_ALPHA:
        alpha_at = {"rgba": 3, "bgra": 3, "argb": 0, "abgr": 0, "rgba64": 3, "argb64": 0}[layout]
        rgba = np.concatenate([rgb, frame[:, :, alpha_at:alpha_at + 1]], axis=-1)
        max_value = 255 if frame.dtype == np.uint8 else 65535
        header = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (
            width, height, max_value)
        return header + rgba.astype(np.uint8 if max_value == 255 else ">u2").tobytes()
    if frame.dtype == np.uint8:
        return b"P6\n%d %d\n255\n" % (width, height) + rgb.tobytes()
    return b"P6\n%d %d\n65535\n" % (width, height) + rgb.astype(">u2").tobytes()


@pytest.mark.parametrize("layout", list(ppm2uyvy.LAYOUTS))
def test_every_layout_format_and_rounding_gives_the_programs_bytes(layout: str) -> None:
    frame = random_frame(layout)
    image = as_image(frame, layout)
    for format in FORMATS:
        for rounding in ROUNDINGS:
            options = dict(matrix="bt709", chroma_edge="repeat", format=format, rounding=rounding)
            expected = program(image, "--matrix=bt709", "--chroma-edge=repeat", f"--format={format}",
                               f"--rounding={rounding}")
            out = ppm2uyvy.convert(frame, layout=layout, **options)
            if format in PLANAR:
                # Each plane (rows, samples a row), of bytes or little-endian words.
                assert isinstance(out, tuple) and len(out) == PLANAR[format]
                for plane, array in enumerate(out):
                    assert array.dtype == (np.dtype("<u2") if "10" in format or format == "p210" else np.uint8)
                    assert array.shape[0] * array.shape[1] * array.itemsize == frame.shape[0] * ppm2uyvy.row_bytes(
                        frame.shape[1], format, plane)
            else:
                assert out.shape == (frame.shape[0], ppm2uyvy.row_bytes(frame.shape[1], format))
            assert frame_bytes(out) == expected, (layout, format, rounding)


@pytest.mark.parametrize("layout", WITH_ALPHA + ["rgb24"])
def test_the_shaped_fill_and_the_key_are_the_programs(layout: str, tmp_path) -> None:
    frame = random_frame(layout, seed=3)
    image = as_image(frame, layout)
    key_file = tmp_path / "key"
    for format in ["uyvy", "v210", "yuv422p10"]:
        options = dict(matrix="bt709", chroma_edge="repeat", format=format)
        arguments = ["--matrix=bt709", "--chroma-edge=repeat", f"--format={format}"]
        shaped = program(image, *arguments, "--fill=shaped")
        assert frame_bytes(ppm2uyvy.convert(frame, layout=layout, alpha="shaped", **options)) == shaped
        program(image, *arguments, f"--key={key_file}")
        assert frame_bytes(ppm2uyvy.convert(frame, layout=layout, alpha="key", **options)) == key_file.read_bytes()
    # An opaque layout's key is white.
    if layout == "rgb24":
        assert (ppm2uyvy.convert(frame, alpha="key", format="yuv422p")[0] == 235).all()
    with pytest.raises(ValueError, match="an option has an unknown value"):
        ppm2uyvy.convert(frame, layout=layout, alpha="key", format="uyva")
    with pytest.raises(ValueError, match="alpha must be one of fill, shaped, key, not 'premultiplied'"):
        ppm2uyvy.convert(frame, layout=layout, alpha="premultiplied")


@pytest.mark.parametrize("layout", list(ppm2uyvy.LAYOUTS))
def test_the_defaults_are_the_programs(layout: str) -> None:
    frame = random_frame(layout, seed=2)
    assert ppm2uyvy.convert(frame, layout=layout).tobytes() == program(as_image(frame, layout))


def test_the_layout_is_inferred_from_shape_and_type() -> None:
    for layout in ["rgb24", "rgb48", "gray8", "gray16"]:
        frame = random_frame(layout)
        assert ppm2uyvy.convert(frame).tobytes() == ppm2uyvy.convert(frame, layout=layout).tobytes()
    with pytest.raises(ValueError, match="name it"):
        ppm2uyvy.convert(random_frame("bgra"))


# Views of every kind, each against the program's bytes for the pixels it
# shows: rows that skip, run backwards or start late; pixels that skip or
# run backwards; channels in reverse (B, G, R of an R, G, B array);
# column-major memory.
VIEWS = {
    "bottom_up": lambda f: f[::-1], "middle_rows": lambda f: f[1:7], "cropped": lambda f: f[:, 4:-4],
    "every_other_row": lambda f: f[::2], "backwards_from_a_corner": lambda f: f[::-3, 2:],
    "pixels_backwards": lambda f: f[:, ::-1], "every_other_pixel": lambda f: f[:, ::2],
    "channels_reversed": lambda f: f[:, :, ::-1], "column_major": np.asfortranarray,
}


@pytest.mark.parametrize("view", list(VIEWS))
def test_every_view_gives_the_programs_bytes(view: str) -> None:
    for layout in ["rgb24", "bgra", "rgb48"]:
        shown = VIEWS[view](random_frame(layout, height=8, width=40, seed=3))
        expected = program(as_image(np.ascontiguousarray(shown), layout))
        assert ppm2uyvy.convert(shown, layout=layout).tobytes() == expected, (view, layout)
    # Rows that merely lie apart go to the library where they are.
    frame = random_frame("bgra", height=8, width=40)
    shown = VIEWS[view](frame)
    if shown.strides[1] == 4 and shown.strides[2] == 1:
        assert np.shares_memory(shown, frame)


def test_read_only_frames_convert() -> None:
    frame = random_frame("bgra", height=8, width=40)
    frame.flags.writeable = False
    assert ppm2uyvy.convert(frame, layout="bgra").tobytes() == program(as_image(frame, "bgra"))


def test_frames_of_no_pixels_give_no_bytes() -> None:
    for shape, format in [((0, 4, 3), "uyvy"), ((0, 98, 3), "v210"), ((3, 0, 3), "uyvy")]:
        out = ppm2uyvy.convert(np.zeros(shape, np.uint8), format=format)
        assert out.shape == (shape[0], ppm2uyvy.row_bytes(shape[1], format)) and out.size == 0
    with pytest.raises(ValueError, match="the width is odd"):
        ppm2uyvy.convert(np.zeros((0, 5, 3), np.uint8))
    # A planar format's empty frame is still its planes, each empty.
    for shape, format, planes in [((0, 4, 3), "yuv422p", [(0, 4), (0, 2), (0, 2)]), ((3, 0, 3), "p210", [(3, 0), (3, 0)])]:
        out = ppm2uyvy.convert(np.zeros(shape, np.uint8), format=format)
        assert isinstance(out, tuple) and [plane.shape for plane in out] == planes, (shape, format)


def test_row_bytes() -> None:
    for width, format, plane, expected in [
            (0, "uyvy", 0, 0), (2, "uyvy", 0, 4), (1920, "yuy2", 0, 3840), (0, "v210", 0, 0), (2, "v210", 0, 128),
            (48, "v210", 0, 128), (50, "v210", 0, 256), (1920, "v210", 0, 5120), (1920, "uyvy", 1, 0),
            (1920, "yuv422p", 0, 1920), (1920, "yuv422p", 2, 960), (1920, "yuv422p10", 1, 1920),
            (1920, "nv16", 1, 1920), (1920, "p210", 0, 3840), (1920, "p210", 1, 3840), (1920, "p210", 2, 0)]:
        assert ppm2uyvy.row_bytes(width, format, plane) == expected, (width, format, plane)
    # The library's sizes: pairs of pixels share chroma, so a width is even.
    with pytest.raises(ValueError, match="the width is odd"):
        ppm2uyvy.row_bytes(49, "v210")
    with pytest.raises(ValueError, match="width must be"):
        ppm2uyvy.row_bytes(-2)


def test_sizes_past_the_c_interfaces_ints_are_refused() -> None:
    # Views of one pixel repeated, so that nothing of their claimed size is
    # allocated.
    pixel = np.zeros(3, np.uint8)
    for height, width in [(1, 2**32 + 2), (1, 2**31), (2**31, 2)]:
        huge = np.lib.stride_tricks.as_strided(pixel, shape=(height, width, 3), strides=(0, 0, 1))
        with pytest.raises(ValueError, match="too large"):
            ppm2uyvy.convert(huge)
    # The largest int goes to the library, which refuses it for being odd.
    widest = np.lib.stride_tricks.as_strided(pixel, shape=(1, 2**31 - 1, 3), strides=(0, 0, 1))
    with pytest.raises(ValueError, match="the width is odd"):
        ppm2uyvy.convert(widest)


def test_out_is_filled_and_returned() -> None:
    frame = random_frame("rgb48", height=4, width=100)
    for format in ["uyvy", "v210"]:
        expected = ppm2uyvy.convert(frame, format=format)
        out = np.full(expected.shape, 0xA5, np.uint8)
        assert ppm2uyvy.convert(frame, format=format, out=out) is out
        assert out.tobytes() == expected.tobytes()
        # Rows of a larger buffer, bottom-up.
        room = np.full((4, expected.shape[1] + 16), 0x5A, np.uint8)
        rows = room[::-1, 8:8 + expected.shape[1]]
        ppm2uyvy.convert(frame, format=format, out=rows)
        assert rows.tobytes() == expected.tobytes()
        assert (room[:, :8] == 0x5A).all() and (room[:, 8 + expected.shape[1]:] == 0x5A).all()


def test_planes_are_filled_and_returned() -> None:
    frame = random_frame("rgb24", height=4, width=100)
    for format in sorted(PLANAR):
        expected = ppm2uyvy.convert(frame, format=format)
        out = tuple(np.full(plane.shape, 0xA5, plane.dtype) for plane in expected)
        assert ppm2uyvy.convert(frame, format=format, out=out) is out
        assert frame_bytes(out) == frame_bytes(expected)
        # Planes that are rows of larger buffers, bottom-up.
        rooms = [np.full((4, plane.shape[1] + 8), 0x5A, plane.dtype) for plane in expected]
        views = tuple(room[::-1, 4:4 + plane.shape[1]] for room, plane in zip(rooms, expected))
        ppm2uyvy.convert(frame, format=format, out=views)
        assert all((view == plane).all() for view, plane in zip(views, expected))
        assert all((room[:, :4] == 0x5A).all() and (room[:, -4:] == 0x5A).all() for room in rooms)
    y, cb, cr = ppm2uyvy.convert(frame, format="yuv422p")
    with pytest.raises(ValueError, match=r"out must be a tuple of writeable arrays: \(4, 100\) uint8 and "):
        ppm2uyvy.convert(frame, format="yuv422p", out=(y, cb))
    with pytest.raises(ValueError, match="out must be a tuple"):
        ppm2uyvy.convert(frame, format="yuv422p", out=(y, cb, cr.astype(np.uint16)))
    with pytest.raises(ValueError, match="out must be a tuple"):
        ppm2uyvy.convert(frame, format="yuv422p", out=y)
    with pytest.raises(ValueError, match="planes share memory"):
        ppm2uyvy.convert(frame, format="yuv422p", out=(y, cb, cb))


def test_bad_arguments_raise_value_error() -> None:
    frame = random_frame("rgb24", width=6)
    with pytest.raises(ValueError, match="the width is odd"):
        ppm2uyvy.convert(frame[:, :5])
    with pytest.raises(ValueError, match="layout must be one of"):
        ppm2uyvy.convert(frame, layout="yuv")
    with pytest.raises(ValueError, match="layout must be one of"):
        ppm2uyvy.convert(frame, layout=0)
    with pytest.raises(ValueError, match="float32 frame cannot be converted"):
        ppm2uyvy.convert(frame.astype(np.float32))
    with pytest.raises(ValueError, match="layout rgba takes"):
        ppm2uyvy.convert(frame, layout="rgba")
    with pytest.raises(ValueError, match="matrix must be one of"):
        ppm2uyvy.convert(frame, matrix="bt2100")
    with pytest.raises(ValueError, match="format must be one of"):
        ppm2uyvy.convert(frame, format="nv12")
    with pytest.raises(ValueError, match="rounding must be one of"):
        ppm2uyvy.convert(frame, rounding="up")
    with pytest.raises(ValueError, match="out must be"):
        ppm2uyvy.convert(frame, out=np.empty((5, 11), np.uint8))
    with pytest.raises(ValueError, match="byte order"):
        ppm2uyvy.convert(random_frame("rgb48").astype(">u2"))
    with pytest.raises(ValueError, match="numpy array"):
        ppm2uyvy.convert([[1, 2, 3]])


def test_out_sharing_the_frames_memory_is_refused() -> None:
    frame = random_frame("bgra", height=2, width=8)
    before = frame.copy()
    # Each row's first 16 bytes: room for the row's UYVY, over its pixels.
    over_the_frame = frame.reshape(2, 32)[:, :16]
    with pytest.raises(ValueError, match="shares memory with the frame"):
        ppm2uyvy.convert(frame, layout="bgra", out=over_the_frame)
    assert (frame == before).all()


def test_a_missing_library_is_named() -> None:
    code = "import numpy, ppm2uyvy; ppm2uyvy.convert(numpy.zeros((2, 2, 3), numpy.uint8))"
    environment = dict(os.environ, PPM2UYVY_LIBRARY="/nonexistent/libppm2uyvy.so.2")
    run = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True)
    assert run.returncode != 0
    assert "OSError: cannot load /nonexistent/libppm2uyvy.so.2" in run.stderr
    assert "PPM2UYVY_LIBRARY" in run.stderr.splitlines()[-1]


def test_the_module_shows_its_own_names_alone() -> None:
    assert [name for name in dir(ppm2uyvy) if not name.startswith("_")] == sorted(ppm2uyvy.__all__)


def test_threads_convert_frames_in_parallel() -> None:
    frames = [random_frame("bgra", height=60, width=320, seed=seed) for seed in range(8)]
    alone = [ppm2uyvy.convert(f, layout="bgra", format="v210").tobytes() for f in frames]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda f: ppm2uyvy.convert(f, layout="bgra", format="v210").tobytes(), frames))
    assert together == alone
    assert ppm2uyvy.library_version() == ppm2uyvy.__version__


@pytest.mark.parametrize("format", ["uyvy", "v210", "yuv422p10", "uyva"])
def test_a_frame_in_slices_gives_the_bytes_of_one_thread(format: str) -> None:
    # 37 rows: slices of uneven heights, and more threads than rows.
    for layout in ["rgba", "rgb48"]:
        for alpha in (["fill", "shaped", "key"] if layout == "rgba" and format != "uyva" else ["fill"]):
            frame = random_frame(layout, height=37, width=98, seed=9)
            one = frame_bytes(ppm2uyvy.convert(frame, layout=layout, format=format, alpha=alpha))
            for threads in [0, 2, 3, 8, 64]:
                many = ppm2uyvy.convert(frame, layout=layout, format=format, alpha=alpha, threads=threads)
                assert frame_bytes(many) == one, (layout, alpha, threads)


def test_threads_out_of_range_are_refused() -> None:
    frame = random_frame("rgb24", width=6)
    for threads in [-1, 65, True, 2.0, "2"]:
        with pytest.raises(ValueError, match="threads must be 0"):
            ppm2uyvy.convert(frame, threads=threads)
