#!/usr/bin/python3
"""--describe: each printed command, pasted, reads the output back and says
what it means.

Usage: describe_test.py PROGRAM   (EMULATOR, if set, runs the program)

For every format (and y4m) and colour (matrix, transfer, 525- or 625-line
primaries, fields), a stream of two images goes through the program with
--describe. Its description, given once for the stream's one size, must name
the size, format, colour, range, siting and fields; its ffmpeg line,
finished with output options, must decode the program's bytes to the
samples this test unpacks from them itself, tagged as the table below says
(ffmpeg 5.1 reads nv16 but converts it to nothing: its bytes must come
through unchanged); its GStreamer line, for the formats GStreamer names,
must parse the bytes into frames of the right caps, unchanged, from
standard input and, with filesrc in place of fdsrc, from a file.

For y4m streams the x264 and x265 lines, run as printed with only the
output name changed, must make streams that keep 4:2:2 and the bit depth and
carry every tag and the fields; and the ffmpeg line with a lossless libx264
encode must give back the exact planes. An image with no pixels is said to
give no output.
"""
import json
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
NAMES = {"uyvy": "UYVY", "yuyv": "YUY2", "yvyu": "YVYU", "vyuy": "VYUY", "v210": "v210", "yuv422p": "yuv422p",
         "yuv422p10": "yuv422p10", "nv16": "NV16", "p210": "P210"}
# GStreamer's names, where it has one.
GST_FORMATS = {"uyvy": "UYVY", "yuyv": "YUY2", "yvyu": "YVYU", "vyuy": "VYUY", "v210": "v210", "yuv422p": "Y42B",
               "yuv422p10": "I422_10LE", "nv16": "NV16"}


class Colour:
    """What the samples mean, as every reader must be told it: matrix,
    primaries and transfer in ffmpeg's, x264's and x265's names, GStreamer's
    colorimetry, and the start of the description's words."""

    def __init__(self, arguments, matrix, primaries, transfer, gstreamer, summary):
        self.arguments, self.matrix, self.primaries, self.transfer = arguments, matrix, primaries, transfer
        self.gstreamer, self.summary = gstreamer, summary


BT601_525 = Colour(["--matrix=bt601"], "smpte170m", "smpte170m", "smpte170m", "bt601",
                   "BT.601 matrix and transfer, SMPTE 170M (525-line) primaries")
# 576 rows are 625-line video: EBU primaries, GStreamer's four numbers
# (studio range, BT.601 matrix, BT.601 transfer, BT.470 B/G primaries).
BT601_625 = Colour(["--matrix=bt601"], "bt470bg", "bt470bg", "smpte170m", "2:4:16:3",
                   "BT.601 matrix and transfer, BT.470 B/G (625-line) primaries")
BT709 = Colour(["--matrix=bt709"], "bt709", "bt709", "bt709", "bt709", "BT.709 matrix, primaries and transfer")
BT2020 = Colour(["--matrix=bt2020"], "bt2020nc", "bt2020", "bt2020-10", "bt2020-10",
                "BT.2020 non-constant luminance matrix, BT.2020 primaries, SDR transfer")
PQ = Colour(["--transfer=pq"], "bt2020nc", "bt2020", "smpte2084", "bt2100-pq", "BT.2100 PQ: ")
HLG = Colour(["--transfer=hlg"], "bt2020nc", "bt2020", "arib-std-b67", "bt2100-hlg", "BT.2100 HLG: ")


class Fields:
    """A field order as each reader says it."""

    def __init__(self, arguments, summary, y4m, ffmpeg, ffmpeg_reads, gstreamer, ffprobe):
        self.arguments, self.summary, self.y4m, self.ffmpeg = arguments, summary, y4m, ffmpeg
        self.ffmpeg_reads, self.gstreamer, self.ffprobe = ffmpeg_reads, gstreamer, ffprobe


