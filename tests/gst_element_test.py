#!/usr/bin/python3
"""The GStreamer element, run by gst-launch-1.0 as a pipeline would.

Usage: gst_element_test.py PLUGIN_DIR LIBRARY PYTHON_PACKAGE_DIR

For every sink format, frames from videotestsrc go through a tee once:
to a file, and through the element to each output format with each
matrix. The element's bytes must be the library's for the saved frames,
converted with the same options through the Python module. Then the
colorimetry the output caps get and keep, and the tags an encoder writes
from them; the properties; caps the element cannot honour, refused when the
pipeline is linked, every time, live or not; a refused frame; 16-bit PNGs
through pngdec; and, driven through GStreamer's own API, buffers that do
not hold their frame and a restart after refused caps.
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

import numpy as np
import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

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
# Initialised once its plugin path and registry are set; the caps' layouts
# and the pipelines driven through the API below need it.
Gst.init(None)

# Each sink format: the library layout, its sample type and samples a pixel
# (0: a 2-D frame of one sample or word a pixel).
SINK_FORMATS = {
    "RGB": ("rgb24", np.uint8, 3), "BGR": ("bgr24", np.uint8, 3),
    "RGBA": ("rgba", np.uint8, 4), "BGRA": ("bgra", np.uint8, 4),
    "ARGB": ("argb", np.uint8, 4), "ABGR": ("abgr", np.uint8, 4),
    "RGBx": ("rgbx", np.uint8, 4), "BGRx": ("bgrx", np.uint8, 4),
    "xRGB": ("xrgb", np.uint8, 4), "xBGR": ("xbgr", np.uint8, 4),
    "GRAY8": ("gray8", np.uint8, 0),
    "GRAY16_LE": ("gray16", np.uint16, 0), "RGBA64_LE": ("rgba64", np.uint16, 4),
    "ARGB64": ("argb64", np.uint16, 4), "ARGB64_LE": ("argb64", np.uint16, 4),
    "BGR10A2_LE": ("x2rgb10", np.uint32, 0),
}
SRC_FORMATS = {"UYVY": "uyvy", "YUY2": "yuyv", "YVYU": "yvyu", "VYUY": "vyuy", "v210": "v210",
               "Y42B": "yuv422p", "I422_10LE": "yuv422p10", "NV16": "nv16", "A422_10LE": "yuva422p10"}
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


def gstreamer_frame(planes, caps):
    """A planar frame as GStreamer lays it out for the caps: each plane at
    its offset, its rows a stride apart; the padding left as zeros."""
    info = GstVideo.VideoInfo.new_from_caps(Gst.Caps.from_string(caps))
    frame = bytearray(info.size)
    for plane, rows in enumerate(planes):
        row_bytes = rows.shape[1] * rows.itemsize
        for y in range(rows.shape[0]):
            at = info.offset[plane] + y * info.stride[plane]
            frame[at:at + row_bytes] = rows[y].tobytes()
    return bytes(frame)


def padding_cleared(actual, caps):
    """The element's frames with the bytes past each plane's rows zeroed: not
    the element's to write."""
    info = GstVideo.VideoInfo.new_from_caps(Gst.Caps.from_string(caps))
    cleared = bytearray(len(actual))
    for start in range(0, len(actual) - info.size + 1, info.size):
        for plane in range(info.finfo.n_planes):
            row_bytes = ppm2uyvy.row_bytes(info.width, SRC_FORMATS[info.finfo.name], plane)
            for y in range(info.height):
                at = start + info.offset[plane] + y * info.stride[plane]
                cleared[at:at + row_bytes] = actual[at:at + row_bytes]
    return bytes(cleared)


def check(output, frames, layout, **options):
    converted = [ppm2uyvy.convert(f, layout=layout, **options) for f in frames]
    planar = isinstance(converted[0], tuple)
    with open(output, "rb") as f:
        actual = f.read()
    if planar:
        height, width = frames[0].shape[:2]
        gst_format = next(name for name, library_format in SRC_FORMATS.items() if library_format == options["format"])
        caps = f"video/x-raw,format={gst_format},width={width},height={height}"
        expected = b"".join(gstreamer_frame(planes, caps) for planes in converted)
        actual = padding_cleared(actual, caps)
    else:
        expected = b"".join(out.tobytes() for out in converted)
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

