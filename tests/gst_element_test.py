#!/usr/bin/python3
"""The GStreamer element, run by gst-launch-1.0 as a pipeline would.

Usage: gst_element_test.py PLUGIN_DIR LIBRARY PYTHON_PACKAGE_DIR

For every sink format, frames from videotestsrc go through a tee once:
to a file, and through the element to each output format with each
matrix. The element's bytes must be the library's for the saved frames,
converted with the same options through the Python module. Then the
colorimetry defaults, the properties, refused caps and a refused frame.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

plugin_dir, library, package_dir = sys.argv[1:4]
sys.path.insert(0, package_dir)
os.environ["PPM2UYVY_LIBRARY"] = library
import ppm2uyvy  # noqa: E402

scratch = tempfile.TemporaryDirectory()
os.environ["GST_PLUGIN_PATH"] = plugin_dir
# A registry of its own: neither the user's cache nor a stale plugin.
os.environ["GST_REGISTRY"] = os.path.join(scratch.name, "registry.bin")
# A GLib critical (a NULL or out-of-range argument to GStreamer) ends the
# run, so a misused API cannot pass as a warning on the side.
os.environ["G_DEBUG"] = "fatal-criticals"

# Each sink format: the library layout, its sample type and samples a pixel
# (0: a 2-D frame of one sample or word a pixel).
SINK_FORMATS = {
    "RGB": ("rgb24", np.uint8, 3), "BGR": ("bgr24", np.uint8, 3),
    "RGBA": ("rgba", np.uint8, 4), "BGRA": ("bgra", np.uint8, 4),
    "ARGB": ("argb", np.uint8, 4), "ABGR": ("abgr", np.uint8, 4),
    "RGBx": ("rgba", np.uint8, 4), "BGRx": ("bgra", np.uint8, 4),
    "xRGB": ("argb", np.uint8, 4), "xBGR": ("abgr", np.uint8, 4),
    "GRAY8": ("gray8", np.uint8, 0),
    "GRAY16_LE": ("gray16", np.uint16, 0), "RGBA64_LE": ("rgba64", np.uint16, 4),
    "BGR10A2_LE": ("x2rgb10", np.uint32, 0),
}
SRC_FORMATS = {"UYVY": "uyvy", "YUY2": "yuyv", "YVYU": "yvyu", "VYUY": "vyuy", "v210": "v210"}
MATRICES = ["bt601", "bt709", "bt2020"]
FRAMES = 2
failures = []


def launch(pipeline, expect_status=0):
    # gst-launch-1.0 (1.22) itself now and then stalls after an element
    # error while the pipeline prerolls, with any element (identity
    # error-after=1 does it too, a few runs in a hundred): such a run is
    # tried again, and three stalls in a row fail.
    for _ in range(3):
        try:
            run = subprocess.run(["gst-launch-1.0", "-q"] + pipeline.split(), capture_output=True, text=True,
                                 timeout=30)
            break
        except subprocess.TimeoutExpired:
            print(f"gst-launch-1.0 stalled, tried again: {pipeline}")
    else:
        sys.exit(f"gst-launch-1.0 stalled three times: {pipeline}")
    if run.returncode != expect_status or "CRITICAL" in run.stderr:
        sys.exit(f"status {run.returncode}, not {expect_status}: gst-launch-1.0 -q {pipeline}\n{run.stderr}")
    return run.stderr


def saved_frames(path, sink_format, width, height):
    """The frames a filesink wrote, as arrays the Python module takes; rows
    are GStreamer's stride apart (padded to 4 bytes)."""
    _, sample, channels = SINK_FORMATS[sink_format]
    row = width * max(channels, 1) * np.dtype(sample).itemsize
    stride = (row + 3) // 4 * 4
    data = np.fromfile(path, np.uint8)
    if data.size != FRAMES * stride * height:
        sys.exit(f"{path}: {data.size} bytes, not {FRAMES} frames of {stride}x{height}")
    frames = data.reshape(FRAMES, height, stride)[:, :, :row]
    shaped = []
    for frame in frames:
        pixels = np.ascontiguousarray(frame).view(sample)
        shaped.append(pixels.reshape(height, width, channels) if channels else pixels.reshape(height, width))
    return shaped


def check(output, frames, layout, **options):
    expected = b"".join(ppm2uyvy.convert(f, layout=layout, **options).tobytes() for f in frames)
    with open(output, "rb") as f:
        actual = f.read()
    if actual != expected:
        where = next((i for i in range(min(len(actual), len(expected))) if actual[i] != expected[i]),
                     min(len(actual), len(expected)))
        failures.append(f"{os.path.basename(output)} {options}: {len(actual)} bytes, expected "
                        f"{len(expected)}; first difference at byte {where}")


def branches_into(tee, cases):
    """One branch of the tee for each (file, element properties, output caps)."""
    return " ".join(f"{tee}. ! queue ! ppm2uyvyconvert {properties} ! {caps} ! filesink location={path}"
                    for path, properties, caps in cases)


def out_path(name):
    return os.path.join(scratch.name, name + ".raw")


