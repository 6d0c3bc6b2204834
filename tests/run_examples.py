#!/usr/bin/env python3
"""Uploads examples to the simulator the way vxterm uploads them to a board
(`vantix EXAMPLE.fs`, and with --emu and --image `vantix-emu IMAGE EXAMPLE.fs`)
and checks that each does what it is meant to:

  NAME.out     its console output after the start-up report, exactly (LF line
               ends); the run must end with status 0
  NAME.check   more checks, of the pins, read from the run's Value Change Dump:

      args --pin PB4=1          more vantix arguments for the run
      wave PIN [xN] L:MS ...    somewhere in the run the pin holds level L (0, 1
                                or z) for MS milliseconds (within 1 ms + 1 %),
                                then the next, ...; xN repeats the list N times
      duty PIN D ...            the pin's PWM runs at these duty cycles (percent,
                                each for 3 periods or more), one after the other
      spi CLOCK DATA HEX        the bits on DATA at the rising edges of CLOCK
                                contain these words, most significant bit first

A session that types keys (the tracer's) is a transcript, NAME.vt, which is run
by tests/run_transcripts.py with the same arguments.

    python3 tests/run_examples.py --vantix build/host/vantix examples/primes.fs
"""

import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_transcripts as rt  # noqa: E402


class CheckError(Exception):
    pass


def read_vcd(path):
    """{pin name: [(time ns, level char)]} and the end time of the dump."""
    names = {}
    changes = {}
    now = 0
    end = 0
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "$var" and len(words) >= 5:
                names[words[3]] = words[4]
                changes[words[4]] = []
            elif words[0].startswith("#"):
                now = int(words[0][1:])
                end = max(end, now)
            elif words[0][0] in "01zx" and words[0][1:] in names:
                pin = changes[names[words[0][1:]]]
                if not pin or pin[-1][1] != words[0][0]:
                    pin.append((now, words[0][0]))
    return changes, end


def segments(changes, end):
    """[(level, duration ms)] between the pin's changes, the last to the end."""
    out = []
    for i, (t, level) in enumerate(changes):
        t_next = changes[i + 1][0] if i + 1 < len(changes) else end
        out.append((level, (t_next - t) / 1e6))
    return out


def check_wave(vcd, pin, items):
    repeat = 1
    if items and items[0].startswith("x"):
        repeat = int(items[0][1:])
        items = items[1:]
    want = []
    for item in items * repeat:
        level, _, ms = item.partition(":")
        want.append((level, float(ms)))
    have = segments(vcd[0][pin], vcd[1])
    for start in range(len(have) - len(want) + 1):
        if all(h[0] == w[0] and abs(h[1] - w[1]) <= 1 + w[1] / 100
               for h, w in zip(have[start:], want)):
            return
    shown = " ".join(f"{lvl}:{ms:.1f}" for lvl, ms in have[:40])
    raise CheckError(f"wave {pin}: not found in {shown}{' ...' if len(have) > 40 else ''}")


def check_duty(vcd, pin, items):
    changes = vcd[0][pin]
    rises = [i for i, (_, lvl) in enumerate(changes) if lvl == "1"]
    runs = []  # [duty, periods]
    for a, b in zip(rises, rises[1:]):
        if b != a + 2:
            continue  # not one high and one low phase in between
        period = changes[b][0] - changes[a][0]
        duty = round(100 * (changes[a + 1][0] - changes[a][0]) / period)
        if runs and runs[-1][0] == duty:
            runs[-1][1] += 1
        else:
            runs.append([duty, 1])
    steady = []
    for d, n in runs:
        if n >= 3 and (not steady or steady[-1] != d):
            steady.append(d)
    want = [int(x) for x in items]
    for start in range(len(steady) - len(want) + 1):
        if steady[start:start + len(want)] == want:
            return
    raise CheckError(f"duty {pin}: {want} not found in the steady duty cycles {steady}")