# The properties, and the matrix from the size when the caps name none:
# BT.601 below 720 rows, BT.709 from 720 on, UHD's 2160 and 4320 rows
# included.
for width, height, default_matrix in [(322, 6, "bt601"), (64, 576, "bt601"), (64, 600, "bt601"),
                                      (1280, 720, "bt709"), (64, 2160, "bt709"), (64, 4320, "bt709")]:
    source = out_path(f"in-{height}")
    cases, expected_options = [], []
    for edge in ["carry", "repeat"]:
        for rounding in ["carry", "nearest"]:
            for src in ["UYVY", "v210"]:
                cases.append((out_path(f"{height}-{edge}-{rounding}-{src}"),
                              f"chroma-edge={edge} rounding={rounding}", f"video/x-raw,format={src}"))
                expected_options.append(dict(chroma_edge=edge, rounding=rounding, format=SRC_FORMATS[src]))
    # The same matrix by its colorimetry's four numbers, whatever the
    # transfer and primaries.
    numbers = {"bt601": "2:4:5:2", "bt709": "2:3:0:7"}[default_matrix]
    cases.append((out_path(f"{height}-numbers"), "", f"video/x-raw,format=YUY2,colorimetry={numbers}"))
    expected_options.append(dict(chroma_edge="repeat", rounding="carry", format="yuyv"))
    launch(f"videotestsrc num-buffers={FRAMES} pattern=colors horizontal-speed=7 ! "
           f"video/x-raw,format=BGRx,width={width},height={height} ! tee name=t "
           f"t. ! queue ! filesink location={source} " + branches_into("t", cases))
    frames = saved_frames(source, "BGRx", width, height)
    for (path, _, _), options in zip(cases, expected_options):
        check(path, frames, "bgrx", matrix=default_matrix, **options)

# Frames with alpha that varies, from a file: the fill, the shaped fill and
# the key, in formats with and without an alpha plane, are the library's.
width, height = 98, 6
random_rgba = np.random.default_rng(5).integers(0, 255, size=(FRAMES, height, width, 4), endpoint=True,
                                                dtype=np.uint8)
source = out_path("in-alpha")
random_rgba.tofile(source)
cases = [(out_path(f"alpha-{alpha}-{src}"), f"alpha={alpha}", f"video/x-raw,format={src},colorimetry=bt709")
         for alpha in ["fill", "shaped", "key"] for src in ["UYVY", "v210", "A422_10LE"]
         if not (alpha == "key" and src == "A422_10LE")]
launch(f"filesrc location={source} ! rawvideoparse format=rgba width={width} height={height} framerate=25/1 ! "
       "tee name=t " + branches_into("t", cases))
for path, properties, caps in cases:
    check(path, list(random_rgba), "rgba", matrix="bt709", chroma_edge="repeat", rounding="carry",
          format=SRC_FORMATS[caps.split("format=")[1].split(",")[0]], alpha=properties.split("=")[1])

# Frames converted in slices on n-threads threads (0: as many as pay, which
# for frames this small is one) give the library's bytes on one thread, for
# a fill, a shaped fill and a key, packed, v210 and planar; 37 rows make
# slices of uneven heights.
width, height = 98, 37
sliced_rgba = np.random.default_rng(6).integers(0, 255, size=(FRAMES, height, width, 4), endpoint=True,
                                                dtype=np.uint8)
source = out_path("in-sliced")
sliced_rgba.tofile(source)
cases = [(out_path(f"sliced-{threads}-{alpha}-{src}"), f"n-threads={threads} alpha={alpha}",
          f"video/x-raw,format={src},colorimetry=bt709")
         for threads in [0, 1, 2, 3, 8] for alpha in ["fill", "shaped", "key"] for src in ["UYVY", "v210", "I422_10LE"]]
