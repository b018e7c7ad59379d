"""The Python module against the ppm2uyvy program (PPM2UYVY_BINARY): the
same bytes for every layout, format and rounding; views and flips without
copies; out= reuse; errors; threads."""

import concurrent.futures
import os
import subprocess

import numpy as np
import pytest

import ppm2uyvy

PROGRAM = os.environ.get("PPM2UYVY_BINARY", "ppm2uyvy")
FORMATS = ["uyvy", "yuyv", "yvyu", "vyuy", "v210"]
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
    65535 or (x2rgb10) 1023."""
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
             "argb": [1, 2, 3], "abgr": [3, 2, 1], "rgb48": [0, 1, 2], "rgba64": [0, 1, 2]}[layout]
    rgb = frame[:, :, order]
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
            assert out.shape == (frame.shape[0], ppm2uyvy.row_bytes(frame.shape[1], format))
            assert out.tobytes() == expected, (layout, format, rounding)


def test_the_layout_is_inferred_from_shape_and_type() -> None:
    for layout in ["rgb24", "rgb48", "gray8", "gray16"]:
        frame = random_frame(layout)
        assert ppm2uyvy.convert(frame).tobytes() == ppm2uyvy.convert(frame, layout=layout).tobytes()
    with pytest.raises(ValueError, match="name it"):
        ppm2uyvy.convert(random_frame("bgra"))


def test_views_and_flips_convert_where_they_lie() -> None:
    frame = random_frame("bgra", height=8, width=40)
    for view in [frame[::-1], frame[1:7], frame[:, 4:-4], frame[::2], frame[::-3, 2:]]:
        assert view.strides[1] == 4
        expected = ppm2uyvy.convert(np.ascontiguousarray(view), layout="bgra")
        assert ppm2uyvy.convert(view, layout="bgra").tobytes() == expected.tobytes()
    # A read-only frame, and views that skip pixels or channels (copied first).
    frame.flags.writeable = False
    assert ppm2uyvy.convert(frame, layout="bgra").tobytes() == ppm2uyvy.convert(frame.copy(), layout="bgra").tobytes()
    rgb = random_frame("rgb24", width=40)
    for view in [rgb[:, ::-1], rgb[:, ::2], np.asfortranarray(rgb)]:
        assert ppm2uyvy.convert(view).tobytes() == ppm2uyvy.convert(np.ascontiguousarray(view)).tobytes()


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


def test_bad_arguments_raise_value_error() -> None:
    frame = random_frame("rgb24", width=6)
    with pytest.raises(ValueError, match="the width is odd"):
        ppm2uyvy.convert(frame[:, :5])
    with pytest.raises(ValueError, match="layout must be one of"):
        ppm2uyvy.convert(frame, layout="yuv")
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


def test_threads_convert_frames_in_parallel() -> None:
    frames = [random_frame("bgra", height=60, width=320, seed=seed) for seed in range(8)]
    alone = [ppm2uyvy.convert(f, layout="bgra", format="v210").tobytes() for f in frames]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda f: ppm2uyvy.convert(f, layout="bgra", format="v210").tobytes(), frames))
    assert together == alone
    assert ppm2uyvy.library_version() == ppm2uyvy.__version__
