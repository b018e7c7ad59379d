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
# pixels one iteration of its loop converts.
OURS = [
    ("scalar: 3-byte RGB to UYVY", "scalar_rgb24_to_uyvy", 2),
    ("scalar: 4-byte BGRA to UYVY", "scalar_bgra_to_uyvy", 2),
    ("scalar: grey to UYVY", "scalar_grey8_to_uyvy", 2),
    ("scalar: 16-bit RGB to UYVY", "scalar_rgb48_to_uyvy", 2),
    ("scalar: 16-bit RGB to v210", "scalar_rgb48_to_v210", 2),
    ("neon: 3-byte RGB to UYVY", "neon_rgb24_to_uyvy", 16),
    ("neon: 4-byte BGRA to UYVY", "neon_bgra_to_uyvy", 16),
    ("neon: grey to UYVY", "neon_grey8_to_uyvy", 16),
    ("neon: 16-bit RGB to UYVY", "neon_rgb48_to_uyvy", 16),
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


def cycles_per_iteration(loop, model):
    source = "\n".join(loop) + "\n"
    run = subprocess.run(["llvm-mca-19", "-mtriple=aarch64", f"-mcpu={model}", f"-iterations={ITERATIONS}",
                          "-all-views=false", "-summary-view"], input=source, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"llvm-mca-19 -mcpu={model} failed:\n{run.stderr}\n{source}")
    total = int(re.search(r"Total Cycles:\s+(\d+)", run.stdout).group(1))
    return total / ITERATIONS


def row(label, per_pixel):
    print(f"{label:42}" + "".join(f"{value:>14.2f}" for value in per_pixel))


ours = functions(sys.argv[1])
# The scalar v210 loop packs a group of words every third pair, in a branch
# the model counts as taken every pair: its figure is somewhat high.
print("Estimated cycles a pixel (llvm-mca-19 core models: an estimate, not a measurement)")
print(f"{'loop':42}" + "".join(f"{model:>14}" for model in MODELS))
for label, symbol, pixels in OURS:
    loop = loop_of(ours, symbol)
    row(label, [cycles_per_iteration(loop, model) / pixels for model in MODELS])

if len(sys.argv) < 3:
    print("libyuv: apt cannot fetch the arm64 package (libyuv0:arm64), so its rows are not estimated;\n"
          "  dpkg --add-architecture arm64 && apt-get update lets it (nothing arm64 is installed)")
    sys.exit(0)
theirs = functions(sys.argv[2])
total = [0.0] * len(MODELS)
for symbol in LIBYUV:
    loop = loop_of(theirs, symbol)
    pixels = counter_step(loop)
    per_pixel = [cycles_per_iteration(loop, model) / pixels for model in MODELS]
    total = [t + p for t, p in zip(total, per_pixel)]
    row(f"libyuv: {symbol} ({pixels} px)", per_pixel)
row("libyuv: RGB24 to UYVY, the four rows", total)
print("libyuv's four rows also pass each pixel through ARGB and planar buffers in memory, which the model\n"
      "leaves out: the memory traffic favours our one row, and the ratios above do not count it.")