launch(f"filesrc location={source} ! rawvideoparse format=rgba width={width} height={height} framerate=25/1 ! "
       "tee name=t " + branches_into("t", cases))
for path, properties, caps in cases:
    check(path, list(sliced_rgba), "rgba", matrix="bt709", chroma_edge="repeat", rounding="carry",
          format=SRC_FORMATS[caps.split("format=")[1].split(",")[0]], alpha=properties.split("alpha=")[1])

# The output caps say what is written: a whole colorimetry where they leave
# it open (BT.2100's for PQ or HLG input, BT.2020's for its primaries, else
# by size, 625-line primaries at 576 rows), the colorimetry asked for where
# it is honoured, by name or by number, and chroma co-sited with each pair's
# first pixel; interlaced input stays interlaced.
def negotiated(input_caps, output_caps):
    run = subprocess.run(["gst-launch-1.0", "-v"] + shlex.split(f"videotestsrc num-buffers=1 ! {input_caps} ! "
                                                              f"ppm2uyvyconvert ! {output_caps} ! fakesink"),
                         capture_output=True, text=True, timeout=60)
    marker = "ppm2uyvyconvert0.GstPad:src: caps = "
    lines = [line for line in run.stdout.splitlines() if marker in line]
    if run.returncode != 0 or not lines:
        failures.append(f"{input_caps} ! ppm2uyvyconvert ! {output_caps}: status {run.returncode}\n{run.stderr}")
        return {}
    return {part.split("=", 1)[0]: part.split(")", 1)[1] for part in lines[-1].split(marker)[1].split(", ")[1:]}


rgb = "video/x-raw,format=RGB,width=64"
for input_caps, output_caps, wanted in [
        (f"{rgb},height=48", "video/x-raw,format=UYVY", {"colorimetry": "bt601", "chroma-site": "mpeg2"}),
        (f"{rgb},height=576", "video/x-raw,format=v210", {"colorimetry": "2:4:16:3"}),
        (f"{rgb},height=600", "video/x-raw,format=v210", {"colorimetry": "bt601"}),
        (f"{rgb},height=720", "video/x-raw,format=Y42B", {"colorimetry": "bt709", "chroma-site": "mpeg2"}),
        (f"{rgb},height=2160", "video/x-raw,format=UYVY", {"colorimetry": "bt709"}),
        (f"{rgb},height=48,colorimetry=bt2100-pq", "video/x-raw,format=I422_10LE", {"colorimetry": "bt2100-pq"}),
        (f"{rgb},height=48,colorimetry=1:1:15:7", "video/x-raw,format=I422_10LE", {"colorimetry": "bt2100-hlg"}),
        (f"{rgb},height=48,colorimetry=1:1:13:7", "video/x-raw,format=v210", {"colorimetry": "bt2020-10"}),
        (f"{rgb},height=48,colorimetry=sRGB", "video/x-raw,format=v210", {"colorimetry": "bt601"}),
        (f"{rgb},height=48", "video/x-raw,format=UYVY,colorimetry=2:3:5:1", {"colorimetry": "2:3:5:1"}),
        (f"{rgb},height=1080", "video/x-raw,format=UYVY,colorimetry=bt2100-hlg", {"colorimetry": "bt2100-hlg"}),
        (f"{rgb},height=48", "video/x-raw,format=UYVY,colorimetry=bt2020", {"colorimetry": "bt2020"}),
        (f"{rgb},height=48", "video/x-raw,format=UYVY,colorimetry=(string){1:3:5:1,bt709}",
         {"colorimetry": "bt709"}),
        (f"{rgb},height=48", "video/x-raw,format=UYVY,chroma-site=cosited", {"chroma-site": "cosited"}),
        (f"{rgb},height=576,interlace-mode=interleaved,field-order=bottom-field-first", "video/x-raw,format=UYVY",
         {"interlace-mode": "interleaved", "field-order": "bottom-field-first", "colorimetry": "2:4:16:3"}),
]:
    caps = negotiated(input_caps, output_caps)
    if {key: caps.get(key) for key in wanted} != wanted:
        failures.append(f"{input_caps} ! ppm2uyvyconvert ! {output_caps}: negotiated {caps}, not {wanted}")

