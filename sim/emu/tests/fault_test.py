#!/usr/bin/env python3
"""vantix-emu's fault reports: the test image (fault_image.cpp) is told by its
first console byte which fault to commit; each must end the run with status 3
and its message on stderr, and the clean cases with status 0 and their output.
Last line: "N passed, N failed"."""

import subprocess
import sys

CASES = [  # input, status, text expected (stdout for status 0, stderr otherwise)
    ("b", 0, "stepped over done"),
    ("t", 0, "3 ticks done"),
    ("w", 0, "awake tick done"),
    ("p", 0, "awake tick done"),
    # One pass of: subs/bne; a literal load; a B to the next instruction; a
    # table in flash; a load from SRAM (the flash wait state rule).
    ("c", 0, "pass cycles 5 8 9 8 7 done"),
    ("d", 0, "divisions agree done"),
    ("q", 0, "random divisions agree done"),
    ("u", 3, "HardFault: unaligned access at PC"),
    ("m", 3, "read of 32 bits at 0xA0000000 (no memory or peripheral there)"),
    ("h", 3, "bus fault: read of 32 bits at 0x40000800"),
    ("f", 3, "at 0x08000100"),
    ("e", 3, "0x08000000"),
    ("s", 3, "stack overflow: SP"),
    ("i", 3, "HardFault: undefined instruction"),
    ("n", 3, "IRQ 16 taken, but the firmware has no handler for it"),
    ("rx", 3, "interrupt storm: IRQ 28"),
]

def run(emu, image, data):
    args = [emu, image]
    p = subprocess.run(args, input=data, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def main():
    if len(sys.argv) != 3:
        print("usage: fault_test.py VANTIX_EMU TEST_IMAGE", file=sys.stderr)
        return 2
    emu, image = sys.argv[1], sys.argv[2]
    passed = failed = 0

    def expect(what, status, out, err, want_status, want_text):
        nonlocal passed, failed
        text = out if want_status == 0 else err
        lines = err.strip().splitlines()
        one_line = want_status == 0 or len(lines) == 1
        if status == want_status and want_text in text and one_line:
            passed += 1
            return
        failed += 1
        print(f"FAIL {what}: status {status} (want {want_status}), want {want_text!r}")
        print(f"  stdout: {out[-300:]!r}\n  stderr: {err[-500:]!r}")

    for data, want_status, want_text in CASES:
        status, out, err = run(emu, image, data.encode())
        expect(f"case {data!r}", status, out, err, want_status, want_text)

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
