#!/usr/bin/env python3
"""Random console runs, each ended by SAVE and a power-up: USER, SEE of every
name and MEM of the code area must read the same before and after, on vantix
and (with --emu and --image) on the firmware image in vantix-emu, where the run
must also print exactly what vantix prints.

A run types definitions with every control structure, abandoned and refused
definitions, FORGET, REPLACE, RESTORE, VARCON, W and ARRAY, in either number
base; it never runs a user word (none can wait for a key or loop for ever). The
runs lean towards the states that are hard on the check of a loaded project:
code that no word owns, FORGET and VARCON behind it, a literal 100 in it. A run
ends idle with SAVE at the prompt or inside a definition that is still open;
an error line then drops the open definition as the error report does, which
is what the restore must give back. A failure prints the run as a transcript."""

import argparse
import concurrent.futures
import difflib
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_transcripts as rt  # noqa: E402

NAMES = ["P", "Q", "R", "S", "T", "X", "Y", "Z", "PQ", "K1", "V1", "NSTP"]
NUMBERS = ["0", "1", "7", "100", "255", "256", "-1", "0x64", "%100", "12"]
# Ops that compile as their own byte and are harmless at the prompt too.
PLAIN = ["DUP", "DROP", "SWAP", "OVER", "+", "-", "*", "AND", "NOT", "1+", ".", "FS"]
# Ops that only make sense compiled (they would wait, dump or act on the
# return stack at the prompt).
COMPILED = ["EMIT", "ARRAY", "MEM", "KEY?", "I", "CONTI", "BREAK", "RETURN", "RP-1", "ERROR"]
TEXT = ["ab", "\\64", "\\00", "\\22", "\\5C", "(x", "/y", " ", "x y"]  # no "( " or "//"
LISTING_MARK = "<<LISTING>>"
CODE_BUDGET = 900  # bytes a run may compile at most, so that no SAVE line overflows
LINE_MAX = 60       # a blank at column 64 would end the line early


