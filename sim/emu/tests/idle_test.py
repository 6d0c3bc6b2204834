#!/usr/bin/env python3
"""vantix-emu skips the alike passes of the firmware's busy-wait loops (MS, DS,
the start-up delays, the transmitter and flash waits) up to the next event.
Each input below runs on the real image with the skipping and with --spin
(every pass run); the console output and the --stats line (instructions,
cycles, stack depth) must be the same byte for byte. Exit status 77 when the
image has not been built. Last line: "N passed, N failed"."""

import os
import subprocess
import sys

CASES = [  # (what, console input, extra arguments)
    ("start-up delays", b"", []),
    ("MS and DS", b"30 MS 1 . 2 DS 2 .\r", []),
    ("Ctrl-C ends a long MS", b"60000 MS 3 .\r\x03", []),
    ("TIX runs on during MS", b"3 TIX 150 MS TIME .\r", []),
    ("output at the line rate", b"OPS ?\r", []),
    ("a program waiting under background control, typed to",
     b": WT 200 MS 5 . ;\n\x1e\\x02\nWT\n\x1f1 .\\r\n", ["--paced"]),
    ("SAVE: flash busy and the settle wait", b": Q 7 ;\r1 SAVE\rY", ["--flash", None]),
    ("paced lines", b"25 MS 4 .\n\x1e\\x03\n9 .\n", ["--paced"]),
]


def run(emu, image, data, args):
    p = subprocess.run([emu, "--stats", *args, image], input=data, capture_output=True, timeout=120)
    lines = p.stderr.decode("latin-1").strip().splitlines()
    return p.returncode, p.stdout, lines[-1] if lines else ""


def main():
    if len(sys.argv) != 3:
        print("usage: idle_test.py VANTIX_EMU IMAGE", file=sys.stderr)
        return 2
    emu, image = sys.argv[1], sys.argv[2]
    if not os.path.isfile(image):
        print(f"no image {image}: build the firmware first (make chip)")
        return 77
    passed = failed = 0
    for what, data, extra in CASES:
        results = []
        for spin in ([], ["--spin"]):
            args = list(extra)
            if None in args:  # a fresh store file per run
                path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"vx_idle_{os.getpid()}.bin")
                if os.path.exists(path):
                    os.remove(path)
                args[args.index(None)] = path
            results.append(run(emu, image, data, spin + args))
        skipped, spun = results
        if skipped == spun and skipped[0] == 0 and "cycles" in skipped[2]:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {what}:\n  skipping: {skipped!r}\n  --spin:   {spun!r}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