# What the caps say reaches an encoder's stream: x264enc tags it, from HDR
# input or HDR output caps.
for input_colorimetry, output_caps, tags in [
        ("bt2100-pq", "video/x-raw", ("bt2020nc", "bt2020", "smpte2084")),
        ("1:1:15:7", "video/x-raw", ("bt2020nc", "bt2020", "arib-std-b67")),
        ("sRGB", "video/x-raw,colorimetry=bt2100-hlg", ("bt2020nc", "bt2020", "arib-std-b67")),
        ("sRGB", "video/x-raw", ("smpte170m", "bt470bg", "smpte170m"))]:
    encoded = out_path(f"tags-{input_colorimetry}") + ".mkv"
    height = 576 if input_colorimetry == "sRGB" and output_caps == "video/x-raw" else 48
    launch(f"videotestsrc num-buffers=2 ! video/x-raw,format=RGB,width=64,height={height},"
           f"colorimetry={input_colorimetry} ! ppm2uyvyconvert ! {output_caps} ! x264enc ! matroskamux ! "
           f"filesink location={encoded}")
    probe = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries",
                            "stream=color_range,color_space,color_primaries,color_transfer,chroma_location", encoded],
                           capture_output=True, text=True, timeout=60)
    stream = json.loads(probe.stdout)["streams"][0] if probe.returncode == 0 else {}
    said = tuple(stream.get(key) for key in ("color_space", "color_primaries", "color_transfer"))
    if said != tags or stream.get("color_range") != "tv" or stream.get("chroma_location") != "left":
        failures.append(f"{input_colorimetry} through {output_caps} to x264enc: tagged {stream}, not tv {tags} left")

# Caps the element cannot honour fail as the pipeline is linked, before
# anything runs: status 1 and the caps named, every time (no retry here),
# live or not, one buffer or many; never a hang.
refusals = [
    ("", "video/x-raw,format=UYVY,colorimetry=1:3:5:1"),
    ("", "video/x-raw,format=v210,colorimetry=1:6:14:9"),
    ("", "video/x-raw,format=Y42B,colorimetry=1:1:5:1"),
    ("", "video/x-raw,format=UYVY,colorimetry=2:1:5:1"),
    ("", "video/x-raw,format=UYVY,colorimetry=2:0:0:0"),
    ("", "video/x-raw,format=UYVY,colorimetry=0:3:5:1"),
    ("", "video/x-raw,format=UYVY,colorimetry=2:5:0:0"),
    ("", "video/x-raw,format=UYVY,colorimetry=2:2:0:0"),
    ("", "video/x-raw,format=I420"),
    # The chroma is co-sited with each pair's first pixel.
    ("", "video/x-raw,format=UYVY,chroma-site=jpeg"),
    ("", "video/x-raw,format=v210,chroma-site=dv"),
    # A key has no alpha plane.
    (" alpha=key", "video/x-raw,format=A422_10LE"),
]
refused_runs = []
for source in ["videotestsrc num-buffers=1", "videotestsrc num-buffers=50", "videotestsrc is-live=true num-buffers=50"]:
    for width, input_format, properties, caps in [(64, "BGRx", p, c) for p, c in refusals] + [
            (63, "BGRx", "", "video/x-raw,format=UYVY"), (64, "NV12", "", "video/x-raw,format=UYVY")]:
        pipeline = (f"{source} ! video/x-raw,format={input_format},width={width},height=48 ! "
                    f"ppm2uyvyconvert{properties} ! {caps} ! fakesink")
        refused_runs += [pipeline] * 4
