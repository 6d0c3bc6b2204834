#!/usr/bin/env python3
"""The benchmarks: programs that stand for real use, each checked for its
answer, run on vantix-emu on the firmware image, and beside each the same
algorithm in C (bench/native.c, -Os) on the same emulated core. Prints one line
per benchmark

    NAME: instructions=N cycles=C cpi=X native_cycles=M ratio=R

(instructions: T-code instructions executed; cycles: Cortex-M0 cycles from the
first to the last of them, with the flash's one wait state as vantix-emu models
it (the README); cpi: cycles per T-code instruction; ratio: cycles
against the native program), then the image size by room, the C stack's
high-water mark over the transcript suite and the emulator's speed. Exit
status 1 when an answer is wrong."""

import argparse
import bisect
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import run_transcripts  # noqa: E402  (parse, command_line, collect)

FIRMWARE_ROOMS = ("core", "compiler", "words", "debug", "store", "board")
FLASH_BASE = 0x08000000
FLASH_BUDGET = 0x6400
GOAL = 19 * 1024
STATS = re.compile(r"(\d+) marks in (\d+) cycles")
STACK = re.compile(r"C stack (\d+) of (\d+) bytes")
CYCLES = re.compile(r" (\d+) cycles \(")


def wrap(v):
    """A cell: 32-bit two's complement."""
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def dot(v):
    """What `.` prints for a value outside the address range it shows in hex."""
    assert not 0x20000000 <= (v & 0xFFFFFFFF) <= 0x50060BFF
    return f"{wrap(v)} "


def collatz(n):
    steps = 0
    while True:
        n = 3 * n + 1 if n % 2 else n // 2
        steps += 1
        if n == 1:
            return steps


def state_machine(n):
    acc = 0
    while True:
        acc = [acc + 1, acc + 3, acc * 2, acc - 1][n % 4] & 0xFFFFFFFF
        n -= 1
        if n == 0:
            return acc


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, (a + b) & 0xFFFFFFFF
    return a


def primes_to(n):
    return sum(1 for k in range(2, n + 1) if all(k % d for d in range(2, k)))


class Bench:
    """One benchmark: the T-code program (definition lines, then the line
    that runs it), the output expected from that run, the native program's
    selector (bench/native.c)."""

    def __init__(self, name, native, lines, run, expected):
        self.name, self.native, self.lines, self.run, self.expected = name, native, lines, run, expected


BENCHES = [
    Bench("for_arith", "a", [": FA 0 1 20000 1 FOR I DUP * 7 MOD + LOOP ;"], "FA .",
          dot(sum(i * i % 7 for i in range(1, 20001)))),
    Bench("until_if", "b", [
        ": CZ 0 SWAP DO DUP 2 MOD IF 3 * 1+ ELSE 2 / THEN",
        "SWAP 1+ SWAP DUP 1 == UNTIL DROP ;",
        ": CZS 0 2 300 1 FOR I CZ + LOOP ;"], "CZS .",
          dot(sum(collatz(i) for i in range(2, 301)))),
    Bench("until_case", "c", [
        ": SM 0 SWAP DO DUP 4 MOD",
        "0 CASE DROP SWAP 1+ SWAP ELSE 1 CASE DROP SWAP 3 + SWAP",
        "ELSE 2 CASE DROP SWAP 2 * SWAP ELSE DROP SWAP 1- SWAP",
        "THEN THEN THEN 1- DUP 0= UNTIL DROP ;"], "5000 SM .",
          dot(state_machine(5000))),
    Bench("nested_calls", "d", [": C3 1+ ;", ": C2 C3 C3 ;", ": C1 C2 C2 ;",
                                ": NC 0 1 5000 1 FOR C1 LOOP ;"], "NC .", dot(20000)),
    Bench("gcd", "e", [": GCD DO SWAP OVER MOD DUP 0= UNTIL DROP ;",
                       ": GS 0 1 2000 1 FOR 100000 I GCD + LOOP ;"], "GS .",
          dot(sum(gcd(100000, i) for i in range(1, 2001)))),
    Bench("fib_recursive", "f", [": FIB DUP 2 < IF ELSE DUP 1- FIB SWAP 2 - FIB + THEN ;"],
          "18 FIB .", dot(fib(18))),
    Bench("fib_iterative", "g", [": FIBI 0 1 1 19990 1 FOR SWAP OVER + LOOP DROP ;"], "FIBI .",
          dot(fib(19990))),
    Bench("sieve", "h", [
        ": SIEVE 1 200 1 FOR 1 I +/- ARRAY LOOP 2 14 1 FOR I ARRAY IF",
        "I DUP * 201 I - I FOR 0 I +/- ARRAY LOOP THEN LOOP",
        "0 2 200 1 FOR I ARRAY + LOOP ;",
        ": SV 0 1 20 1 FOR SIEVE + LOOP ;"], "SV .", dot(20 * primes_to(200))),
    Bench("number_output", "i", [": NO 1 200 1 FOR I 37 * . LOOP ;"], "NO",
          "".join(dot(i * 37) for i in range(1, 201))),
    Bench("string_output", "j", [': SO 1 100 1 FOR ." abc" LOOP ;'], "SO", "abc" * 100),
    # for_arith again, with background control on and nothing typed.
    Bench("for_arith_backop", "a", ["BACKOP", ": FA 0 1 20000 1 FOR I DUP * 7 MOD + LOOP ;"], "FA .",
          dot(sum(i * i % 7 for i in range(1, 20001)))),
]
# A call and its return: a loop that calls an empty word, less the same loop
# without the call, per call (the native pair: an empty C function).
CALLS = 10000
CALL = Bench("calls", "k", [": E ;", f": CL 1 {CALLS} 1 FOR E LOOP ;"], "CL", "")
PLAIN = Bench("plain", "l", [f": PL 1 {CALLS} 1 FOR LOOP ;"], "PL", "")


