"""Floods of 10,000 bytes typed while a program spins, in the fetch loop and in
the wait of MS, on vantix and (with --emu and --image) on the firmware image in
vantix-emu. With background control off the bytes wait in the receive ring,
which keeps the first 511 and drops the rest; Ctrl-B then makes them a
Back-Ctrl line. With it on, the bytes are taken as they come, in lines far
longer than the 16 characters a line keeps, and every line is evaluated.
Either way ESC ends the program, and the prompt that follows answers as usual."""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_transcripts as rt  # noqa: E402

FLOOD = 10000
# The bytes are taken between instructions, or by MS on each pass of its wait.
LOOPS = [("loop", b": LA 7 DO AGAIN ;"), ("MS", b": LA 7 DO 100 MS AGAIN ;")]
AFTER = b"1 2 + ."
AFTER_OUT = AFTER + b"\r3  ok\r"
CANCELLED = b"\r       ^\rError:_Thread cancelled (col 7)\r"


def run(loop, start, stream, expected_run):
    """A run: `loop`, then `start` typed and `stream` right behind it, then AFTER."""
    r = rt.Run([], False)
    r.chunks = [(loop + b"\r", False), (start + b"\r", False), (stream, True), (AFTER + b"\r", False)]
    expected = loop + b"\r ok\r" + start + b"\r" + expected_run + AFTER_OUT
    return r, expected


def background_off(loop):
    digits = bytes(b"0123456789"[i % 10] for i in range(FLOOD))
    # The ring is full when Ctrl-B comes; what is typed behind it waits until
    # the line editor has emptied the ring, so that ESC finds room.
    stream = digits + b"\x02" + b"x" * 300 + b"\x1b"
    return run(loop, b"NOBACK LA", stream, b" ->BackOP " + digits[:16] + CANCELLED)


def background_on(loop):
    line = b".S " + b"y" * (FLOOD // 10 - 4) + b"\r"
    kept = line[:16]
    answer = kept + b"\r" + kept + b"[ 7 ]  <-not a Kernel OP nor a number\r"
    return run(loop, b"BACKOP LA", line * 10 + b"\x02\x1b", b" ->BackOP " + answer * 10 + CANCELLED)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    rt.add_target_arguments(ap)
    opts = ap.parse_args()
    failed = 0
    cases = [(f"{where}, background {state}", make, loop) for where, loop in LOOPS
             for state, make in [("off", background_off), ("on", background_on)]]
    for name, make, loop in cases:
        r, expected = make(loop)
        for target, command in rt.targets(ap, opts):
            with tempfile.TemporaryDirectory(prefix="flood-") as tmp:
                out, problem = rt.run_one(command, r, os.path.join(tmp, "flash.bin"), opts.timeout)
            at = out.find(rt.PROMPT)
            out = out[at + len(rt.PROMPT):] if at >= 0 else out
            if problem or out != expected:
                failed += 1
                print(f"FAIL flood, {name} [{target}]" + (f": {problem}" if problem else ""))
                if out != expected:
                    n = next((i for i, (a, b) in enumerate(zip(out, expected)) if a != b),
                             min(len(out), len(expected)))
                    print(f"  output differs at byte {n}: expected {expected[n:n + 60]!r}, "
                          f"got {out[n:n + 60]!r}")
            else:
                print(f"ok   flood, {name} [{target}]")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