# Sixteen at a time, so that they run with the machine busy.
for start in range(0, len(refused_runs), 16):
    running = [(pipeline, subprocess.Popen(["gst-launch-1.0", "-q"] + pipeline.split(), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, text=True))
               for pipeline in refused_runs[start:start + 16]]
    for pipeline, process in running:
        try:
            _, stderr = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            failures.append(f"gst-launch-1.0 hangs on refused caps: {pipeline}")
            continue
        if process.returncode != 1 or "can't handle caps" not in stderr:
            failures.append(f"status {process.returncode}, not 1: {pipeline}\n{stderr}")

# 16-bit PNGs come from pngdec as ARGB64: taken as they are, not through a
# converter that would dither them. (Without alpha, GStreamer 1.22's pngdec
# puts each pixel's samples one word late, so only PNGs with alpha are held
# to their samples here.)
for pixel_format in ["rgba64be"]:
    png = out_path(f"picture-{pixel_format}") + ".png"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=98x6:duration=1",
                    "-frames:v", "1", "-pix_fmt", pixel_format, png], check=True, timeout=60)
    samples = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba64le",
                              "-"], check=True, capture_output=True, timeout=60).stdout
    frame = np.frombuffer(samples, "<u2").reshape(6, 98, 4)
    output = out_path(f"png-{pixel_format}")
    launch(f"filesrc location={png} ! pngdec ! ppm2uyvyconvert ! video/x-raw,format=v210 ! "
           f"filesink location={output}")
    with open(output, "rb") as f:
        if f.read() != ppm2uyvy.convert(frame.astype(np.uint16), layout="rgba64", matrix="bt601",
                                        chroma_edge="repeat", format="v210").tobytes():
            failures.append(f"{pixel_format} PNG through pngdec: not the library's bytes for its samples")

# NV16 read back: rawvideoparse and videoconvert repack it to exactly the
# UYVY the element gives for the same frames (ffmpeg 5.1 reads nv16 but
# converts it to nothing).
nv16, uyvy = out_path("readback-nv16"), out_path("readback-uyvy")
launch("videotestsrc num-buffers=2 pattern=colors horizontal-speed=7 ! video/x-raw,format=RGB,width=64,height=8 "
       f"! tee name=t t. ! queue ! ppm2uyvyconvert ! video/x-raw,format=NV16 ! filesink location={nv16} "
       f"t. ! queue ! ppm2uyvyconvert ! video/x-raw,format=UYVY ! filesink location={uyvy}")
read_back = out_path("readback-nv16-as-uyvy")
launch(f"filesrc location={nv16} ! rawvideoparse format=nv16 width=64 height=8 ! videoconvert ! "
       f"video/x-raw,format=UYVY ! filesink location={read_back}")
with open(read_back, "rb") as f, open(uyvy, "rb") as g:
    if f.read() != g.read():
        failures.append("NV16 read back through videoconvert is not the element's UYVY")

# An encoder links straight to the element: x264enc takes its planar 4:2:2
# with no videoconvert between them.
encoded = subprocess.run(["gst-launch-1.0", "-v"] + "videotestsrc num-buffers=3 ! video/x-raw,format=BGRx,width=64,"
                         "height=48 ! ppm2uyvyconvert ! x264enc ! fakesink".split(),
                         capture_output=True, text=True, timeout=60)
linked = [line for line in encoded.stdout.splitlines() if "ppm2uyvyconvert0.GstPad:src: caps = " in line]
if encoded.returncode != 0 or not linked or not any(f"format=(string){f}," in linked[0] for f in ("Y42B", "I422_10LE")):
    failures.append(f"ppm2uyvyconvert ! x264enc: status {encoded.returncode}, {linked}\n{encoded.stderr}")

# Buffers and state changes, through GStreamer's own API: what reaches the
# sink, counted as it prerolls and as it renders, and the bus's error.


