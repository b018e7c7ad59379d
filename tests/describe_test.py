#!/usr/bin/python3
"""--describe: each printed command, pasted, reads the output back.

Usage: describe_test.py PROGRAM   (EMULATOR, if set, runs the program)

For every format and matrix, a stream of two images goes through the
program with --describe. Its description, given once for the stream's one
size, must name the size, format, matrix and range; its ffmpeg line,
finished with output options, must decode the program's bytes to the
samples this test unpacks from them itself, tagged with the matrix and
studio range; its GStreamer line must parse the bytes into frames of the
right caps, unchanged, from standard input and, with filesrc in place of
fdsrc, from a file. An image with no pixels is said to give no output.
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
FORMATS = ["uyvy", "yuyv", "yvyu", "vyuy", "v210"]
# Where Cb, Y0, Cr, Y1 sit in each 8-bit format's four bytes.
ORDERS = {"uyvy": (0, 1, 2, 3), "yuyv": (1, 0, 3, 2), "yvyu": (3, 0, 1, 2), "vyuy": (2, 1, 0, 3)}
MATRICES = {"bt601": ("BT.601", "smpte170m", "bt601"), "bt709": ("BT.709", "bt709", "bt709"),
            "bt2020": ("BT.2020 non-constant luminance", "bt2020nc", "bt2020")}
GST_FORMATS = {"uyvy": "UYVY", "yuyv": "YUY2", "yvyu": "YVYU", "vyuy": "VYUY", "v210": "v210"}
failures = []

rng = random.Random(7)
image = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT)
stream = b"".join(image + bytes(rng.randrange(256) for _ in range(WIDTH * HEIGHT * 3)) for _ in range(IMAGES))


def planes(output, fmt):
    """Y, Cb and Cr of every image, unpacked from the program's bytes."""
    y, cb, cr = [], [], []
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


for fmt in FORMATS:
    for matrix, (matrix_name, ffmpeg_colorspace, gst_colorimetry) in MATRICES.items():
        case = f"--format={fmt} --matrix={matrix}"
        run = subprocess.run(program + ["--describe", f"--format={fmt}", f"--matrix={matrix}"], input=stream,
                             capture_output=True, timeout=120)
        if run.returncode != 0:
            sys.exit(f"{case}: status {run.returncode}: {run.stderr.decode()}")
        output, lines = run.stdout, run.stderr.decode().splitlines()
        # The stream's images share one size: it is described once.
        if len(lines) != 3:
            failures.append(f"{case}: {len(lines)} lines on standard error, not 3:\n" + "\n".join(lines))
            continue
        ten_bit = fmt == "v210"
        size = ((WIDTH + 47) // 48 * 128 if ten_bit else 2 * WIDTH) * HEIGHT
        expected = (f"ppm2uyvy: image 1: {WIDTH}x{HEIGHT} {GST_FORMATS[fmt]} \\(.*\\), {size} bytes a frame, "
                    f"{re.escape(matrix_name)}, studio range \\(Y {'64-940' if ten_bit else '16-235'}, .*\\); "
                    f"the commands below read 25 frames a second$")
        if not re.match(expected, lines[0]):
            failures.append(f"{case}: {lines[0]!r} does not match {expected!r}")
        ffmpeg_line, gst_line = lines[1], lines[2]

        # ffmpeg: the line, then output options; the samples and the tags.
        if not (ffmpeg_line.startswith("ffmpeg ") and (ffmpeg_line.endswith(" -i -") or fmt == "vyuy")):
            failures.append(f"{case}: {ffmpeg_line!r} is not 'ffmpeg ... -i -'")
        pixel_format = "yuv422p10le" if ten_bit else "yuv422p"
        decode = subprocess.run(shlex.split(ffmpeg_line) + ["-nostdin", "-pix_fmt", pixel_format, "-f", "rawvideo", "-"],
                                input=output, capture_output=True, timeout=120)
        log = decode.stderr.decode()
        if decode.returncode != 0:
            failures.append(f"{case}: {ffmpeg_line} failed:\n{log}")
        elif decode.stdout != planar_bytes(*planes(output, fmt), ten_bit):
            failures.append(f"{case}: {ffmpeg_line} decodes other samples")
        input_stream = log.split("Stream mapping")[0]
        if f"(tv, {ffmpeg_colorspace}" not in input_stream or f"{WIDTH}x{HEIGHT}" not in input_stream:
            failures.append(f"{case}: ffmpeg reads no ({WIDTH}x{HEIGHT}, tv, {ffmpeg_colorspace}):\n{input_stream}")

        # GStreamer: frames of the right caps, their bytes unchanged.
        if not (gst_line.startswith("gst-launch-1.0 fdsrc ! queue ! video/x-raw,") and
                gst_line.endswith(" ! rawvideoparse use-sink-caps=true")):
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
        expected_caps = (f"rawvideoparse0.GstPad:src: caps = video/x-raw, format=(string){GST_FORMATS[fmt]}, "
                         f"width=(int){WIDTH}, height=(int){HEIGHT}, interlace-mode=(string)progressive, "
                         f"pixel-aspect-ratio=(fraction)1/1, chroma-site=(string)mpeg2, "
                         f"colorimetry=(string){gst_colorimetry}, framerate=(fraction)25/1")
        if parse.returncode != 0 or caps.returncode != 0:
            failures.append(f"{case}: {gst_line} failed:\n{parse.stderr.decode()}{caps.stderr.decode()}")
        elif parse.stdout != output:
            failures.append(f"{case}: {gst_line} passes other bytes on")
        elif expected_caps not in caps.stdout.decode():
            failures.append(f"{case}: no {expected_caps!r} in:\n{caps.stdout.decode()}")

# Images with no pixels give no output, and say so; each size once.
for empty, expected in (("P6\n0 4\n255\n", ["ppm2uyvy: image 1: 0x4 has no pixels, so it adds nothing to the output"]),
                        ("P5\n6 0\n255\nP5\n6 0\n255\n",
                         ["ppm2uyvy: image 1: 6x0 has no pixels, so it adds nothing to the output"])):
    run = subprocess.run(program + ["--describe"], input=empty.encode(), capture_output=True, timeout=120)
    if run.returncode != 0 or run.stdout or run.stderr.decode().splitlines() != expected:
        failures.append(f"{empty!r}: status {run.returncode}, {len(run.stdout)} bytes out, said {run.stderr.decode()!r}")

if failures:
    sys.exit("\n".join(failures))
print(f"{len(FORMATS)} formats x {len(MATRICES)} matrices: the described ffmpeg and GStreamer commands read "
      f"the output back")