PROGRESSIVE = Fields([], "progressive", "Ip", None, None, None, "progressive")
TOP_FIRST = Fields(["--interlace=tff"], "interlaced, top field first", "It", "tt", "top first", "top-field-first", "tt")
BOTTOM_FIRST = Fields(["--interlace=bff"], "interlaced, bottom field first", "Ib", "bb", "bottom first",
                      "bottom-field-first", "bb")

failures = []
rng = random.Random(7)


def p6_stream(width, height, images=IMAGES, max_value=255):
    image = b"P6\n%d %d\n%d\n" % (width, height, max_value)
    sample_bytes = 2 if max_value > 255 else 1
    return b"".join(image + rng.randbytes(width * height * 3 * sample_bytes) for _ in range(images))


def frame_bytes(fmt, height):
    if fmt == "v210":
        return (WIDTH + 47) // 48 * 128 * height
    return (4 if fmt in TEN_BIT else 2) * WIDTH * height


def planes(output, fmt, height):
    """Y, Cb and Cr of every image, unpacked from the program's bytes."""
    y, cb, cr = [], [], []
    if fmt in ("yuv422p", "yuv422p10", "nv16", "p210"):
        width = 2 if fmt in TEN_BIT else 1
        shift = 6 if fmt == "p210" else 0
        samples = [int.from_bytes(output[i:i + width], "little") >> shift for i in range(0, len(output), width)]
        luma, chroma = WIDTH * height, WIDTH // 2 * height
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
        for row in range(IMAGES * height):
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


def planar_bytes(y, cb, cr, ten_bit, height):
    """The planes as ffmpeg writes yuv422p (or yuv422p10le), image by image."""
    out = bytearray()
    luma, chroma = WIDTH * height, WIDTH // 2 * height
    for i in range(IMAGES):
        for plane, size in ((y, luma), (cb, chroma), (cr, chroma)):
            for sample in plane[i * size:(i + 1) * size]:
                out += sample.to_bytes(2, "little") if ten_bit else bytes([sample])
    return bytes(out)


def y4m_planes(stream):
    """A y4m stream's header line, and its frames' bytes without their FRAME lines."""
    header_end = stream.index(b"\n") + 1
    frames = stream[header_end:].split(b"FRAME\n")
    if frames[0] != b"":
        failures.append(f"y4m stream: {stream[:header_end]!r} followed by {frames[0][:20]!r}, not FRAME")
    return stream[:header_end].decode(), b"".join(frames[1:])


def meaning(colour, fields, ten_bit):
    """The description's words for the colour, range, siting and fields."""
    rng_text = "Y 64-940, C 64-960" if ten_bit else "Y 16-235, C 16-240"
    return (f"{re.escape(colour.summary)}.*, studio range \\({rng_text}\\), chroma co-sited with each pair's first "
            f"pixel, {re.escape(fields.summary)}")


def ffmpeg_colour(colour, fields):
    """The options every ffmpeg line gives, as the test expects them."""
    options = (f" -colorspace {colour.matrix} -color_primaries {colour.primaries} -color_trc {colour.transfer} "
               f"-color_range tv -chroma_sample_location left")
    return options + (f" -field_order {fields.ffmpeg}" if fields.ffmpeg else "")


def ffmpeg_reads(colour, fields, y4m):
    """What ffmpeg says of the input stream it reads (at -v verbose): range,
    matrix/primaries/transfer (one name when all are alike), fields (which a
    y4m stream says also when progressive), siting."""
    names = colour.matrix if colour.matrix == colour.primaries == colour.transfer else \
        f"{colour.matrix}/{colour.primaries}/{colour.transfer}"
    field_text = fields.ffmpeg_reads or ("progressive" if y4m else None)
    return f"(tv, {names}" + (f", {field_text}" if field_text else "") + ", left)"


