#!/usr/bin/env python3
"""SAVE cut short by --cut-power-after, through the command line of `vantix` and
`vantix-emu`: a store holds an older project in each slot, the settings page
names slot 2; a new project is saved into slot 1 and the power goes after N
flash erase or program steps, for a selection of N in every page the SAVE
writes. Then each time: the run ended with status 4; the store holds what the
SAVE had written up to step N (in its order: the settings page, then the three
pages of slot 1 erased, then slot 1 programmed from its start) and, everywhere
else, what it held before, slot 2 above all; the next power-up reaches the
prompt. Both runners leave the same store and print the same at the power-up.
(Every single step is cut in-process by the test store_power_cuts.)"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_transcripts as rt  # noqa: E402

PAGE = 1024
SLOT1 = PAGE         # offsets in the store file (pages 25..31)
SLOT2 = 4 * PAGE
STORE = 7 * PAGE
EXIT_POWER_CUT = 4

OLDER = [": OLD1 1 2 + . ; 5 VARCON OV : OLD2 OV 3 1 FOR I . LOOP ;",
         "AUTOEXE OLD2 1 SAVE", "\x1eY", "0 LOAD", "\x1eY",
         ": SLOT2 0 IF 1 ELSE 2 THEN . ; 9 VARCON SV AUTOEXE SLOT2", "2 SAVE", "\x1eY"]
# The project saved over slot 1: records into page B, code into page C.
NEWER = (["7 VARCON PV : P2 PV 1 5 1 FOR I * LOOP . ; AUTOEXE P2"]
         + [": Q%d %d 1000 * DROP ;" % (i, i * 37) for i in range(64)]
         + ["1 SAVE", "\x1eY"])

# The steps of SAVE 1: the settings page (erase, two half-words), then the
# slot's three pages erased, then its 1536 half-words programmed.
STEPS = [(0, True), (0, False), (2, False)]
STEPS += [(page, True) for page in range(SLOT1, SLOT1 + 3 * PAGE, PAGE)]
STEPS += [(SLOT1 + b, False) for b in range(0, 3 * PAGE, 2)]
# In the settings page; between the slot's erases; in the header; each page of
# the slot at its first half-words, its middle and its end; where the code
# begins; past the end (no cut).
CUTS = [0, 1, 2, 3, 4, 5, 6, 7, 13, 14, 60, 300, 517, 518, 519, 700, 774, 775, 1029, 1030,
        1031, 1300, 1543, 1544, len(STEPS)]


def paced(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


def run(command, flash, lines, extra=(), timeout=60):
    args = command[:1] + ["--paced", "--flash", flash] + list(extra) + command[1:]
    p = subprocess.run(args, input=paced(lines), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace").strip()


def expected_store(before, after, n):
    image = bytearray(before)
    for offset, erase in STEPS[:n]:
        if erase:
            image[offset:offset + PAGE] = b"\xff" * PAGE
        else:
            image[offset:offset + 2] = after[offset:offset + 2]
    return bytes(image)


def cut(target, command, n, before, after, tmp, timeout):
    """One cut on one runner: a list of problems and what it left (store, power-up output)."""
    flash = os.path.join(tmp, "%s-%d.bin" % (target, n))
    with open(flash, "wb") as f:
        f.write(before)
    problems = []
    status, _, err = run(command, flash, NEWER, ["--cut-power-after", str(n)], timeout)
    want = EXIT_POWER_CUT if n < len(STEPS) else 0
    if status != want:
        problems.append("the cut run ended with status %d, not %d: %s" % (status, want, err))
    with open(flash, "rb") as f:
        store = f.read()
    expected = expected_store(before, after, n)
    if store != expected:
        at = next(i for i in range(STORE) if store[i] != expected[i])
        where = "slot 2" if at >= SLOT2 else "slot 1" if at >= SLOT1 else "the settings page"
        problems.append("store byte %d (%s) is 0x%02X, not 0x%02X" % (at, where, store[at], expected[at]))
    status, out, err = run(command, flash, ["?", "USER"], timeout=timeout)
    if status != 0 or not out.endswith(b" ok\r"):
        problems.append("the power-up after the cut did not reach the prompt (status %d): %s"
                        % (status, err))
    return ["%s, cut after %d steps: %s" % (target, n, p) for p in problems], (store, out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    rt.add_target_arguments(ap)
    opts = ap.parse_args()
    targets = rt.targets(ap, opts)
    problems = []
    with tempfile.TemporaryDirectory(prefix="vxcut-") as tmp:
        flash = os.path.join(tmp, "store.bin")
        images = []
        for lines in (OLDER, NEWER):  # the store before the SAVE, and after it
            status, _, err = run([opts.vantix], flash, lines, timeout=opts.timeout)
            if status != 0:
                print("the projects of the test were not saved: " + err)
                return 1
            with open(flash, "rb") as f:
                images.append(f.read())
        before, after = images
        jobs = [(t, c, n) for n in CUTS for t, c in targets]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            results = list(pool.map(lambda j: cut(j[0], j[1], j[2], before, after, tmp, opts.timeout),
                                    jobs))
    left = {}
    for (target, _, n), (found, result) in zip(jobs, results):
        problems += found
        left.setdefault(n, {})[target] = result
    for n, by_target in sorted(left.items()):
        if len({r for r in by_target.values()}) > 1:
            problems.append("cut after %d steps: vantix and vantix-emu differ in the store or "
                            "at the power-up" % n)
    for p in problems:
        print(p)
    print("power cuts: %d cuts on %d runners, %d problems" % (len(CUTS), len(targets), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
