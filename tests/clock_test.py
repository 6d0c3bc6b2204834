#!/usr/bin/env python3
"""The host's clock against the image's. First the cost table that `vantix`
charges (sim/host/cost_table.inc) is measured again on the image; it fails when
the committed one no longer matches (regenerate it with `make costs`). Then
programs run on `vantix` and on `vantix-emu` with the image: their answers
must be the same, and the cycles from their first T-code step to their last
within TOLERANCE of each other; `5 TIX 2000000 XNOP TIME .`, whose answer is
the time an XNOP loop takes, within one count. Last line: "N passed, N failed"."""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import cost_table  # noqa: E402
import run as bench  # noqa: E402

# "Within a few percent": the table is fitted to the image's costs; what is
# left is where the table's averages meet operands and paths it does not
# tell apart (about 1 % on these programs). A stale table, after a change to
# the fetch loop for one, is off by far more.
TOLERANCE = 0.03
STATS = re.compile(rb" (\d+) cycles \(.*?(\d+) marks in (\d+) cycles")

EXAMPLE = "5 TIX 2000000 XNOP TIME ."
# Programs beside the benchmarks: a loop that waits in MS, one that mixes
# work and waits, the example inside a definition, divisions by */.
PROGRAMS = bench.BENCHES + [bench.CALL, bench.PLAIN] + [
    bench.Bench("ms_loop", None, [": ML 1 50 1 FOR I . 10 MS LOOP ;"], "ML",
                "".join(f"{i} " for i in range(1, 51))),
    bench.Bench("work_and_waits", None, [": MW 0 1 20 1 FOR 1 300 1 FOR I 3 * + LOOP 5 MS LOOP ;"],
                "MW .", f"{20 * sum(3 * i for i in range(1, 301))} "),
    bench.Bench("xnop_timed", None, [": XT 5 TIX 2000000 XNOP TIME . ;"], "XT", None),
    # */ divides the product, by the helper's path for it: in rounds and by an inverse.
    bench.Bench("muldiv_loop", None, [": MD 0 1 3000 1 FOR 100000 I 77777 */ + I 1000 7 */ + LOOP ;"],
                "MD .D", f"{sum(100000 * i // 77777 + 1000 * i // 7 for i in range(1, 3001))} "),
    # Background control on, typed to while the program computes and waits:
    # bytes the Back-Ctrl line ignores, then lines whose output does not
    # depend on the instruction their last byte meets.
    bench.Bench("background_typed", None, ["BACKOP", ": BT 0 1 20000 1 FOR I + LOOP 1 40 1 FOR 1 MS LOOP . ;"],
                "BT", "700\r700\rHX DZ\rHX DZ\r200010000 "),
]
# What is typed while a program runs (joined to its line, at the line rate).
TYPED = {"background_typed": "\x1f" + "\\n" * 40 + "700\\r" + "\\n" * 300 + "HX DZ\\r" + "\\n" * 40}


def run(command, lines):
    """(output, total cycles, T-code steps, cycles from the first step to the last)."""
    typed = "".join(line + "\n" for line in lines).encode()
    p = subprocess.run(command[:1] + ["--stats", "--paced"] + command[1:], input=typed,
                       capture_output=True, timeout=600)
    m = STATS.search(p.stderr)
    if p.returncode != 0 or not m:
        raise RuntimeError(f"{' '.join(command)}: status {p.returncode}: {p.stderr.decode().strip()}")
    return p.stdout, int(m.group(1)), int(m.group(2)), int(m.group(3))


def answer(out, line):
    """What the firmware printed for the typed `line`."""
    at = out.rfind(line.encode() + b"\r")
    return out[at + len(line) + 1:].removesuffix(b" ok\r").decode("latin-1") if at >= 0 else None


def compare(program, host, emu):
    """(problem or None, what was measured)."""
    h_out, h_total, h_steps, h_window = host
    e_out, e_total, e_steps, e_window = emu
    h_said, e_said = answer(h_out, program.run), answer(e_out, program.run)
    # No T-code step (a line typed): the time of the whole run.
    h_cycles, e_cycles = (h_window, e_window) if e_steps else (h_total, e_total)
    measured = f"{h_cycles} and {e_cycles} cycles ({100 * (h_cycles - e_cycles) / e_cycles:+.2f} %)"
    if program.expected is None:
        # The answer is a time: one count apart at most.
        if not (h_said or "").strip().isdigit() or not (e_said or "").strip().isdigit() or \
                abs(int(h_said) - int(e_said)) > 1:
            return f"the host answers {h_said!r}, the image {e_said!r}", measured
        measured += f", answers {h_said.strip()} and {e_said.strip()}"
    elif e_said != program.expected:
        return f"the image answers {e_said!r}, not {program.expected!r}", measured
    elif h_said != e_said:
        return f"the host answers {h_said!r}, the image {e_said!r}", measured
    if h_steps != e_steps:
        return f"{h_steps} T-code steps on the host, {e_steps} on the image", measured
    if abs(h_cycles - e_cycles) > TOLERANCE * e_cycles:
        return f"{h_cycles} cycles on the host, {e_cycles} on the image", measured
    return None, measured


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vantix", required=True, help="the vantix binary")
    ap.add_argument("--emu", required=True, help="the vantix-emu binary")
    ap.add_argument("--image", required=True, help="the firmware image (vantix.elf)")
    opts = ap.parse_args()
    passed = failed = 0

    with open(cost_table.TABLE, encoding="utf-8") as f:
        problems = cost_table.check(f.read(), cost_table.render(
            cost_table.measure(opts.emu, opts.image), opts.image))
    if problems:
        failed += 1
        print("FAIL the cost table no longer matches the image (make costs writes it again):")
        for p in problems:
            print(f"  {p}")
    else:
        passed += 1
        print("ok   the cost table matches the image")

    programs = PROGRAMS + [bench.Bench("example", None, [], EXAMPLE, None)]
    jobs = [(p, target) for p in programs for target in ([opts.vantix], [opts.emu, opts.image])]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda j: run(j[1], j[0].lines + [j[0].run] +
                                              ([TYPED[j[0].name]] if j[0].name in TYPED else [])),
                                jobs))
    for i, program in enumerate(programs):
        problem, measured = compare(program, results[2 * i], results[2 * i + 1])
        if problem:
            failed += 1
            print(f"FAIL {program.name}: {problem}")
        else:
            passed += 1
            print(f"ok   {program.name}: {measured}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
