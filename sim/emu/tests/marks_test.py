#!/usr/bin/env python3
"""The firmware marks each T-code instruction it dispatches (hal::tcodeStep),
and vantix-emu counts the marks it passes: the benchmarks' instruction counts.
Each program below runs on the real image; the count must be its number of
T-code instructions exactly, the first instruction of each called word (run
by the nesting step) included. Exit status 77 when the image has not been
built. Last line: "N passed, N failed"."""

import os
import re
import subprocess
import sys
import tempfile

CASES = [  # (what, paced input lines, T-code instructions run)
    ("no program: definitions only", [": SQ DUP * ;"], 0),
    ("a call", [": SQ DUP * ;", ": T 3 SQ . ;", "T"], 7),  # 3, SQ, DUP, *, ;, ., ;
    ("a FOR loop", [": L 1 10 1 FOR I DROP LOOP ;", "L"], 35),  # 3 + FOR + 10 x 3 + ;
    # Each word starts with a call: the nesting step runs the chain.
    ("a chain of first calls", [": A 1 DROP ;", ": B A ;", ": C B ;", "C"], 7),
    ("a VARCON reference", ["5 VARCON V", ": U V DROP ;", "U"], 3),
]
STATS = re.compile(r"(\d+) marks in (\d+) cycles")


def main():
    if len(sys.argv) != 3:
        print("usage: marks_test.py VANTIX_EMU IMAGE", file=sys.stderr)
        return 2
    emu, image = sys.argv[1], sys.argv[2]
    if not os.path.isfile(image):
        print(f"no image {image}: build the firmware first (make chip)")
        return 77
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="vx-marks-") as tmp:
        for what, lines, want in CASES:
            flash = os.path.join(tmp, f"{passed + failed}.bin")
            p = subprocess.run([emu, "--paced", "--stats", "--flash", flash, image],
                               input="".join(l + "\n" for l in lines).encode(),
                               capture_output=True, timeout=60)
            m = STATS.search(p.stderr.decode("latin-1"))
            got = int(m.group(1)) if m else None
            if p.returncode == 0 and got == want:
                passed += 1
            else:
                failed += 1
                print(f"FAIL {what}: {got} marks, want {want} (status {p.returncode})")
                print(f"  stderr: {p.stderr.decode('latin-1')[-300:]!r}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
