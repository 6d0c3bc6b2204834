#!/usr/bin/env python3
"""What a logic analyser on the board sees, from the --vcd file of a real run:
sigrok-cli's uart decoder reads the console text on PA2 and the typed text on
PA15, its spi decoder the SPI words on PA11/PB5/PB4 (one chip-select pin per
mode); the stepper's phases and intervals on PA0/PA1 and the PWM period and
duty on PA6 are read from the file itself. Runs on vantix and, with --emu, on
the firmware image. Last line: "N passed, N failed"."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_examples import read_vcd  # noqa: E402

NS_PER_MS = 1000000
# Chip-select pins of the four SPI transfers (driven with OL/OH around each).
SPI_CASES = [  # mode, bits, delay, data, chip select
    (0, 8, 50, 0xA5, "PA8"),
    (1, 12, 20, 0x9C3, "PA10"),
    (2, 8, 0, 0x3C, "PA12"),
    (3, 16, 5, 0x1234, "PB0"),
]
CS_NUMBERS = {"PA8": 8, "PA10": 10, "PA12": 12, "PB0": 16}

STEP_INPUT = [
    # four steps 5 ms apart while MS waits
    "4 W NSTP 5 MOT 30 MS",
    # steps in reverse every 1 ms without end while the next line is typed
    "0 MOT -2 W NSTP -1 MOT",
    "( a comment line that takes about seven milliseconds to arrive at the line rate",
    "0 MOT",
]
PWM_INPUT = ["1000 PWM1 10 FREQ 10 MS 0 FREQ"]


def spi_lines():
    lines = [" ".join(f"{CS_NUMBERS[cs]} OH" for *_, cs in SPI_CASES)]
    for mode, bits, delay, data, cs in SPI_CASES:
        pin = CS_NUMBERS[cs]
        lines.append(f"{mode} {bits} {delay} INI-SPI {pin} OH")
        lines.append(f"{pin} OL {data} SPI . {pin} OH")
    return lines


def level_at(changes, pin, t):
    level = "z"
    for when, value in changes[pin]:
        if when > t:
            break
        level = value
    return level


def decode(vcd, decoder, annotation):
    cmd = ["sigrok-cli", "-I", "vcd:downsample=10", "-i", vcd, "-P", decoder, "-A", annotation]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        raise RuntimeError(f"sigrok-cli failed: {p.stderr.strip()}")
    return [line.split(":", 1)[1].strip() for line in p.stdout.splitlines() if ":" in line]


class Runner:
    def __init__(self, args, tmp):
        self.args, self.tmp = args, tmp

    def run(self, name, lines, extra=()):
        vcd = os.path.join(self.tmp, name + ".vcd")
        cmd = [self.args.program, "--paced", "--vcd", vcd, *extra]
        if self.args.image:
            cmd.append(self.args.image)
        data = "".join(line + "\n" for line in lines).encode()
        p = subprocess.run(cmd, input=data, capture_output=True, timeout=120)
        if p.returncode != 0:
            raise RuntimeError(f"{name}: status {p.returncode}: {p.stderr.decode().strip()}")
        return p.stdout.decode("latin-1"), vcd


def check_console_and_spi(runner, expect):
    out, vcd = runner.run("spi", spi_lines(), ["--wire", "PB5=PB4"])
    text = "".join(chr(int(b, 16)) for b in decode(vcd, "uart:rx=PA2:baudrate=115200", "uart=rx-data"))
    expect("uart decoder reads the console output", text == out, f"{text[-80:]!r} vs {out[-80:]!r}")
    typed = "".join(line + "\r" for line in spi_lines())
    text = "".join(chr(int(b, 16)) for b in decode(vcd, "uart:rx=PA15:baudrate=115200", "uart=rx-data"))
    expect("uart decoder reads the typed input on PA15", text == typed, f"{text[-80:]!r} vs {typed[-80:]!r}")
    for mode, bits, _, data, cs in SPI_CASES:
        decoder = (f"spi:clk=PA11:mosi=PB5:miso=PB4:cs={cs}:cpol={mode >> 1}:cpha={mode & 1}"
                   f":wordsize={bits}")
        for what in ("mosi", "miso"):
            words = decode(vcd, decoder, f"spi={what}-data")
            want = [f"{data:0{(bits + 3) // 4}X}"]
            expect(f"spi mode {mode} {bits} bits {what}", words == want, f"{words} vs {want}")
        expect(f"spi mode {mode}: SPI returned the word", f"{data}  ok" in out, out[-200:])


def check_stepper(runner, expect):
    _, vcd = runner.run("step", STEP_INPUT)
    changes, _ = read_vcd(vcd)
    states = []
    for t in sorted({t for pin in ("PA0", "PA1") for t, _ in changes[pin]}):
        s = level_at(changes, "PA0", t) + level_at(changes, "PA1", t)
        if not states or states[-1][1] != s:
            states.append((t, s))
    names = [s for _, s in states]
    if "01" not in names:
        return expect("stepper steps", False, str(states[:8]))
    i = names.index("01")
    fwd = states[i:i + 3]
    expect("stepper forward phases 01 11 10", [s for _, s in fwd] == ["01", "11", "10"], str(states))
    gaps = [b[0] - a[0] for a, b in zip(fwd, fwd[1:])]
    expect("stepper steps 5 ms apart", all(abs(g - 5 * NS_PER_MS) < NS_PER_MS for g in gaps), str(gaps))
    rev = states[i + 3:]
    expect("stepper stops when NSTP reaches 0 (until MOT 0)",
           rev and rev[0][1] == "00" and rev[0][0] - fwd[-1][0] >= 10 * NS_PER_MS, str(rev[:2]))
    expect("stepper reverse phases 10 11 01 00", [s for _, s in rev[1:5]] == ["10", "11", "01", "00"],
           str(rev[:6]))
    # millisecond resolution: the first interval may be short, the run keeps 1 ms steps
    gaps = [b[0] - a[0] for a, b in zip(rev[1:], rev[2:])]
    expect("stepper steps 1 ms apart while the console takes a line",
           len(gaps) >= 5 and all(0 < g <= 2.1 * NS_PER_MS for g in gaps) and
           abs(sum(gaps[1:]) - (len(gaps) - 1) * NS_PER_MS) < NS_PER_MS, str(gaps))


def check_pwm(runner, expect):
    _, vcd = runner.run("pwm", PWM_INPUT)
    changes, _ = read_vcd(vcd)
    rises = [t for t, v in changes["PA6"] if v == "1"]
    falls = [t for t, v in changes["PA6"] if v == "0"]
    # FREQ 24 runs first; a new prescaler value counts from the next update event
    periods = [b - a for a, b in zip(rises, rises[1:])]
    period_ns = 10 * 2001 * 1000 / 48  # FREQ 10: 48 MHz / 10 / 2001
    first = next((i for i, p in enumerate(periods) if abs(p - period_ns) <= 1), len(periods))
    ok = len(periods) - first >= 15 and all(abs(p - period_ns) <= 1 for p in periods[first:])
    expect("PWM1 period at FREQ 10 (about 2398.8 Hz)", ok, str(periods[:6]))
    highs = [min(f for f in falls if f > r) - r for r in rises[first + 1:-1]]
    high_ns = 10 * 1000 * 1000 / 48
    expect("PWM1 duty 1000/2001", highs and all(abs(h - high_ns) <= 1 for h in highs), str(highs[:4]))
    expect("PB6 follows PA6 through its solder bridge", changes["PB6"][1:] == changes["PA6"][1:],
           f"{changes['PB6'][:3]} vs {changes['PA6'][:3]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program", help="vantix, or vantix-emu with --image")
    ap.add_argument("--image", help="the firmware image for vantix-emu")
    args = ap.parse_args()
    passed = failed = 0

    def expect(what, ok, detail):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {what}: {detail}")

    with tempfile.TemporaryDirectory() as tmp:
        runner = Runner(args, tmp)
        for check in (check_console_and_spi, check_stepper, check_pwm):
            try:
                check(runner, expect)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                expect(check.__name__, False, str(e))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
