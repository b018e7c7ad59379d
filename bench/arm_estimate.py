#!/usr/bin/python3
"""Cycles a pixel of aarch64 row loops, estimated by llvm-mca's core models.

Usage: arm_estimate.py OBJECT [LIBYUV]   (run by bench/arm_estimate.sh)

For each loop it takes the function's body from llvm-objdump (following a
function that only calls or jumps to another), keeps the instructions from
the target of its last backward conditional branch to that branch, and
hands them to llvm-mca as one iteration (a span with a call or a return in
it is not a loop but blocks laid out around one, and is passed over). Cycles an iteration over the
pixels it handles give cycles a pixel. The model knows the core's pipes and
latencies; it leaves out caches and memory, branch prediction, and any
code a loop reaches outside its body (a scalar loop's calls, a rarely
taken branch: all of the body is counted as if it ran every time).
"""
import re
import subprocess
import sys

MODELS = ["neoverse-n1", "neoverse-v2", "cortex-a55"]
ITERATIONS = 200

# Ours: the symbol in the object built from bench/arm_loops.cc, and the
# pixels one iteration of its loop converts (the NEON colour loops run two
# steps of 16 an iteration, grey one, v210 three).
OURS = [
    ("scalar: 3-byte RGB to UYVY", "scalar_rgb24_to_uyvy", 2),
    ("scalar: 4-byte BGRA to UYVY", "scalar_bgra_to_uyvy", 2),
    ("scalar: grey to UYVY", "scalar_grey8_to_uyvy", 2),
    ("scalar: 16-bit RGB to UYVY", "scalar_rgb48_to_uyvy", 2),
    ("scalar: 16-bit RGB to v210", "scalar_rgb48_to_v210", 2),
    ("neon: 3-byte RGB to UYVY", "neon_rgb24_to_uyvy", 32),
    ("neon: 4-byte BGRA to UYVY", "neon_bgra_to_uyvy", 32),
    ("neon: grey to UYVY", "neon_grey8_to_uyvy", 16),
    ("neon: 16-bit RGB to UYVY", "neon_rgb48_to_uyvy", 32),
    ("neon: 16-bit RGB to v210", "neon_rgb48_to_v210", 48),
]
# libyuv's rows that make UYVY from RGB24 (RGB24ToARGB, ARGBToUYVY's Y and
# U/V rows and I422ToUYVY); each one's pixels an iteration is its counter's
# step, read from the loop.
LIBYUV = ["RGB24ToARGBRow_NEON", "ARGBToYRow_NEON", "ARGBToUVRow_NEON", "I422ToUYVYRow_NEON"]

LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
SYMBOL = re.compile(r"^([0-9a-f]+) <(.+)>:$")


def functions(binary):
    """Every function in the binary: its name, and its (address, mnemonic, operands)."""
    listing = subprocess.run(["llvm-objdump-19", "-d", "--no-show-raw-insn", binary], capture_output=True,
                             text=True, check=True).stdout
    found, current = {}, None
    for line in listing.splitlines():
        symbol = SYMBOL.match(line.strip())
        if symbol:
            current = found.setdefault(symbol.group(2), [])
            continue
        instruction = LINE.match(line)
        if instruction and current is not None:
            address, mnemonic, operands = instruction.groups()
            current.append((int(address, 16), mnemonic, operands.split("//")[0].strip()))
    return found


def branch_target(operands):
    """The address a direct branch goes to, from objdump's '0x6b0 <name+0x40>'."""
    match = re.search(r"0x([0-9a-f]+)\s*<", operands)
    return int(match.group(1), 16) if match else None


CONDITIONAL = re.compile(r"^(b\.\w+|cbn?z|tbn?z)$")


def loop_of(all_functions, name, depth=0):
    """The instructions of `name`'s loop, the closing branch retargeted to a label."""
    body = all_functions[name]
    loops = []
    for address, mnemonic, operands in body:
        target = branch_target(operands)
        if CONDITIONAL.match(mnemonic) and target is not None and body[0][0] <= target < address:
            # A span that calls or returns holds more than a loop: blocks
            # the compiler laid out around it.
            inside = [m for a, m, _ in body if target <= a <= address]
            if not any(m in ("bl", "blr", "ret") for m in inside):
                loops.append((address - target, target, address))
    if not loops:
        # A function that hands its row to another (a tail call, or a
        # wrapper's call): the loop is in the first callee that has one.
        for _, mnemonic, operands in body:
            callee = re.search(r"<([^+>@]+)(@plt)?>", operands)
            if mnemonic in ("b", "bl") and callee and callee.group(1) in all_functions and depth < 3:
                loop = loop_of(all_functions, callee.group(1), depth + 1)
                if loop:
                    return loop
        if depth > 0:
            return None
        sys.exit(f"no loop in {name}")
    _, start, end = max(loops)
    text = ["loop:"]
    for address, mnemonic, operands in body:
        if start <= address <= end:
            # llvm-mca follows no branch: any target will do, and the label
            # is one it can parse.
            text.append(f"    {mnemonic} " + re.sub(r"0x[0-9a-f]+\s*<[^>]*>", "loop", operands))
    return text


