#!/usr/bin/python3
"""--describe: each printed command, pasted, reads the output back.

Usage: describe_test.py PROGRAM   (EMULATOR, if set, runs the program)

For every format (and y4m) and matrix, a stream of two images goes through
the program with --describe. Its description, given once for the stream's
one size, must name the size, format, matrix and range; its ffmpeg line,
finished with output options, must decode the program's bytes to the
samples this test unpacks from them itself, tagged with the matrix and
studio range (ffmpeg 5.1 reads nv16 but converts it to nothing: its bytes
must come through unchanged); its GStreamer line, for the formats GStreamer
names, must parse the bytes into frames of the right caps, unchanged, from
standard input and, with filesrc in place of fdsrc, from a file. An image
with no pixels is said to give no output.
"""
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile

program = shlex.split(os.environ.get("EMULATOR", "")) + [sys.argv[1]]
WIDTH, HEIGHT, IMAGES = 100, 6, 2  # 100 pixels: no multiple of 6 or of 48, so v210 pads
FORMATS = ["uyvy", "yuyv", "yvyu", "vyuy", "v210", "yuv422p", "yuv422p10", "nv16", "p210"]
TEN_BIT = {"v210", "yuv422p10", "p210"}
# Each case: the arguments, the format its bytes are, and whether it is y4m.
CASES = [([f"--format={fmt}"], fmt, False) for fmt in FORMATS] + [
    (["--y4m"], "yuv422p", True), (["--y4m", "--format=yuv422p10", "--rate=30000/1001"], "yuv422p10", True)]
# Where Cb, Y0, Cr, Y1 sit in each 8-bit format's four bytes.
ORDERS = {"uyvy": (0, 1, 2, 3), "yuyv": (1, 0, 3, 2), "yvyu": (3, 0, 1, 2), "vyuy": (2, 1, 0, 3)}
MATRICES = {"bt601": ("BT.601", "smpte170m", "bt601"), "bt709": ("BT.709", "bt709", "bt709"),
            "bt2020": ("BT.2020 non-constant luminance", "bt2020nc", "bt2020")}
NAMES = {"uyvy": "UYVY", "yuyv": "YUY2", "yvyu": "YVYU", "vyuy": "VYUY", "v210": "v210", "yuv422p": "yuv422p",
         "yuv422p10": "yuv422p10", "nv16": "NV16", "p210": "P210"}
# GStreamer's names, where it has one.
GST_FORMATS = {"uyvy": "UYVY", "yuyv": "YUY2", "yvyu": "YVYU", "vyuy": "VYUY", "v210": "v210", "yuv422p": "Y42B",
               "yuv422p10": "I422_10LE", "nv16": "NV16"}
failures = []

rng = random.Random(7)
image = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT)
stream = b"".join(image + bytes(rng.randrange(256) for _ in range(WIDTH * HEIGHT * 3)) for _ in range(IMAGES))


def frame_bytes(fmt):
    if fmt == "v210":
        return (WIDTH + 47) // 48 * 128 * HEIGHT
    return (4 if fmt in TEN_BIT else 2) * WIDTH * HEIGHT