class Program:
    """The lines of one run, made from its seed."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.lines = []    # (text, raw): raw lines are typed without CR and echo
        self.code = 0      # an upper bound of the code bytes compiled so far
        self.pending = []  # the lines of the step being made
        # Names given so far, colon words and VARCONs apart (whether the
        # definition took or not): most names used are recent ones.
        self.colons, self.varcons = [], []

    def name(self, among=None):
        among = among if among is not None else self.colons + self.varcons
        if among and self.rnd.random() < 0.8:
            return self.pick(among[-4:])
        return self.pick(NAMES)

    def new_name(self, names=None):
        name = self.pick(NAMES[:8])
        (self.colons if names is None else names).append(name)
        return name

    def pick(self, items):
        return self.rnd.choice(items)

    def text(self):
        parts = [self.pick(TEXT) for _ in range(self.rnd.randint(0, 3))]
        return '." ' + "".join(parts) + '"'

    def item(self, depth, safe):
        """One compiled item: its tokens and the most bytes it can compile.
        `safe` items cannot set an error bit."""
        r = self.rnd.random()
        if r < 0.2:
            return self.pick(NUMBERS), 5
        if r < 0.4:
            return self.pick(PLAIN), 1
        if r < 0.5:
            return self.pick(COMPILED), 1
        if r < 0.58:
            t = self.text()
            return t, len(t)
        if r < 0.68 and not safe:
            return self.name(), 1
        if r < 0.72 and not safe:
            return "W " + self.name(self.varcons), 2
        if r < 0.74 and not safe:
            return self.pick(["THEN", "LOOP", "UNTIL", "ELSE", '." \\4G"']), 0  # refused
        if r < 0.76 and not safe:
            return "SEE " + self.name(), 0
        if depth < 3:
            return self.structure(depth, safe)
        return self.pick(PLAIN), 1

    def body(self, depth, safe, count):
        tokens, size = [], 0
        for _ in range(count):
            t, n = self.item(depth, safe)
            tokens.append(t)
            size += n
        return " ".join(tokens), size

    def structure(self, depth, safe):
        inner, size = self.body(depth + 1, safe, self.rnd.randint(0, 3))
        kind = self.rnd.randrange(7)
        if kind == 0:
            return f"IF {inner} THEN", size + 3
        if kind == 1:
            other, more = self.body(depth + 1, safe, self.rnd.randint(0, 2))
            return f"IF {inner} ELSE {other} THEN", size + more + 6
        if kind in (2, 3):
            case = self.pick(["CASE", "<CASE", ">CASE"])
            return f"{self.pick(NUMBERS)} {case} {inner} THEN", size + 8
        if kind in (4, 5):
            closer = self.pick(["UNTIL", "WHILE", "AGAIN"])
            return f"DO {inner} {closer}", size + 7
        return f"1 5 1 FOR {inner} LOOP", size + 22

    def add(self, line, size=0, raw=False):
        self.pending.append((line, raw, size))

    def step(self, make):
        """Makes one step (a definition, a command) of lines that fit."""
        for _ in range(20):
            self.pending = []
            make()
            if all(len(line) <= LINE_MAX for line, _, _ in self.pending):
                break
        else:
            self.pending = [("NOSUCH", False, 0)]
        for line, raw, size in self.pending:
            self.lines.append((line, raw))
            self.code += size

    def definition(self):
        name = self.new_name()
        head, size = self.body(0, False, self.rnd.randint(0, 5))
        end = self.rnd.random()
        if end < 0.45:
            self.add(f": {name} {head} ;", size + 1)
        elif end < 0.6:
            # The code so far is left without an owner; forgetting the second
            # word leaves the code index behind it.
            other, more = self.body(0, False, self.rnd.randint(0, 3))
            second = self.new_name()
            self.add(f": {name} {head} : {second} {other} ;", size + more + 1)
            if self.rnd.random() < 0.5:
                self.add(f"FORGET {second}")
                if self.rnd.random() < 0.5:
                    self.add(f"{self.pick(NUMBERS)} VARCON {self.new_name(self.varcons)}")
        elif end < 0.7:
            self.add(f": {name} {head} {self.pick(NUMBERS)} ABORT", size + 5)
        elif end < 0.78:
            self.add(f": {name} {head} FORGET {self.name()}", size)
        elif end < 0.82:
            self.add(self.pick([f": 123 {head} ;", f": TOOLONGNAME {head} ;", f": {name} {head} NOSUCH"]),
                     size)
        else:
            # Open over several lines. Should the first line have failed, the
            # others run at the prompt: they hold only what is harmless there.
            self.add(f": {name} {head}", size)
            for _ in range(self.rnd.randint(0, 2)):
                more, n = self.prompt_safe()
                self.add(more, n)
            more, n = self.prompt_safe()
            self.add(f"{more} ;", n + 1)

    def prompt_safe(self):
        tokens = []
        for _ in range(self.rnd.randint(0, 4)):
            r = self.rnd.random()
            if r < 0.4:
                tokens.append(self.pick(NUMBERS))
            elif r < 0.8:
                tokens.append(self.pick(PLAIN))
            elif r < 0.9:
                tokens.append(self.text())
            else:
                tokens.append(self.pick(["IF", "DO", "THEN", "1 2 3 FOR"]))  # compiled or refused
        return " ".join(tokens), 12 * len(tokens)

    def command(self):
        r = self.rnd.random()
        if r < 0.2:
            self.add(f"{self.pick(NUMBERS)} VARCON {self.new_name(self.varcons)}")
        elif r < 0.32:
            self.add(f"{self.pick(NUMBERS)} W {self.name(self.varcons)}")
        elif r < 0.48:
            self.add(f"FORGET {self.name()}")
        elif r < 0.56:
            newer, older = self.name(self.colons), self.name(self.colons)
            self.add(f"REPLACE {newer} {older}")
        elif r < 0.64:
            self.add(f"RESTORE {self.name(self.colons)}")
        elif r < 0.72:
            k = self.rnd.choice([1, 5, 200, 201])
            self.add(f"{self.pick(NUMBERS)} -{k} ARRAY {k} ARRAY DROP")
        elif r < 0.8:
            self.add(self.pick(["HX", "DZ", "NOSUCH", "ABORT", ""]))
        else:
            self.definition()

    def build(self):
        for _ in range(self.rnd.randint(4, 22)):
            if self.code > CODE_BUDGET:
                break
            self.step(self.definition if self.rnd.random() < 0.45 else self.command)
        self.step(self.save)
        return self

    def save(self):
        self.add("NOSUCH")  # idle, whatever the run left open
        if self.rnd.random() < 0.5:
            if self.rnd.random() < 0.4:  # code without an owner, up to a literal 100
                head, size = self.body(0, True, self.rnd.randint(0, 3))
                self.add(f": {self.new_name()} {head} 100 ABORT", size + 2)
            head, size = self.body(0, True, self.rnd.randint(0, 5))
            self.add(f"1 : {self.new_name()} {head} SAVE", size)
        else:
            self.add("1 SAVE")
        self.add("Y", raw=True)
        # The wait loops test the ring and then sleep; a byte that arrives in
        # between is taken as an empty ring, and the next line may then come
        # while SAVE still erases flash, with the CPU stalled. One CR (an empty
        # line) waits in the receiver instead of a line being lost.
        self.add("")
        self.add("NOSUCH")  # drops a definition open at SAVE


def listing(code):
    """USER, SEE of every name and MEM of the code area as far as `code`, the
    most a run can have compiled (the rest is zero on both sides)."""
    lines = [f'." {LISTING_MARK}"', "USER"] + [f"SEE {n}" for n in NAMES] + ["HX"]
    lines += [f"{0x1F4 + i:X} MEM" for i in range(0, min(code + 1, 1536), 128)]
    return [(line, False) for line in lines]


def as_run(lines):
    run = rt.Run([], False)
    for text, raw in lines:
        if raw:
            run.chunks.append((text.encode(), False))
        else:
            run.chunks.append((text.encode() + b"\r", False))
    return run


def listed(output):
    at = output.rfind(f"\r{LISTING_MARK} ok".encode())
    return None if at < 0 else output[at:]


def check(seed, command, timeout):
    """Returns (problem or None, the whole output before the power-up)."""
    program = Program(seed).build()
    with tempfile.TemporaryDirectory(prefix="vx-roundtrip-") as tmp:
        flash = os.path.join(tmp, "flash.bin")
        listed_part = listing(program.code)
        before, problem = rt.run_one(command, as_run(program.lines + listed_part), flash, timeout)
        if not problem:
            after, problem = rt.run_one(command, as_run(listed_part), flash, timeout)
    if problem:
        return problem, before
    if before.count(b"Save Project no.1 ? confirm w.upper case 'Y'\r") != 1:
        return "the run did not end with one confirmed SAVE 1", before
    a, b = listed(before), listed(after)
    if a is None or b is None:
        return "no listing in the output", before
    if a != b:
        diff = difflib.unified_diff(rt.render(a), rt.render(b), "before the power-up",
                                    "after the power-up", lineterm="")
        return "\n".join(diff), before
    return None, before


def transcript(seed):
    out = [f"# store_roundtrip.py seed {seed}"]
    program = Program(seed).build()
    for text, raw in program.lines:
        out.append(("< " + text) if raw else ("> " + text))
    out.append("@reset")
    out += ["> " + text for text, _ in listing(program.code)]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    rt.add_target_arguments(ap)
    ap.add_argument("--runs", type=int, default=120, help="runs on vantix (default 120)")
    ap.add_argument("--emu-runs", type=int, default=20,
                    help="of these, runs also on vantix-emu (default 20)")
    ap.add_argument("--seed", type=int, default=1, help="the first seed (default 1)")
    opts = ap.parse_args()

    seeds = range(opts.seed, opts.seed + opts.runs)
    jobs = []
    for name, command in rt.targets(ap, opts):
        jobs += [(s, name, command) for s in (seeds if name == "host" else seeds[:opts.emu_runs])]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        results = list(pool.map(lambda j: check(j[0], j[2], opts.timeout), jobs))
    host = {seed: out for (seed, target, _), (_, out) in zip(jobs, results) if target == "host"}
    failed = 0
    for (seed, target, _), (problem, out) in zip(jobs, results):
        if not problem and target == "emu" and out != host[seed]:
            problem = "\n".join(difflib.unified_diff(rt.render(host[seed]), rt.render(out),
                                                     "vantix", "vantix-emu", lineterm=""))
        if problem:
            failed += 1
            print(f"FAIL seed {seed} [{target}]\n{problem}\n{transcript(seed)}\n")
    print(f"{len(jobs) - failed} save and restore runs passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
