#!/usr/bin/env python3
"""vantix-emu on the real firmware image. Exit status 77 when the image has
not been built. Last line: "N passed, N failed".

Idle passes: the emulator skips the alike passes of the firmware's busy-wait
loops (MS, DS, the start-up delays, the transmitter and flash waits) up to the
next event. Each input runs with the skipping and with --spin (every pass
run); the console output and the --stats line (instructions, cycles, marks,
stack depth) must be the same byte for byte.

Countdown loops (hal::busyWait: XNOP, the SPI clock) are run up to the next
event in one step, so a long XNOP takes about the real time of an MS wait as
long: at most three times as much (without it, over ten times).

Faults: what the model does not follow (a clock switch) ends the run with
status 3 and a message.

Marks: the firmware marks each T-code instruction it dispatches
(hal::tcodeStep) and the emulator counts the marks it passes, which gives the
benchmarks' instruction counts. Each program's count must be its number of
T-code instructions exactly, the first instruction of each called word (run
by the nesting step) included."""

import os
import re
import subprocess
import sys
import tempfile
import time

IDLE_CASES = [  # (what, console input, more arguments)
    ("start-up delays", b"", []),
    ("MS and DS", b"30 MS 1 . 2 DS 2 .\r", []),
    ("Ctrl-C ends a long MS", b"60000 MS 3 .\r\x03", []),
    ("TIX runs on during MS", b"3 TIX 150 MS TIME .\r", []),
    ("output at the line rate", b"OPS ?\r", []),
    ("a program waiting under background control, typed to",
     b": WT 200 MS 5 . ;\n\x1e\\x02\nWT\n\x1f1 .\\r\n", ["--paced"]),
    ("SAVE: flash busy and the settle wait", b": Q 7 ;\r1 SAVE\rY", ["--flash"]),
    ("paced lines", b"25 MS 4 .\n\x1e\\x03\n9 .\n", ["--paced"]),
    ("XNOP and the SPI clock: countdown loops", b"3000000 XNOP 1 . 0 8 65535 INI-SPI 0 SPI .\r", []),
]

MARK_CASES = [  # (what, paced input lines, T-code instructions run)
    ("no program: definitions only", [": SQ DUP * ;"], 0),
    ("a call", [": SQ DUP * ;", ": T 3 SQ . ;", "T"], 7),  # 3, SQ, DUP, *, ;, ., ;
    ("a FOR loop", [": L 1 10 1 FOR I DROP LOOP ;", "L"], 35),  # 3 + FOR + 10 x 3 + ;
    # Each word starts with a call: the nesting step runs the chain.
    ("a chain of first calls", [": A 1 DROP ;", ": B A ;", ": C B ;", "C"], 7),
    ("a VARCON reference", ["5 VARCON V", ": U V DROP ;", "U"], 3),
]
MARKS = re.compile(r"(\d+) marks in (\d+) cycles")

# What the model does not follow ends the run with status 3 and says why.
FAULT_CASES = [  # (what, console input, text on stderr)
    ("a clock switch", b"0 0x40021004 REGW\r", "clock switch (RCC_CFGR 0x00280000): the core would run at 8 MHz"),
]


def run(emu, image, data, args, tmp):
    """(status, stdout, the --stats line); --flash gets a fresh store file."""
    if "--flash" in args:
        fd, flash = tempfile.mkstemp(dir=tmp, suffix=".bin")
        os.close(fd)
        os.remove(flash)
        args = args[:args.index("--flash") + 1] + [flash] + args[args.index("--flash") + 1:]
    p = subprocess.run([emu, "--stats", *args, image], input=data, capture_output=True, timeout=120)
    lines = p.stderr.decode("latin-1").strip().splitlines()
    return p.returncode, p.stdout, lines[-1] if lines else ""


def idle_failures(emu, image, tmp):
    for what, data, extra in IDLE_CASES:
        skipped = run(emu, image, data, extra, tmp)
        spun = run(emu, image, data, ["--spin"] + extra, tmp)
        if not (skipped == spun and skipped[0] == 0 and MARKS.search(skipped[2])):
            yield f"idle passes, {what}:\n  skipping: {skipped!r}\n  --spin:   {spun!r}"


# An XNOP and an MS wait of about a minute of the chip's time each.
PACE_CASES = [("XNOP", b"288000000 XNOP 1 .\r"), ("MS", b"60000 MS 1 .\r")]


def pace_failures(emu, image, tmp):
    took, problems = {}, []
    for what, data in PACE_CASES:
        start = time.monotonic()
        status, _, stats = run(emu, image, data, [], tmp)
        took[what] = time.monotonic() - start
        if status != 0:
            problems.append(f"{what}: status {status} ({stats!r})")
    if took["XNOP"] > 3 * took["MS"] + 0.2:
        problems.append(f"XNOP took {took['XNOP']:.2f} s of real time, MS as long {took['MS']:.2f} s")
    if problems:
        yield "pace: " + "; ".join(problems)


def fault_failures(emu, image):
    for what, data, text in FAULT_CASES:
        p = subprocess.run([emu, image], input=data, capture_output=True, timeout=60)
        err = p.stderr.decode("latin-1")
        if p.returncode != 3 or text not in err or "48 MHz only" not in err:
            yield f"fault, {what}: status {p.returncode}, stderr {err!r}"


def mark_failures(emu, image, tmp):
    for what, lines, want in MARK_CASES:
        typed = "".join(line + "\n" for line in lines).encode()
        status, _, stats = run(emu, image, typed, ["--paced", "--flash"], tmp)
        m = MARKS.search(stats)
        got = int(m.group(1)) if m else None
        if status != 0 or got != want:
            yield f"marks, {what}: {got} marks, want {want} (status {status}, {stats!r})"


def main():
    if len(sys.argv) != 3:
        print("usage: image_test.py VANTIX_EMU IMAGE", file=sys.stderr)
        return 2
    emu, image = sys.argv[1], sys.argv[2]
    if not os.path.isfile(image):
        print(f"no image {image}: build the firmware first (make chip)")
        return 77
    with tempfile.TemporaryDirectory(prefix="vx-emu-") as tmp:
        failures = (list(idle_failures(emu, image, tmp)) + list(pace_failures(emu, image, tmp)) +
                    list(fault_failures(emu, image)) + list(mark_failures(emu, image, tmp)))
    for f in failures:
        print("FAIL " + f)
    total = len(IDLE_CASES) + 1 + len(FAULT_CASES) + len(MARK_CASES)
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