def play(description, feed=None):
    """Runs a pipeline to its end or its first error; returns the error's
    message and the buffers that reached the sink named "sink"."""
    pipeline = Gst.parse_launch(description)
    reached = []
    sink = pipeline.get_by_name("sink")
    sink.set_property("signal-handoffs", True)
    for signal in ("handoff", "preroll-handoff"):
        sink.connect(signal, lambda _sink, buffer, _pad: reached.append(buffer.extract_dup(0, buffer.get_size())))
    pipeline.set_state(Gst.State.PLAYING)
    if feed:
        feed(pipeline.get_by_name("src"))
    message = pipeline.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
    pipeline.set_state(Gst.State.NULL)
    if message is None:
        sys.exit(f"no end and no error in 30 s: {description}")
    return (message.parse_error()[0].message if message.type == Gst.MessageType.ERROR else None), reached


def rgb_frame_with_meta(offset, stride):
    """A 64x4 RGB frame (768 bytes) with a GstVideoMeta giving row 0's
    offset and the stride."""
    buffer = Gst.Buffer.new_wrapped(bytes(range(256)) * 3)
    GstVideo.buffer_add_video_meta_full(buffer, GstVideo.VideoFrameFlags.NONE, GstVideo.VideoFormat.RGB, 64, 4, 1,
                                        [offset, 0, 0, 0], [stride, 0, 0, 0])
    return buffer


def pushing(*buffers):
    def feed(src):
        for buffer in buffers:
            src.emit("push-buffer", buffer)
        src.emit("end-of-stream")
    return feed


from_appsrc = "appsrc name=src format=time caps=video/x-raw,format=RGB,width=64,height=4,framerate=25/1"
# A frame whose rows reach past its buffer, forwards, backwards, or before
# its start: an error naming the sizes, nothing read out of bounds, and no
# buffer passed on.
for offset, stride in [(0, 10000000), (0, -10000000), (0, -192), (576, 193), (1, 192)]:
    error, reached = play(f"{from_appsrc} ! ppm2uyvyconvert ! fakesink name=sink",
                          pushing(rgb_frame_with_meta(offset, stride)))
    if not error or "input frame does not fit its buffer: 4 rows of 192 bytes" not in error or reached:
        failures.append(f"offset {offset}, stride {stride}: {error!r}, {len(reached)} buffers passed on")
# A bottom-up frame that fits: its rows from the last in memory to the first.
error, reached = play(f"{from_appsrc} ! ppm2uyvyconvert ! video/x-raw,format=UYVY ! fakesink name=sink",
                      pushing(rgb_frame_with_meta(576, -192)))
rows = np.frombuffer(bytes(range(256)) * 3, np.uint8).reshape(4, 64, 3)
expected = ppm2uyvy.convert(rows[::-1], matrix="bt601", chroma_edge="repeat").tobytes()
if error or len(reached) < 1 or reached[-1] != expected:
    failures.append(f"bottom-up frame in its buffer: {error!r}, {len(reached)} buffers")

# Buffers shorter than a frame (100 bytes of a 768-byte 64x4 RGB frame) are
# an error, status 1, and no stale output goes on.
short_source = out_path("short") + ".rgb"
with open(short_source, "wb") as f:
    f.write(bytes(300))
short_pipeline = (f"filesrc location={short_source} blocksize=100 ! "
                  f"video/x-raw,format=RGB,width=64,height=4,framerate=25/1 ! ppm2uyvyconvert ! "
                  f"video/x-raw,format=v210 ! ")
error, reached = play(short_pipeline + "fakesink name=sink")
if not error or "input buffer of 100 bytes does not hold a 64x4 RGB frame of 768 bytes" not in error or reached:
    failures.append(f"short buffers: {error!r}, {len(reached)} buffers passed on")
short_output = out_path("short")
launch(short_pipeline + f"filesink location={short_output}", expect_status=1)
if os.path.getsize(short_output) != 0:
    failures.append(f"short buffers: {os.path.getsize(short_output)} bytes written")

# A frame the library refuses (rows closer than their length): its message,
# and no buffer passed on, not even to preroll.
error, reached = play(f"{from_appsrc} ! ppm2uyvyconvert ! fakesink name=sink", pushing(rgb_frame_with_meta(0, 100)))
if error != "a stride is shorter than its row" or reached:
    failures.append(f"rows 100 bytes apart: {error!r}, {len(reached)} buffers passed on")