# Every sink format to every output format with every matrix, at a width
# whose input rows GStreamer pads (322 RGB pixels are 966 bytes, stride 968).
width, height = 322, 6
for sink_format, (layout, _, _) in SINK_FORMATS.items():
    source = out_path(f"in-{sink_format}")
    cases = [(out_path(f"{sink_format}-{src}-{matrix}"), "",
              f"video/x-raw,format={src},colorimetry={matrix}")
             for src in SRC_FORMATS for matrix in MATRICES]
    launch(f"videotestsrc num-buffers={FRAMES} pattern=colors horizontal-speed=7 ! "
           f"video/x-raw,format={sink_format},width={width},height={height} ! tee name=t "
           f"t. ! queue ! filesink location={source} " + branches_into("t", cases))
    frames = saved_frames(source, sink_format, width, height)
    for src, library_format in SRC_FORMATS.items():
        for matrix in MATRICES:
            check(out_path(f"{sink_format}-{src}-{matrix}"), frames, layout, matrix=matrix,
                  chroma_edge="repeat", format=library_format, rounding="carry")

# The properties, and the matrix from the size when the caps name none or an
# unknown one: GStreamer's default is BT.601 up to 576 rows and BT.709 above.
for width, height, default_matrix in [(322, 6, "bt601"), (1280, 720, "bt709")]:
    source = out_path(f"in-{height}")
    cases, expected_options = [], []
    for edge in ["carry", "repeat"]:
        for rounding in ["carry", "nearest"]:
            for src in ["UYVY", "v210"]:
                cases.append((out_path(f"{height}-{edge}-{rounding}-{src}"),
                              f"chroma-edge={edge} rounding={rounding}", f"video/x-raw,format={src}"))
                expected_options.append(dict(chroma_edge=edge, rounding=rounding, format=SRC_FORMATS[src]))
    cases.append((out_path(f"{height}-unknown-matrix"), "", "video/x-raw,format=YUY2,colorimetry=2:0:0:0"))
    expected_options.append(dict(chroma_edge="repeat", rounding="carry", format="yuyv"))
    launch(f"videotestsrc num-buffers={FRAMES} pattern=colors horizontal-speed=7 ! "
           f"video/x-raw,format=BGRx,width={width},height={height} ! tee name=t "
           f"t. ! queue ! filesink location={source} " + branches_into("t", cases))
    frames = saved_frames(source, "BGRx", width, height)
    for (path, _, _), options in zip(cases, expected_options):
        check(path, frames, "bgra", matrix=default_matrix, **options)

# Refused caps: the element's own message, status 1.
small = "videotestsrc num-buffers=2 ! video/x-raw,format=BGRx,width=64,height=48 ! ppm2uyvyconvert"
refusals = [
    ("video/x-raw,format=UYVY,colorimetry=1:3:5:1", "full range is not supported: "),
    ("video/x-raw,format=v210,colorimetry=1:6:14:9", "full range is not supported: "),
    ("video/x-raw,format=UYVY,colorimetry=2:5:0:0", "matrix smpte240m is not supported: "),
    ("video/x-raw,format=UYVY,colorimetry=2:2:0:0", "matrix fcc is not supported: "),
    ("video/x-raw,format=I420", "can't handle caps"),
]
for caps, message in refusals:
    stderr = launch(f"{small} ! {caps} ! fakesink", expect_status=1)
    # Once: GStreamer offers refused caps again, and the element says no
    # again without a second error.
    if stderr.count(message) != 1:
        failures.append(f"{caps}: {message!r} not once in:\n{stderr}")
stderr = launch("videotestsrc num-buffers=2 ! video/x-raw,format=NV12,width=64,height=48 ! ppm2uyvyconvert "
                "! fakesink", expect_status=1)
if "can't handle caps" not in stderr:
    failures.append(f"NV12 input: {stderr}")

# A frame the library refuses (an odd width): its message on the bus,
# status 1, and no buffer passed on.
odd_output = out_path("odd")
stderr = launch(f"videotestsrc num-buffers=2 ! video/x-raw,format=BGRx,width=63,height=48 ! "
                f"ppm2uyvyconvert ! filesink location={odd_output}", expect_status=1)
if "the width is odd" not in stderr or "ppm2uyvy_convert_frame refused a 63x48 BGRx frame" not in stderr:
    failures.append(f"odd width: {stderr}")
if os.path.getsize(odd_output) != 0:
    failures.append(f"odd width: {os.path.getsize(odd_output)} bytes passed on")

# gst-inspect-1.0 describes the element and both properties.
inspect = subprocess.run(["gst-inspect-1.0", "ppm2uyvyconvert"], capture_output=True, text=True, timeout=60)
for needle in ["Filter/Converter/Video", "full range", 'Enum "Ppm2uyvyChromaEdge" Default: 1, "repeat"',
               'Enum "Ppm2uyvyRounding" Default: 0, "carry"', "BGR10A2_LE", "v210"]:
    if needle not in inspect.stdout:
        failures.append(f"gst-inspect-1.0 ppm2uyvyconvert does not say {needle!r}")

if failures:
    sys.exit("\n".join(failures))
print(f"{len(SINK_FORMATS)} sink formats x {len(SRC_FORMATS)} output formats x {len(MATRICES)} matrices, "
      f"defaults, properties and refusals: the element gives the library's bytes")