class Failure(Exception):
    pass


def emulate(emu, image, data, paced, tmp):
    """Runs the image with --stats on `data`; returns (stdout, stderr's last line)."""
    fd, flash = tempfile.mkstemp(dir=tmp, suffix=".bin")
    os.close(fd)
    os.remove(flash)
    args = [emu, "--stats", "--flash", flash] + (["--paced"] if paced else []) + [image]
    p = subprocess.run(args, input=data, capture_output=True, timeout=600)
    err = p.stderr.decode("latin-1").strip().splitlines()
    if p.returncode != 0:
        raise Failure(f"{' '.join(args)}: exit status {p.returncode}: {err[-1] if err else ''}")
    return p.stdout.decode("latin-1"), err[-1] if err else ""


def marks(stats, what):
    m = STATS.search(stats)
    if not m:
        raise Failure(f"{what}: no marks in {stats!r}")
    return int(m.group(1)), int(m.group(2))


def measure(bench, opts, tmp):
    """(T-code instructions, their cycles, native cycles) of one benchmark."""
    typed = "".join(line + "\n" for line in bench.lines + [bench.run]).encode()
    out, stats = emulate(opts.emu, opts.image, typed, True, tmp)
    want = f"{bench.run}\r{bench.expected} ok\r"
    if not out.endswith(want):
        raise Failure(f"{bench.name}: the T-code program printed {out[-120:]!r}, want {want[-120:]!r}")
    insns, cycles = marks(stats, bench.name)
    out, stats = emulate(opts.emu, opts.native, bench.native.encode(), False, tmp)
    if out != bench.expected:
        raise Failure(f"{bench.name}: the native program printed {out[-120:]!r}, "
                      f"want {bench.expected[-120:]!r}")
    _, native = marks(stats, bench.name + " (native)")
    return insns, cycles, native


def line(name, insns, cycles, native):
    def number(v):
        return f"{v:.0f}" if float(v).is_integer() else f"{v:.1f}"

    cpi = cycles / insns if insns else 0.0
    ratio = cycles / native if native else 0.0
    return (f"{name}: instructions={number(insns)} cycles={number(cycles)} cpi={cpi:.1f} "
            f"native_cycles={number(native)} ratio={ratio:.1f}")