def planes(output, fmt):
    """Y, Cb and Cr of every image, unpacked from the program's bytes."""
    y, cb, cr = [], [], []
    if fmt in ("yuv422p", "yuv422p10", "nv16", "p210"):
        width = 2 if fmt in TEN_BIT else 1
        shift = 6 if fmt == "p210" else 0
        samples = [int.from_bytes(output[i:i + width], "little") >> shift for i in range(0, len(output), width)]
        luma, chroma = WIDTH * HEIGHT, WIDTH // 2 * HEIGHT
        for image in range(IMAGES):
            frame = samples[image * 2 * luma:(image + 1) * 2 * luma]
            y += frame[:luma]
            if fmt in ("nv16", "p210"):
                cb += frame[luma::2]
                cr += frame[luma + 1::2]
            else:
                cb += frame[luma:luma + chroma]
                cr += frame[luma + chroma:]
        return y, cb, cr
    if fmt == "v210":
        row_bytes = (WIDTH + 47) // 48 * 128
        for row in range(IMAGES * HEIGHT):
            words = [int.from_bytes(output[row * row_bytes + i:row * row_bytes + i + 4], "little")
                     for i in range(0, row_bytes, 4)]
            samples = [w >> shift & 0x3FF for w in words for shift in (0, 10, 20)]
            for pair in range(WIDTH // 2):
                # Each pair: Cb Y0 Cr Y1, in order through the samples.
                cb.append(samples[4 * pair]); y.append(samples[4 * pair + 1])
                cr.append(samples[4 * pair + 2]); y.append(samples[4 * pair + 3])
        return y, cb, cr
    order = ORDERS[fmt]
    for quad in range(0, len(output), 4):
        cb.append(output[quad + order[0]]); y.append(output[quad + order[1]])
        cr.append(output[quad + order[2]]); y.append(output[quad + order[3]])
    return y, cb, cr


def planar_bytes(y, cb, cr, ten_bit):
    """The planes as ffmpeg writes yuv422p (or yuv422p10le), image by image."""
    out = bytearray()
    luma, chroma = WIDTH * HEIGHT, WIDTH // 2 * HEIGHT
    for i in range(IMAGES):
        for plane, size in ((y, luma), (cb, chroma), (cr, chroma)):
            for sample in plane[i * size:(i + 1) * size]:
                out += sample.to_bytes(2, "little") if ten_bit else bytes([sample])
    return bytes(out)


for arguments, fmt, y4m in CASES:
    for matrix, (matrix_name, ffmpeg_colorspace, gst_colorimetry) in MATRICES.items():
        case = " ".join(arguments + [f"--matrix={matrix}"])
        run = subprocess.run(program + ["--describe", f"--matrix={matrix}"] + arguments, input=stream,
                             capture_output=True, timeout=120)
        if run.returncode != 0:
            sys.exit(f"{case}: status {run.returncode}: {run.stderr.decode()}")
        output, lines = run.stdout, run.stderr.decode().splitlines()
        # The stream's images share one size: it is described once, with a
        # GStreamer line where GStreamer has the format and the bytes are raw.
        gst = fmt in GST_FORMATS and not y4m
        if len(lines) != (3 if gst else 2):
            failures.append(f"{case}: {len(lines)} lines on standard error, not {3 if gst else 2}:\n" + "\n".join(lines))
            continue
        ten_bit = fmt in TEN_BIT
        size = frame_bytes(fmt)
        range_text = f"{re.escape(matrix_name)}, studio range \\(Y {'64-940' if ten_bit else '16-235'}, .*\\)"
        if y4m:
            rate = "30000/1001" if "--rate=30000/1001" in arguments else "25"
            expected = (f"ppm2uyvy: image 1: {WIDTH}x{HEIGHT} {NAMES[fmt]} \\(.*\\) in a YUV4MPEG2 stream at "
                        f"{re.escape(rate)} frames a second, {size} bytes a frame after its FRAME line, {range_text}$")
            # The bytes of the planes alone: the stream header and each FRAME line dropped.
            header_end = output.index(b"\n") + 1
            raw = b"".join(frame[len(b"FRAME\n"):] for frame in
                           [output[header_end + i * (size + 6):header_end + (i + 1) * (size + 6)] for i in range(IMAGES)])
        else:
            expected = (f"ppm2uyvy: image 1: {WIDTH}x{HEIGHT} {NAMES[fmt]} \\(.*\\), {size} bytes a frame, "
                        f"{range_text}; the commands below read 25 frames a second$")
            raw = output
        if not re.match(expected, lines[0]):
            failures.append(f"{case}: {lines[0]!r} does not match {expected!r}")
        ffmpeg_line = lines[1]
        # ffmpeg's rawvideo reads 25 frames a second unless told: the line names
        # another rate alone.
        if not y4m and ("-framerate" in ffmpeg_line) != ("--rate=30000/1001" in arguments):
            failures.append(f"{case}: {ffmpeg_line!r} names a rate it need not, or not the one given")

        # ffmpeg: the line, then output options; the samples and the tags.
        if not (ffmpeg_line.startswith("ffmpeg ") and (ffmpeg_line.endswith(" -i -") or fmt == "vyuy")):
            failures.append(f"{case}: {ffmpeg_line!r} is not 'ffmpeg ... -i -'")
        if y4m and ffmpeg_line != f"ffmpeg -f yuv4mpegpipe -colorspace {ffmpeg_colorspace} -i -":
            failures.append(f"{case}: {ffmpeg_line!r} is not the y4m line")
        pixel_format = "yuv422p10le" if ten_bit else "yuv422p"
        # ffmpeg 5.1 has no conversion from nv16: its bytes pass through as they are.
        output_options = [] if fmt == "nv16" else ["-pix_fmt", pixel_format]
        decode = subprocess.run(shlex.split(ffmpeg_line) + ["-nostdin"] + output_options + ["-f", "rawvideo", "-"],
                                input=output, capture_output=True, timeout=120)
        log = decode.stderr.decode()
        expected_bytes = raw if fmt == "nv16" else planar_bytes(*planes(raw, fmt), ten_bit)
        if decode.returncode != 0:
            failures.append(f"{case}: {ffmpeg_line} failed:\n{log}")
        elif decode.stdout != expected_bytes:
            failures.append(f"{case}: {ffmpeg_line} decodes other samples")
        input_stream = log.split("Stream mapping")[0]
        if f"(tv, {ffmpeg_colorspace}" not in input_stream or f"{WIDTH}x{HEIGHT}" not in input_stream:
            failures.append(f"{case}: ffmpeg reads no ({WIDTH}x{HEIGHT}, tv, {ffmpeg_colorspace}):\n{input_stream}")
        if not gst:
            continue
        gst_line = lines[2]
        # GStreamer: frames of the right caps, their bytes unchanged.
        # The planar formats name their planes' strides and offsets, and set
        # the siting after rawvideoparse, which cannot be told it.
        planar = fmt in ("yuv422p", "yuv422p10", "nv16")
        if planar:
            # Each plane's tight rows, one plane after another.
            rows = [WIDTH, WIDTH // 2, WIDTH // 2] if fmt.startswith("yuv") else [WIDTH, WIDTH]
            rows = [r * (2 if ten_bit else 1) for r in rows]
            offsets = [sum(rows[:p]) * HEIGHT for p in range(len(rows))]
            layout = (f'plane-strides="<{",".join(map(str, rows))}>" '
                      f'plane-offsets="<{",".join(map(str, offsets))}>"')
            if layout not in gst_line:
                failures.append(f"{case}: {gst_line!r} does not say {layout}")
            good_line = (gst_line.startswith("gst-launch-1.0 fdsrc ! queue ! rawvideoparse format=") and
                         gst_line.endswith(" ! capssetter caps=video/x-raw,chroma-site=mpeg2"))
        else:
            good_line = (gst_line.startswith("gst-launch-1.0 fdsrc ! queue ! video/x-raw,") and
                         gst_line.endswith(" ! rawvideoparse use-sink-caps=true"))
        if not good_line:
            failures.append(f"{case}: {gst_line!r} is not a GStreamer pipeline through rawvideoparse")
        command = shlex.split(gst_line)
        parse = subprocess.run([command[0], "-q"] + command[1:] + ["!", "fdsink", "fd=1"], input=output,
                               capture_output=True, timeout=120)
        # From a file, as the man page says: filesrc in fdsrc's place.
        with tempfile.NamedTemporaryFile() as saved:
            saved.write(output)
            saved.flush()
            from_file = [command[0], "-q", "filesrc", f"location={saved.name}"] + command[2:] + ["!", "fdsink", "fd=1"]
            read_back = subprocess.run(from_file, capture_output=True, timeout=120)
        if read_back.returncode != 0 or read_back.stdout != output:
            failures.append(f"{case}: {shlex.join(from_file)} does not pass the file's bytes on:\n"
                            f"{read_back.stderr.decode()}")
        caps = subprocess.run([command[0], "-v"] + command[1:] + ["!", "fakesink"], input=output,
                              capture_output=True, timeout=120)
        last = "capssetter0" if planar else "rawvideoparse0"
        expected_caps = (f"{last}.GstPad:src: caps = video/x-raw, format=(string){GST_FORMATS[fmt]}, "
                         f"width=(int){WIDTH}, height=(int){HEIGHT}, interlace-mode=(string)progressive, "
                         f"pixel-aspect-ratio=(fraction)1/1, chroma-site=(string)mpeg2, "
                         f"colorimetry=(string){gst_colorimetry}, framerate=(fraction)25/1")
        if parse.returncode != 0 or caps.returncode != 0:
            failures.append(f"{case}: {gst_line} failed:\n{parse.stderr.decode()}{caps.stderr.decode()}")
        elif parse.stdout != output:
            failures.append(f"{case}: {gst_line} passes other bytes on")
        elif expected_caps not in caps.stdout.decode():
            failures.append(f"{case}: no {expected_caps!r} in:\n{caps.stdout.decode()}")

# The formats with alpha: UYVA, which neither ffmpeg nor GStreamer names, is
# described alone; the yuva ones' commands pass the bytes through as the
# same pixel formats (with their alpha planes), and GStreamer's A422_10LE.
alpha_stream = b"".join(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (WIDTH, HEIGHT) +
                        bytes(rng.randrange(256) for _ in range(WIDTH * HEIGHT * 4)) for _ in range(IMAGES))
for fmt, name, frame_size, pixel_format, gst_format in [
        ("uyva", "UYVA", 3 * WIDTH * HEIGHT, None, None),
        ("yuva422p", "yuva422p", 3 * WIDTH * HEIGHT, "yuva422p", None),
        ("yuva422p10", "yuva422p10", 6 * WIDTH * HEIGHT, "yuva422p10le", "A422_10LE")]:
    run = subprocess.run(program + ["--describe", f"--format={fmt}"], input=alpha_stream, capture_output=True,
                         timeout=120)
    lines = run.stderr.decode().splitlines()
    wanted = 1 + (pixel_format is not None) + (gst_format is not None)
    if run.returncode != 0 or len(lines) != wanted or not lines[0].startswith(
            f"ppm2uyvy: image 1: {WIDTH}x{HEIGHT} {name} (") or f", {frame_size} bytes a frame, " not in lines[0]:
        failures.append(f"--format={fmt}: status {run.returncode}, said {lines!r}")
        continue
    if pixel_format:
        decode = subprocess.run(shlex.split(lines[1]) + ["-nostdin", "-pix_fmt", pixel_format, "-f", "rawvideo", "-"],
                                input=run.stdout, capture_output=True, timeout=120)
        if decode.returncode != 0 or decode.stdout != run.stdout:
            failures.append(f"--format={fmt}: {lines[1]} does not read the bytes back:\n{decode.stderr.decode()}")
    if gst_format:
        command = shlex.split(lines[2])
        parse = subprocess.run([command[0], "-q"] + command[1:] + ["!", "fdsink", "fd=1"], input=run.stdout,
                               capture_output=True, timeout=120)
        caps = subprocess.run([command[0], "-v"] + command[1:] + ["!", "fakesink"], input=run.stdout,
                              capture_output=True, timeout=120)
        if parse.returncode != 0 or parse.stdout != run.stdout or \
                f"format=(string){gst_format}, width=(int){WIDTH}" not in caps.stdout.decode():
            failures.append(f"--format={fmt}: {lines[2]} does not pass {gst_format} frames on:\n"
                            f"{parse.stderr.decode()}")

# --rate is the rate both commands read.
run = subprocess.run(program + ["--describe", "--rate=30000/1001", "--format=yuv422p"], input=stream,
                     capture_output=True, timeout=120)
lines = run.stderr.decode().splitlines()
if run.returncode != 0 or len(lines) != 3 or not lines[0].endswith("the commands below read 30000/1001 frames a second"):
    failures.append(f"--rate=30000/1001: status {run.returncode}, said {lines!r}")
else:
    probe = subprocess.run(shlex.split(lines[1]) + ["-nostdin", "-f", "null", "-"], input=run.stdout,
                           capture_output=True, timeout=120)
    if probe.returncode != 0 or "29.97 fps" not in probe.stderr.decode():
        failures.append(f"--rate=30000/1001: {lines[1]} reads no 29.97 fps:\n{probe.stderr.decode()}")
    command = shlex.split(lines[2])
    caps = subprocess.run([command[0], "-v"] + command[1:] + ["!", "fakesink"], input=run.stdout,
                          capture_output=True, timeout=120)
    if caps.returncode != 0 or "framerate=(fraction)30000/1001" not in caps.stdout.decode():
        failures.append(f"--rate=30000/1001: {lines[2]} gives no 30000/1001 caps:\n{caps.stdout.decode()}")

# Images with no pixels give no output, and say so; each size once.
for empty, expected in (("P6\n0 4\n255\n", ["ppm2uyvy: image 1: 0x4 has no pixels, so it adds nothing to the output"]),
                        ("P5\n6 0\n255\nP5\n6 0\n255\n",
                         ["ppm2uyvy: image 1: 6x0 has no pixels, so it adds nothing to the output"])):
    run = subprocess.run(program + ["--describe"], input=empty.encode(), capture_output=True, timeout=120)
    if run.returncode != 0 or run.stdout or run.stderr.decode().splitlines() != expected:
        failures.append(f"{empty!r}: status {run.returncode}, {len(run.stdout)} bytes out, said {run.stderr.decode()!r}")

if failures:
    sys.exit("\n".join(failures))
print(f"{len(CASES)} formats (y4m among them) x {len(MATRICES)} matrices: the described ffmpeg and GStreamer "
      f"commands read the output back")