def caps_fields(log, element):
    """The fields of the caps GStreamer printed (gst-launch-1.0 -v) for an element's source pad."""
    marker = f"{element}.GstPad:src: caps = "
    lines = [line for line in log.splitlines() if marker in line]
    if not lines:
        return {}
    caps = lines[-1].split(marker)[1]
    fields = {}
    for part in caps.split(", ")[1:]:
        name, value = part.split("=", 1)
        fields[name] = value.split(")", 1)[1]
    return fields


def check_read_back(arguments, fmt, y4m, colour, fields, height):
    case = " ".join(arguments + colour.arguments + fields.arguments) + f" ({WIDTH}x{height})"
    stream = p6_stream(WIDTH, height)
    run = subprocess.run(program + ["--describe"] + colour.arguments + fields.arguments + arguments, input=stream,
                         capture_output=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"{case}: status {run.returncode}: {run.stderr.decode()}")
    output, lines = run.stdout, run.stderr.decode().splitlines()
    # The stream's images share one size: it is described once, with a
    # GStreamer line where GStreamer has the format and the bytes are raw,
    # and the encoders' own lines for y4m.
    gst = fmt in GST_FORMATS and not y4m
    wanted = 4 if y4m else 3 if gst else 2
    if len(lines) != wanted:
        failures.append(f"{case}: {len(lines)} lines on standard error, not {wanted}:\n" + "\n".join(lines))
        return
    ten_bit = fmt in TEN_BIT
    size = frame_bytes(fmt, height)
    if y4m:
        rate = "30000/1001" if "--rate=30000/1001" in arguments else "25"
        expected = (f"ppm2uyvy: image 1: {WIDTH}x{height} {NAMES[fmt]} \\(.*\\) in a YUV4MPEG2 stream at "
                    f"{re.escape(rate)} frames a second, {size} bytes a frame after its FRAME line, "
                    f"{meaning(colour, fields, ten_bit)}$")
        header, raw = y4m_planes(output)
        if f" {fields.y4m} " not in header:
            failures.append(f"{case}: y4m header {header!r} does not say {fields.y4m}")
    else:
        expected = (f"ppm2uyvy: image 1: {WIDTH}x{height} {NAMES[fmt]} \\(.*\\), {size} bytes a frame, "
                    f"{meaning(colour, fields, ten_bit)}; the commands below read 25 frames a second$")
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
    if ffmpeg_colour(colour, fields) + " -i -" not in ffmpeg_line:
        failures.append(f"{case}: {ffmpeg_line!r} does not say{ffmpeg_colour(colour, fields)}")
    if y4m and ffmpeg_line != f"ffmpeg -f yuv4mpegpipe{ffmpeg_colour(colour, fields)} -i -":
        failures.append(f"{case}: {ffmpeg_line!r} is not the y4m line")
    pixel_format = "yuv422p10le" if ten_bit else "yuv422p"
    # ffmpeg 5.1 has no conversion from nv16: its bytes pass through as they are.
    output_options = [] if fmt == "nv16" else ["-pix_fmt", pixel_format]
    decode = subprocess.run(shlex.split(ffmpeg_line) + ["-nostdin", "-v", "verbose"] + output_options +
                            ["-f", "rawvideo", "-"], input=output, capture_output=True, timeout=120)
    log = decode.stderr.decode()
    expected_bytes = raw if fmt == "nv16" else planar_bytes(*planes(raw, fmt, height), ten_bit, height)
    if decode.returncode != 0:
        failures.append(f"{case}: {ffmpeg_line} failed:\n{log}")
    elif decode.stdout != expected_bytes:
        failures.append(f"{case}: {ffmpeg_line} decodes other samples")
    input_stream = log.split("Stream mapping")[0]
    reads = ffmpeg_reads(colour, fields, y4m)
    if reads not in input_stream or f"{WIDTH}x{height}" not in input_stream:
        failures.append(f"{case}: ffmpeg reads no {reads} {WIDTH}x{height}:\n{input_stream[-600:]}")
    if not gst:
        return
    gst_line = lines[2]
    # GStreamer: frames of the right caps, their bytes unchanged.
    # The planar formats name their planes' strides and offsets, and set
    # the siting and fields after rawvideoparse, which cannot be told them.
    planar = fmt in ("yuv422p", "yuv422p10", "nv16")
    if planar:
        # Each plane's tight rows, one plane after another.
        rows = [WIDTH, WIDTH // 2, WIDTH // 2] if fmt.startswith("yuv") else [WIDTH, WIDTH]
        rows = [r * (2 if ten_bit else 1) for r in rows]
        offsets = [sum(rows[:p]) * height for p in range(len(rows))]
        layout = (f'plane-strides="<{",".join(map(str, rows))}>" '
                  f'plane-offsets="<{",".join(map(str, offsets))}>"')
        if layout not in gst_line:
            failures.append(f"{case}: {gst_line!r} does not say {layout}")
        good_line = (gst_line.startswith("gst-launch-1.0 fdsrc ! queue ! rawvideoparse format=") and
                     " ! capssetter caps=video/x-raw,chroma-site=mpeg2" in gst_line)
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
    said = caps_fields(caps.stdout.decode(), "capssetter0" if planar else "rawvideoparse0")
    expected_caps = {"format": GST_FORMATS[fmt], "width": str(WIDTH), "height": str(height),
                     "interlace-mode": "interleaved" if fields.gstreamer else "progressive",
                     "pixel-aspect-ratio": "1/1", "chroma-site": "mpeg2", "colorimetry": colour.gstreamer,
                     "framerate": "25/1"}
    if fields.gstreamer:
        expected_caps["field-order"] = fields.gstreamer
    if parse.returncode != 0 or caps.returncode != 0:
        failures.append(f"{case}: {gst_line} failed:\n{parse.stderr.decode()}{caps.stderr.decode()}")
    elif parse.stdout != output:
        failures.append(f"{case}: {gst_line} passes other bytes on")
    elif said != expected_caps:
        failures.append(f"{case}: caps {said}, not {expected_caps}")


# Every format with every colour on 6 rows (BT.601 there is 525-line), and
# once with 576 rows (625-line) and interlaced fields, top or bottom first.
for number, (arguments, fmt, y4m) in enumerate(CASES):
    for colour in (BT601_525, BT709, BT2020, PQ, HLG):
        check_read_back(arguments, fmt, y4m, colour, PROGRESSIVE, HEIGHT)
    check_read_back(arguments, fmt, y4m, BT601_625, TOP_FIRST if number % 2 == 0 else BOTTOM_FIRST, 576)


def probe(path, count=False):
    """ffprobe's view of a file's one video stream."""
    run = subprocess.run(["ffprobe", "-v", "error", "-of", "json"] + (["-count_frames"] if count else []) +
                         ["-show_entries", "stream=pix_fmt,height,color_range,color_space,color_primaries,"
                          "color_transfer,chroma_location,field_order,nb_read_frames", path],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        failures.append(f"ffprobe {path}: {run.stderr}")
        return {}
    return json.loads(run.stdout)["streams"][0]


def check_tags(case, what, stream, colour, ten_bit):
    wanted = {"pix_fmt": "yuv422p10le" if ten_bit else "yuv422p", "color_range": "tv",
              "color_space": colour.matrix, "color_primaries": colour.primaries, "color_transfer": colour.transfer}
    got = {key: stream.get(key) for key in wanted}
    if got != wanted:
        failures.append(f"{case}: {what} gives {got}, not {wanted}")


# The encoders' lines, as an engineer pastes them: SD at 576 and 480 rows
# (with --broadcast's matrix by size), HD at 8 and 10 bits, BT.2020 SDR, PQ
# and HLG, progressive and interlaced. 128 columns: x265 codes nothing
# smaller than its 64x64 blocks, fields included.
ENCODED = [
    (["--broadcast"], 576, False, BT601_625, PROGRESSIVE),
    (["--broadcast", "--interlace=bff"], 480, False, BT601_525, BOTTOM_FIRST),
    (["--broadcast"], 720, False, BT709, PROGRESSIVE),
    (["--broadcast", "--format=yuv422p10", "--interlace=tff"], 1080, True, BT709, TOP_FIRST),
    (["--matrix=bt2020", "--format=yuv422p10"], 720, True, BT2020, PROGRESSIVE),
    (["--transfer=pq", "--format=yuv422p10"], 720, True, PQ, PROGRESSIVE),
    (["--transfer=hlg", "--format=yuv422p10", "--interlace=tff"], 720, True, HLG, TOP_FIRST),
]
work = tempfile.TemporaryDirectory()
for arguments, height, ten_bit, colour, fields in ENCODED:
    case = " ".join(["--y4m"] + arguments) + f" (128x{height})"
    source = p6_stream(128, height, max_value=65535 if ten_bit else 255)
    run = subprocess.run(program + ["--describe", "--y4m"] + arguments, input=source, capture_output=True,
                         timeout=120)
    lines = run.stderr.decode().splitlines()
    if run.returncode != 0 or len(lines) != 4:
        failures.append(f"{case}: status {run.returncode}, said {lines!r}")
        continue
    header, our_planes = y4m_planes(run.stdout)
    if f" {fields.y4m} " not in header:
        failures.append(f"{case}: y4m header {header!r} does not say {fields.y4m}")
    ffmpeg_line, x264_line, x265_line = lines[1:]

    # x264 and x265, with the output file named: 4:2:2, the depth, every
    # tag; x264 codes the fields as such, and x265 each field as a picture.
    for line, name in ((x264_line, "out.mkv"), (x265_line, "out.hevc")):
        encoder = "x264" if name == "out.mkv" else "x265"
        if f" -o {name}" not in line or (encoder + " ") not in line:
            failures.append(f"{case}: {line!r} is no {encoder} line writing {name}")
            continue
        path = os.path.join(work.name, name)
        encode = subprocess.run(["sh", "-c", line.replace(f" -o {name}", f" -o {shlex.quote(path)}")],
                                input=run.stdout, capture_output=True, timeout=300)
        if encode.returncode != 0:
            failures.append(f"{case}: {line} failed:\n{encode.stderr.decode()[-2000:]}")
            continue
        stream = probe(path, count=encoder == "x265")
        check_tags(case, line, stream, colour, ten_bit)
        if encoder == "x264" and stream.get("field_order") != fields.ffprobe:
            failures.append(f"{case}: {line} codes field order {stream.get('field_order')}, not {fields.ffprobe}")
        if encoder == "x265":
            pictures = (2 * IMAGES, height // 2) if fields.ffmpeg else (IMAGES, height)
            if (int(stream.get("nb_read_frames", 0)), stream.get("height")) != pictures:
                failures.append(f"{case}: {line} codes {stream.get('nb_read_frames')} pictures of "
                                f"{stream.get('height')} rows, not {pictures[0]} of {pictures[1]}")

    # The ffmpeg line with a lossless encode: the tags, the siting, and our
    # exact planes back.
    lossless = os.path.join(work.name, "lossless.mkv")
    encode = subprocess.run(shlex.split(ffmpeg_line) + ["-nostdin", "-y", "-c:v", "libx264", "-qp", "0", lossless],
                            input=run.stdout, capture_output=True, timeout=300)
    if encode.returncode != 0:
        failures.append(f"{case}: {ffmpeg_line} -c:v libx264 -qp 0 failed:\n{encode.stderr.decode()[-2000:]}")
        continue
    stream = probe(lossless)
    check_tags(case, f"{ffmpeg_line} -c:v libx264", stream, colour, ten_bit)
    if stream.get("chroma_location") != "left":
        failures.append(f"{case}: {ffmpeg_line} -c:v libx264 sites chroma {stream.get('chroma_location')}")
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", lossless, "-f", "rawvideo", "-pix_fmt",
                              "yuv422p10le" if ten_bit else "yuv422p", "-"], capture_output=True, timeout=120)
    if decoded.returncode != 0 or decoded.stdout != our_planes:
        failures.append(f"{case}: the lossless encode does not decode to our planes ({len(decoded.stdout)} bytes, "
                        f"{len(our_planes)} expected)")

# The formats with alpha: UYVA, which neither ffmpeg nor GStreamer names, is
# described alone; the yuva ones' commands pass the bytes through as the
# same pixel formats (with their alpha planes), and GStreamer's A422_10LE.
alpha_stream = b"".join(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (WIDTH, HEIGHT) +
                        rng.randbytes(WIDTH * HEIGHT * 4) for _ in range(IMAGES))
for fmt, name, frame_size, pixel_format, gst_format in [
        ("uyva", "UYVA", 3 * WIDTH * HEIGHT, None, None),
        ("yuva422p", "yuva422p", 3 * WIDTH * HEIGHT, "yuva422p", None),
        ("yuva422p10", "yuva422p10", 6 * WIDTH * HEIGHT, "yuva422p10le", "A422_10LE")]:
    run = subprocess.run(program + ["--describe", "--matrix=bt709", f"--format={fmt}"], input=alpha_stream,
                         capture_output=True, timeout=120)
    lines = run.stderr.decode().splitlines()
    wanted = 1 + (pixel_format is not None) + (gst_format is not None)
    if run.returncode != 0 or len(lines) != wanted or not lines[0].startswith(
            f"ppm2uyvy: image 1: {WIDTH}x{HEIGHT} {name} (") or f", {frame_size} bytes a frame, " not in lines[0]:
        failures.append(f"--format={fmt}: status {run.returncode}, said {lines!r}")
        continue
    if pixel_format:
        if ffmpeg_colour(BT709, PROGRESSIVE) not in lines[1]:
            failures.append(f"--format={fmt}: {lines[1]!r} does not say{ffmpeg_colour(BT709, PROGRESSIVE)}")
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
        said = caps_fields(caps.stdout.decode(), "capssetter0")
        if parse.returncode != 0 or parse.stdout != run.stdout or said.get("format") != gst_format or \
                said.get("colorimetry") != "bt709" or said.get("chroma-site") != "mpeg2":
            failures.append(f"--format={fmt}: {lines[2]} does not pass {gst_format} frames on as bt709, mpeg2: "
                            f"{said}\n{parse.stderr.decode()}")

# --rate is the rate both commands read.
stream = p6_stream(WIDTH, HEIGHT)
run = subprocess.run(program + ["--describe", "--rate=30000/1001", "--format=yuv422p"], input=stream,
                     capture_output=True, timeout=120)
lines = run.stderr.decode().splitlines()
if run.returncode != 0 or len(lines) != 3 or not lines[0].endswith("the commands below read 30000/1001 frames a second"):
    failures.append(f"--rate=30000/1001: status {run.returncode}, said {lines!r}")
else:
    probed = subprocess.run(shlex.split(lines[1]) + ["-nostdin", "-f", "null", "-"], input=run.stdout,
                            capture_output=True, timeout=120)
    if probed.returncode != 0 or "29.97 fps" not in probed.stderr.decode():
        failures.append(f"--rate=30000/1001: {lines[1]} reads no 29.97 fps:\n{probed.stderr.decode()}")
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
print(f"{len(CASES)} formats (y4m among them) x 6 colours, interlaced or not: the described ffmpeg and GStreamer "
      f"commands read the output back; {len(ENCODED)} y4m streams through the x264, x265 and ffmpeg lines keep "
      f"every tag, 4:2:2, the depth and the fields")
