#!/usr/bin/env python3
"""The pin checks of tests/run_examples.py on small dumps whose waveforms are
known: each check finds what is there and refuses what is not."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_examples as ex  # noqa: E402

MS = 1000000  # ns


def dump(changes, end):
    """A VCD of the recorder's form: pins a (PA6), b (PA11), c (PB5), d (PB3)."""
    lines = ["$timescale 1 ns $end"]
    for wire, name in zip("abcd", ["PA6", "PA11", "PB5", "PB3"]):
        lines.append(f"$var wire 1 {wire} {name} $end")
    lines += ["$enddefinitions $end", "#0", "$dumpvars", "0a", "0b", "0c", "1d", "$end"]
    for t, value in sorted(changes):
        lines += [f"#{t}", value]
    lines.append(f"#{end}")
    return "\n".join(lines) + "\n"


def changes():
    out = []
    t = 10 * MS
    for _ in range(3):  # PB3: 250 ms off, 250 ms on
        out += [(t, "0d"), (t + 250 * MS, "1d")]
        t += 500 * MS
    t = 0
    for duty in (10, 10, 10, 10, 30, 30, 30, 50, 30, 30, 30):  # PA6: 1 ms periods
        out += [(t, "1a"), (t + duty * MS // 100, "0a")]
        t += MS
    out.append((t, "1a"))
    for i, bit in enumerate("10011111"):  # 0x9F, data set before each rising clock
        t = 2000 * MS + i * 1000
        out += [(t, ("1" if bit == "1" else "0") + "c"), (t + 200, "1b"), (t + 700, "0b")]
    return out


def check(name, verb, *args):
    try:
        ex.CHECKS[verb][1](VCD, *args)
        return True
    except ex.CheckError as e:
        print(f"  ({name}: {e})")
        return False


with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "pins.vcd")
    with open(path, "w") as f:
        f.write(dump(changes(), 3000 * MS))
    VCD = ex.read_vcd(path)

cases = [
    ("a wave that is there", True, "wave", "PB3", ["x2", "0:250", "1:250"]),
    ("a wave within 1 ms", True, "wave", "PB3", ["0:251", "1:249"]),
    ("a wave too long", False, "wave", "PB3", ["x4", "0:250", "1:250"]),
    ("a wave at other times", False, "wave", "PB3", ["0:240"]),
    ("steady duty cycles", True, "duty", "PA6", ["10", "30"]),
    ("a glitch is not steady", False, "duty", "PA6", ["30", "50"]),
    ("duty cycles out of order", False, "duty", "PA6", ["30", "10"]),
    ("an SPI word", True, "spi", "PA11", "PB5", ["9F"]),
    ("another SPI word", False, "spi", "PA11", "PB5", ["9E"]),
]
failed = 0
for name, expected, verb, *args in cases:
    if check(name, verb, *args) != expected:
        failed += 1
        print(f"FAIL: {name}")
print(f"example checks: {len(cases) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
