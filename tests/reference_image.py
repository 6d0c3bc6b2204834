#!/usr/bin/env python3
"""Holds the chip's fetch loop and hot handlers in assembly
(board/chip/fetch_loop.S) to their C++ references: the same sessions run on
vantix-emu with the real image and with the image built on the references
(vantix_ref.elf), and their output must be the same to the byte.

    python3 tests/reference_image.py --emu build/host/vantix-emu \\
        --image build/chip/vantix.elf --reference build/chip/vantix_ref.elf

The sessions: every transcript's runs (tests/transcripts), and sessions made
here for what the transcripts pin down only in part: MOD and / over the edges
of their operands, every handler of the assembly at the stack's ends with
the stacks' memory shown after it (MEM), the return stack's ends, and the
C++ stack ops that the assembly calls with its registers kept."""

import argparse
import concurrent.futures
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_transcripts  # noqa: E402  (collect, parse, command_line)

# Dividends and divisors: signs, the fraction's fold at 2^28, the steps'
# bounds (quotients of 4, 16 and 256), powers of two, the extremes.
EDGES = [0, 1, -1, 2, 3, 7, 10, 15, -15, 16, 17, -16, 63, 64, 255, 256, 4095, 4096, 99999,
         (1 << 27), (1 << 28) - 1, 1 << 28, (1 << 28) + 255, 300000007, 1 << 30, 2147483647,
         -2147483647, -2147483648, -300000007, 123456789]

# The ops of the assembly, in words of their own, with operands for each.
STACK_OPS = ["DROP", "DUP", "SWAP", "OVER", "+", "-", "*", "==", "!=", "<", ">", ">=", "<=",
             "U<", "0=", "1+", "1-", "NOT", "ABS", "+/-", "AND", "OR", "XOR", "/", "MOD",
             "ARRAY", "I", "7", "123456789", "IF 5 THEN", "DO 1 UNTIL", "2 DO 1- DUP 0= UNTIL",
             "DO 0 WHILE 6 AGAIN", "0 CASE 8 ELSE 9 THEN"]


def stack_session():
    """Each op at each depth from the empty stack to the full one, and the
    stacks' memory after the run."""
    lines = []
    for k, op in enumerate(STACK_OPS):
        lines.append(f": W{k} {op} ;")
    lines.append("HX")
    for depth in list(range(0, 6)) + list(range(20, 30)):
        values = " ".join(str(1 + 3 * i) for i in range(depth))
        for k in range(len(STACK_OPS)):
            lines += [f"FS {values} W{k} .S", "0 MEM"]
    # ARRAY's indices: reads, writes, and either side of the table.
    for index in (0, 1, 200, 201, -1, -200, -201):
        for depth in range(0, 4):
            values = " ".join(str(5 + i) for i in range(depth))
            lines += [f"FS {values} {index} W{STACK_OPS.index('ARRAY')} .S", "0 MEM"]
    return lines


# The C++ handlers of the data stack's own ops, which the loop calls with
# gfIP, gfRP and the nest level left in registers (vx_warm).
WARM_OPS = ["ROT", "PICK", "ROLL", "INJECT", "SHIFT", "BSET", "BCLR", "BTST", "*/", "/MOD", "ERROR"]


def warm_session():
    """Each of them inside a call inside a loop, at the stack's ends and with
    operands they refuse, and both stacks' memory after it."""
    lines = []
    for k, op in enumerate(WARM_OPS):
        lines += [f": X{k} {op} ;", f": Y{k} 1 2 1 FOR 9 3 X{k} I LOOP ;"]
    lines.append("HX")
    for depth in (0, 1, 3, 24, 27):
        values = " ".join(str(2 + i % 7) for i in range(depth))
        for k in range(len(WARM_OPS)):
            lines += [f"FS {values} Y{k} .S", "0 MEM", "70 MEM"]
    return lines


def division_session():
    lines = [": M MOD . ;", ": Q / . ;"]
    for a in EDGES:
        for b in EDGES:
            lines.append(f"{a} {b} M {a} {b} Q")
    return lines


def return_session():
    """Calls down to the return stack's top, loops in loops, I without a
    frame, the loop ops' ways out, and the stacks after each."""
    lines = [": D0 I . ;"]
    lines += [f": D{k} D{k - 1} ;" for k in range(1, 30)]
    lines += [f"D{k} 112 MEM" for k in (1, 25, 26, 27, 28, 29)]
    lines += [": F2 1 3 1 FOR 1 2 1 FOR I . LOOP I . LOOP ;", "F2 112 MEM",
              ": F7 1 2 1 FOR 1 2 1 FOR 1 2 1 FOR 1 2 1 FOR 1 2 1 FOR 1 2 1 FOR 1 2 1 FOR I . "
              "LOOP LOOP LOOP LOOP LOOP LOOP LOOP ;", "F7 112 MEM",
              ": BK 0 DO 1+ DUP 4 == IF BREAK THEN AGAIN ;", "FS 0 BK .S 112 MEM",
              ": CT 0 1 9 1 FOR I 2 MOD IF CONTI THEN I + LOOP ;", "CT . 112 MEM",
              ": RW 9 1 -1 FOR I 5 == IF RETURN THEN I . LOOP ;", "RW 112 MEM",
              ": R1 RP-1 ; : R4 RP-4 ;", "R1 R4 112 MEM",
              ": LP 1 1000 7 FOR LOOP ;", "LP ?"]
    return lines


def run(emu, image, seed, runs):
    """The output of each run, in order, on a store of its own."""
    outputs = []
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        if seed:
            shutil.copyfile(seed, flash)
        for r in runs:
            args, data = run_transcripts.command_line([emu, image], r, flash)
            p = subprocess.run(args, input=data, capture_output=True, timeout=120)
            outputs.append(p.stdout)
    return outputs


def made_run(lines):
    """A run of typed lines, as a transcript's would be."""
    text = "".join(f"> {line}\n" for line in lines)
    with tempfile.NamedTemporaryFile("w", suffix=".vt", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        runs, _ = run_transcripts.parse(path)
    finally:
        os.unlink(path)
    return runs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--emu", required=True, help="the vantix-emu binary")
    ap.add_argument("--image", required=True, help="the firmware image (vantix.elf)")
    ap.add_argument("--reference", required=True, help="the image on the C++ references")
    ap.add_argument("--transcripts", default=os.path.join(HERE, "transcripts"))
    opts = ap.parse_args()

    sessions = []
    for path in run_transcripts.collect([opts.transcripts]):
        runs, seed = run_transcripts.parse(path)
        sessions.append((os.path.relpath(path, HERE), seed, runs))
    for name, lines in (("stack ends", stack_session()), ("divisions", division_session()),
                        ("return stack", return_session()), ("stack ops in C++", warm_session())):
        sessions.append((name, None, made_run(lines)))

    def compare(session):
        name, seed, runs = session
        real = run(opts.emu, opts.image, seed, runs)
        ref = run(opts.emu, opts.reference, seed, runs)
        for k, (a, b) in enumerate(zip(real, ref)):
            if a != b:
                diff = difflib.unified_diff(b.decode("latin-1").split("\r"),
                                            a.decode("latin-1").split("\r"),
                                            "reference", "image", lineterm="", n=1)
                return f"{name}, run {k + 1}:\n" + "\n".join(list(diff)[:20])
        return None

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        problems = [p for p in pool.map(compare, sessions) if p]
    for p in problems:
        print(p)
    print(f"reference image: {len(sessions)} sessions, {len(problems)} differ")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