def counter_step(loop):
    """Pixels an iteration of a libyuv loop: its 'subs wN, wN, #step'."""
    for line in loop:
        match = re.match(r"\s*subs\s+w(\d+),\s*w\1,\s*#(0x[0-9a-f]+|\d+)", line)
        if match:
            return int(match.group(2), 0)
    sys.exit("no width counter in:\n" + "\n".join(loop))


def run_model(loop, model, *views):
    source = "\n".join(loop) + "\n"
    run = subprocess.run(["llvm-mca-19", "-mtriple=aarch64", f"-mcpu={model}", f"-iterations={ITERATIONS}",
                          "-all-views=false", "-summary-view", *views], input=source, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"llvm-mca-19 -mcpu={model} failed:\n{run.stderr}\n{source}")
    return run.stdout


def cycles_per_iteration(loop, model):
    total = int(re.search(r"Total Cycles:\s+(\d+)", run_model(loop, model)).group(1))
    return total / ITERATIONS


def busiest_units(loop, model):
    """The model's own account of a loop's bottleneck: its two busiest units
    and their cycles an iteration, from the resource pressure view."""
    report = run_model(loop, model, "-resource-pressure")
    names = dict(re.findall(r"^\[([\d.]+)\]\s+-\s+(\S+)$", report, re.M))
    header, values = re.search(r"Resource pressure per iteration:\n(.*)\n(.*)\n", report).groups()
    pressure = {}
    for key, value in zip(re.findall(r"\[([\d.]+)\]", header), values.split()):
        if value != "-":
            unit = names[key]
            pressure[unit] = pressure.get(unit, 0.0) + float(value) / (2 if "." in key else 1)
    top = sorted(pressure.items(), key=lambda item: -item[1])[:2]
    return ", ".join(f"{unit} {busy:.1f}" for unit, busy in top)


def row(label, per_pixel, digits=2):
    print(f"{label:42}" + "".join(f"{value:>14.{digits}f}" for value in per_pixel))


ours = functions(sys.argv[1])
# The scalar v210 loop packs a group of words every third pair, in a branch
# the model counts as taken every pair: its figure is somewhat high.
print("Estimated cycles a pixel (llvm-mca-19 core models: an estimate, not a measurement)")
print(f"{'loop':42}" + "".join(f"{model:>14}" for model in MODELS))
estimates, loops = {}, {}
for label, symbol, pixels in OURS:
    loops[label] = (loop_of(ours, symbol), pixels)
    estimates[label] = [cycles_per_iteration(loops[label][0], model) / pixels for model in MODELS]
    row(label, estimates[label])

libyuv_total = None
if len(sys.argv) < 3:
    print("libyuv: apt cannot fetch the arm64 package (libyuv0:arm64), so its rows are not estimated;\n"
          "  dpkg --add-architecture arm64 && apt-get update lets it (nothing arm64 is installed)")
else:
    theirs = functions(sys.argv[2])
    libyuv_total = [0.0] * len(MODELS)
    for symbol in LIBYUV:
        loop = loop_of(theirs, symbol)
        pixels = counter_step(loop)
        per_pixel = [cycles_per_iteration(loop, model) / pixels for model in MODELS]
        libyuv_total = [t + p for t, p in zip(libyuv_total, per_pixel)]
        row(f"libyuv: {symbol} ({pixels} px)", per_pixel)
    row("libyuv: RGB24 to UYVY, the four rows", libyuv_total)
    print("libyuv's four rows also pass each pixel through ARGB and planar buffers in memory, which the model\n"
          "leaves out: the memory traffic favours our one row, and the ratios below do not count it.")

print("\nRatios of the estimates")
for label in estimates:
    if label.startswith("neon: "):
        scalar = estimates["scalar: " + label[len("neon: "):]]
        row(f"scalar over {label}", [s / n for s, n in zip(scalar, estimates[label])])
rgb24 = estimates["neon: 3-byte RGB to UYVY"]
row("16-bit RGB to v210 over 3-byte RGB to UYVY", [v / r for v, r in zip(estimates["neon: 16-bit RGB to v210"], rgb24)])
if libyuv_total:
    row("3-byte RGB to UYVY over libyuv's four rows", [r / y for r, y in zip(rgb24, libyuv_total)])

# Where the time goes, as the model sees it: for each NEON loop, the units
# it keeps busiest, in cycles an iteration (the iteration's pixels beside).
print("\nThe busiest units of each NEON loop, cycles an iteration (llvm-mca's resource pressure)")
for label, (loop, pixels) in loops.items():
    if label.startswith("neon: "):
        for model in MODELS:
            print(f"  {label} ({pixels} px), {model}: {busiest_units(loop, model)}")