def rooms(image):
    """Bytes of flash per room: code by the line table (inlined code counts
    where it was written), data objects by their definitions, the rest
    (string literals, alignment) as 'other'."""
    tools = {t: shutil.which("arm-none-eabi-" + t) for t in ("objdump", "nm", "size")}
    if not all(tools.values()):
        raise Failure("the size by room needs arm-none-eabi-objdump, -nm and -size")
    src = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

    # The assembler names its own sources relative to the build directory:
    # such a name is the firmware source it ends, if exactly one does.
    firmware = [os.path.join(root, n) for top in FIRMWARE_ROOMS
                for root, _, names in os.walk(os.path.join(src, top)) for n in names]

    def room(path):
        if not os.path.isabs(path):
            ends = [f for f in firmware if f.endswith(os.sep + os.path.normpath(path))]
            if len(ends) != 1:
                return "C library"
            path = ends[0]
        path = os.path.realpath(path)
        if not path.startswith(src + os.sep):
            return "C library"
        rel = os.path.relpath(path, src)
        return "board/chip" if rel.startswith(os.path.join("board", "chip")) else rel.split(os.sep)[0]

    def tool(name, *args):
        return subprocess.run([tools[name], *args, image], capture_output=True, text=True,
                              check=True).stdout

    text, data = (int(v) for v in tool("size").splitlines()[1].split()[:2])
    used = text + data
    sizes = {}
    entries = []  # (address, room), or (address, None) where a sequence ends
    current = None
    for row in tool("objdump", "--dwarf=decodedline").splitlines():
        cols = row.split()
        if len(cols) == 1 and row.endswith(":"):
            current = None if row.startswith("<") else room(row[:-1])
        elif current and len(cols) >= 3 and cols[2].startswith("0x"):
            entries.append((int(cols[2], 16), None if cols[1] == "-" else current))
    covered = []
    for (addr, where), (nxt, _) in zip(entries, entries[1:]):
        if where and FLASH_BASE <= addr < nxt <= FLASH_BASE + FLASH_BUDGET:
            sizes[where] = sizes.get(where, 0) + nxt - addr
            covered.append((addr, nxt))
    covered.sort()
    starts = [a for a, _ in covered]

    def in_code(addr):
        i = bisect.bisect_right(starts, addr) - 1
        return i >= 0 and addr < covered[i][1]

    # Tables and other named objects that the line table does not cover (in
    # flash, or initialised data): the room of the source line that defines
    # them, as link-time optimisation leaves them no file of their own.
    sources = []
    for top in FIRMWARE_ROOMS:
        for root, _, names in os.walk(os.path.join(src, top)):
            for n in names:
                if n.endswith(".cpp"):
                    with open(os.path.join(root, n), encoding="utf-8") as f:
                        sources.append((room(os.path.join(root, n)), f.read()))
    for row in tool("nm", "-S", "-C", "--defined-only").splitlines():
        cols = row.split(None, 3)
        if len(cols) < 4:
            continue
        addr, size = int(cols[0], 16), int(cols[1], 16)
        if not ((FLASH_BASE <= addr < FLASH_BASE + FLASH_BUDGET and not in_code(addr)) or
                cols[2] in "dD"):
            continue
        name = re.escape(cols[3].split("::")[-1])
        define = re.compile(rf"^(?!extern)[A-Za-z_].*\b{name}(\[[^\]]*\])*\s*(=|{{|;)", re.M)
        where = [r for r, text in sources if define.search(text)]
        if len(where) == 1:
            sizes[where[0]] = sizes.get(where[0], 0) + size
    sizes["other"] = used - sum(sizes.values())
    return used, sizes


def stack_high_water(opts, tmp):
    """The deepest C stack of any transcript run on vantix-emu."""
    files = run_transcripts.collect([opts.transcripts])

    def one(path):
        runs, seed = run_transcripts.parse(path)
        flash = os.path.join(tempfile.mkdtemp(dir=tmp), "flash.bin")
        if seed:
            shutil.copyfile(seed, flash)
        deepest = (0, 0)
        for run in runs:
            args, data = run_transcripts.command_line([opts.emu, opts.image], run, flash, ["--stats"])
            p = subprocess.run(args, input=data, capture_output=True, timeout=120)
            m = STACK.search(p.stderr.decode("latin-1"))
            if m:
                deepest = max(deepest, (int(m.group(1)), int(m.group(2))))
        return deepest, len(runs)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(one, files))
    deepest = max(r[0] for r in results)
    return deepest, sum(r[1] for r in results)


def emulator_speed(opts, tmp):
    """Virtual seconds per real second: a compute loop, and an MS wait."""
    def rate(text):
        start = time.monotonic()
        _, stats = emulate(opts.emu, opts.image, text.encode(), False, tmp)
        real = time.monotonic() - start
        return int(CYCLES.search(stats).group(1)) / 48e6 / real

    compute = rate(": L 1 SWAP 1 FOR I 3 * 7 MOD DROP LOOP ;\r100000 L\r")
    idle = rate("20000 MS\r")
    return compute, idle


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--emu", required=True, help="the vantix-emu binary")
    ap.add_argument("--image", required=True, help="the firmware image (vantix.elf)")
    ap.add_argument("--native", required=True, help="the native benchmark image (bench_native.elf)")
    ap.add_argument("--transcripts", required=True, help="the transcript directory")
    opts = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="vx-bench-") as tmp:
        print("cycles of the emulated Cortex-M0 with one flash wait state (FLASH_ACR 0x11): one more "
              "for each fetch that does not follow on and each data read from the flash")
        try:
            with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                done = list(pool.map(lambda b: measure(b, opts, tmp), BENCHES + [CALL, PLAIN]))
            for bench, (insns, cycles, native) in zip(BENCHES, done):
                print(line(bench.name, insns, cycles, native), flush=True)
            (ci, cc, cn), (pi, pc, pn) = done[-2:]
            print(line("call_return", (ci - pi) / CALLS, (cc - pc) / CALLS, (cn - pn) / CALLS))

            used, sizes = rooms(opts.image)
            print(f"image: {used} bytes of flash (goal {GOAL} with every word built; "
                  f"the program pages hold {FLASH_BUDGET})")
            for where in sorted(sizes, key=lambda w: -sizes[w]):
                print(f"  {where}: {sizes[where]}")
            (deep, region), runs = stack_high_water(opts, tmp)
            print(f"C stack: {deep} of {region} bytes at most over the transcript suite ({runs} runs)")
            compute, idle = emulator_speed(opts, tmp)
            print(f"emulator: compute {compute:.2f}, MS wait {idle:.1f} virtual seconds per real second")
        except Failure as e:
            print(f"FAIL {e}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