# alpha=key set while an A422_10LE pipeline runs: the element offers its
# formats again, a key having no alpha plane, so the next frame fails to
# negotiate and goes nowhere; the frame before it went through.
pipeline = Gst.parse_launch("appsrc name=src format=time caps=video/x-raw,format=RGBA,width=64,height=4,"
                            "framerate=25/1 ! ppm2uyvyconvert name=convert ! video/x-raw,format=A422_10LE ! "
                            "fakesink name=sink signal-handoffs=true")
reached = []
pipeline.get_by_name("sink").connect("handoff", lambda _sink, buffer, _pad: reached.append(buffer))
pipeline.set_state(Gst.State.PLAYING)
source = pipeline.get_by_name("src")
source.emit("push-buffer", Gst.Buffer.new_wrapped(bytes(64 * 4 * 4)))
bus = pipeline.get_bus()
first_error = bus.timed_pop_filtered(2 * Gst.SECOND, Gst.MessageType.ERROR)
pipeline.get_by_name("convert").set_property("alpha", "key")
source.emit("push-buffer", Gst.Buffer.new_wrapped(bytes(64 * 4 * 4)))
source.emit("end-of-stream")
message = bus.timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
pipeline.set_state(Gst.State.NULL)
debug = message.parse_error()[1] if message and message.type == Gst.MessageType.ERROR else ""
if first_error or "not-negotiated" not in (debug or "") or len(reached) != 1:
    failures.append(f"alpha=key while A422_10LE plays: {first_error}, {debug!r}, {len(reached)} buffers passed on")

# Caps refused as the pipeline runs (set after it is linked), then the
# pipeline stopped and started again: refused again, and then caps it takes
# convert.
pipeline = Gst.parse_launch("videotestsrc num-buffers=2 ! video/x-raw,format=BGRx,width=64,height=48 ! "
                            "ppm2uyvyconvert ! capsfilter name=caps ! fakesink")
capsfilter = pipeline.get_by_name("caps")
full_range = "video/x-raw,format=UYVY,colorimetry=1:3:5:1"
for caps, wanted in [(full_range, "Internal data stream error"), (full_range, "Internal data stream error"),
                     ("video/x-raw,format=UYVY", None)]:
    capsfilter.set_property("caps", Gst.Caps.from_string(caps))
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
    pipeline.set_state(Gst.State.NULL)
    said = message.parse_error()[0].message if message and message.type == Gst.MessageType.ERROR else None
    as_wanted = said is None if wanted is None else (said or "").startswith(wanted)
    if message is None or not as_wanted:
        failures.append(f"{caps} after a restart: {said!r}, not {wanted or 'the end of the stream'!r}")

# gst-inspect-1.0 describes the element and both properties, and names the
# project as its author and origin.
inspect = subprocess.run(["gst-inspect-1.0", "ppm2uyvyconvert"], capture_output=True, text=True, timeout=60)
for needle in ["Filter/Converter/Video", "Full range", "even width", "bt2100-pq", 'Enum "Ppm2uyvyChromaEdge" Default: 1, "repeat"',
               'Enum "Ppm2uyvyRounding" Default: 0, "carry"', "BGR10A2_LE", "ARGB64", "v210",
               "The ppm2uyvy developers", "The ppm2uyvy project"]:
    if needle not in inspect.stdout:
        failures.append(f"gst-inspect-1.0 ppm2uyvyconvert does not say {needle!r}")
if "example." in inspect.stdout:
    failures.append("gst-inspect-1.0 ppm2uyvyconvert shows a placeholder address")

if failures:
    sys.exit("\n".join(failures))
print(f"{len(SINK_FORMATS)} sink formats x {len(SRC_FORMATS)} output formats x {len(MATRICES)} matrices, "
      f"defaults, properties and refusals: the element gives the library's bytes")