def check_spi(vcd, clock, data, items):
    levels = vcd[0][data]
    bits = []
    for i, (t, lvl) in enumerate(vcd[0][clock]):
        if lvl != "1" or i == 0:
            continue
        before = [l for (td, l) in levels if td < t]
        bits.append("1" if before and before[-1] == "1" else "0")
    stream = "".join(bits)
    want = "".join(f"{int(h, 16):0{4 * len(h)}b}" for h in items)
    if want not in stream:
        raise CheckError(f"spi {clock} {data}: {' '.join(items)} not among the bits {stream[:128]}")


CHECKS = {"wave": (1, check_wave), "duty": (1, check_duty), "spi": (2, check_spi)}


def read_check(path):
    """(extra vantix arguments, [(verb, pins, items, line number)])."""
    args, checks = [], []
    if not os.path.exists(path):
        return args, checks
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = shlex.split(line, comments=True)
            if not words:
                continue
            if words[0] == "args":
                args += words[1:]
            elif words[0] in CHECKS:
                pins = CHECKS[words[0]][0]
                if len(words) < pins + 2:
                    raise CheckError(f"{path}:{number}: {words[0]} needs {pins} pin(s) and what to find")
                checks.append((words[0], words[1:1 + pins], words[1 + pins:], number))
            else:
                raise CheckError(f"{path}:{number}: unknown check {words[0]}")
    return args, checks


def readme_args(example):
    """The vantix options that the examples' README gives for this example (in
    its table, a cell `vantix OPTIONS... examples/NAME.fs`), or None."""
    readme = os.path.join(os.path.dirname(os.path.abspath(example)), "README.md")
    name = os.path.basename(example)
    if not os.path.exists(readme):
        return None
    for line in open(readme, encoding="utf-8"):
        for command in re.findall(r"`vantix ([^`]*)`", line):
            words = shlex.split(command)
            if words and os.path.basename(words[-1]) == name:
                return words[:-1]
    return None


def after_startup(output):
    """The console output from the first line sent on: the start-up report ends
    with the first prompt."""
    mark = output.find(" ok\n")
    return output[mark + 4:] if mark >= 0 else output


def run_example(example, command, timeout):
    base = os.path.splitext(example)[0]
    args, checks = read_check(base + ".check")
    shown = readme_args(example)
    if shown is not None and shown != args:
        raise CheckError(f"the examples' README runs it with {shown or 'no options'}, "
                         f"its check with {args or 'none'}")
    with open(base + ".out", encoding="utf-8") as f:
        expected = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        vcd_path = os.path.join(tmp, "pins.vcd")
        argv = command + ["--flash", os.path.join(tmp, "flash.bin"), "--vcd", vcd_path] + args + [example]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CheckError(f"no end within {timeout} s")
        output = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            raise CheckError(f"status {done.returncode}: {done.stderr.decode('utf-8', 'replace').strip()}")
        got = after_startup(output)
        if got != expected:
            diff = difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                        base + ".out", "output")
            raise CheckError("output differs:\n" + "".join(diff))
        vcd = read_vcd(vcd_path)
        for verb, pins, items, number in checks:
            for pin in pins:
                if pin not in vcd[0]:
                    raise CheckError(f"{base}.check:{number}: no pin {pin}")
            try:
                CHECKS[verb][1](vcd, *pins, items)
            except (ValueError, IndexError) as e:
                raise CheckError(f"{base}.check:{number}: {e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    rt.add_target_arguments(parser)
    parser.set_defaults(timeout=120)
    parser.add_argument("examples", nargs="*")
    opts = parser.parse_args()
    runners = rt.targets(parser, opts)
    passed = failed = 0
    for example in opts.examples:
        if example.endswith(".vt"):
            argv = [sys.executable, os.path.join(HERE, "run_transcripts.py"), "--vantix", opts.vantix]
            if opts.emu:
                argv += ["--emu", opts.emu, "--image", opts.image]
            ok = subprocess.run(argv + [example]).returncode == 0
            passed, failed = (passed + 1, failed) if ok else (passed, failed + 1)
            continue
        for name, command in runners:
            try:
                run_example(example, command, opts.timeout)
                passed += 1
            except (CheckError, OSError) as e:
                failed += 1
                print(f"FAIL {example} on {name}: {e}")
    print(f"examples: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
