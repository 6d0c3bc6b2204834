#!/usr/bin/env python3
"""Runs generated console sessions (fixed seeds) through `vantix --paced` and
through `vantix-emu --paced` on the real image, each with a store file of its
own, and compares them byte for byte: the console output of every power-up and
the store file at the end.

The sessions use the words whose output does not depend on timing (no TIME,
RANDOM or TIX counts): definitions with every control structure, abandoned and
refused definitions, FORGET, REPLACE, RESTORE, VARCON, W, ARRAY, the listings,
SAVE and LOAD with their questions, and power-ups in between; every line is
typed whole before it runs. Every loop ends by construction: FOR loops have
literal bounds, DO loops count down a VARCON of their own, and the stack depth
of all code is kept in bounds, so that no loop test meets an overflowed stack.
A difference is reported with its seed (--show SEED prints the session, --keep
DIR writes each one that differs)."""

import argparse
import concurrent.futures
import copy
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_transcripts import RAW_LINE, escape  # noqa: E402

# Kernel ops with a fixed stack effect: (items taken, items left).
OPS = {"DUP": (1, 2), "DROP": (1, 0), "SWAP": (2, 2), "OVER": (2, 3), "ROT": (3, 3),
       "1+": (1, 1), "1-": (1, 1), "ABS": (1, 1), "NOT": (1, 1), "+/-": (1, 1), "0=": (1, 1),
       "+": (2, 1), "-": (2, 1), "*": (2, 1), "AND": (2, 1), "OR": (2, 1), "XOR": (2, 1),
       "==": (2, 1), "!=": (2, 1), ">": (2, 1), ">=": (2, 1), "<": (2, 1), "U<": (2, 1),
       "<=": (2, 1), "MOD": (2, 1), "/": (2, 1), "SHIFT": (2, 1), "BSET": (2, 1),
       "BCLR": (2, 1), "/MOD": (2, 2), "BTST": (2, 2), "*/": (3, 1), ".": (1, 0),
       ".H": (1, 0), ".D": (1, 0), "EMIT": (1, 0), ".S": (0, 0)}
OP_NAMES = sorted(OPS)
TEXTS = ["hi", "x\\41y", "two words", "", "\\0D", "(paren)"]
# The data stack holds 20 items; the session keeps well below, so that no loop
# test ever reads an overwritten cell (an overflowing stack is reported only at
# the end of the line).
DEPTH_LIMIT = 12


class Frag:
    """Code with its stack effect: `net` items left, `peak` the most above the start."""

    def __init__(self, text="", net=0, peak=0):
        self.text, self.net, self.peak = text, net, max(peak, net, 0)

    def then(self, other):
        return Frag((self.text + " " + other.text).strip(), self.net + other.net,
                    max(self.peak, self.net + other.peak))


def seq(*frags):
    out = Frag()
    for f in frags:
        out = out.then(f if isinstance(f, Frag) else Frag(f))
    return out


class Word:
    def __init__(self, name, frag, needs=0, calls=()):
        self.name, self.own, self.frag, self.needs = name, frag, frag, needs
        self.own_calls = set(calls)
        self.calls = set(calls)  # every word its code may run, itself excluded
        self.runs = None         # the word whose code REPLACE gave it


class Session:
    """A generated session: power-ups, each a list of stdin chunks for --paced.

    It keeps a model of the dictionary (the words it believes defined, with the
    stack effect of each) and of the depth of the data stack, so that every
    word it calls fits the stack. Names are never reused: a definition that
    fails leaves no older word of that name behind with another effect."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.runs = [[]]
        self.entries = []  # words and VARCONs, oldest first (names only for VARCONs)
        self.words = {}
        self.serial = 0
        self.depth = 0     # the most the data stack may hold now
        self.slots = {0: [], 1: None, 2: None}
        self.project = 0
        self.auto = None

    # --- input
    def line(self, text, effect=0):
        self.runs[-1].append(text.encode("latin-1") + b"\n")
        self.depth = max(0, self.depth + effect)

    def key(self, data):
        self.runs[-1].append(RAW_LINE + escape(data).encode("ascii") + b"\n")

    def fails(self):
        """The line just typed ends in an error: the report empties the stack."""
        self.depth = 0

    def fresh(self, prefix):
        self.serial += 1
        return "%s%d" % (prefix, self.serial)

    def varcons(self):
        return ["V1", "V2", "V3", "V4", "NSTP"] + [n for n in self.entries if n not in self.words]

    def callable(self, avail):
        return [w for n, w in self.words.items() if n in self.entries and w.needs <= avail]

    # --- code
    def number(self):
        r = self.rnd.random()
        if r < 0.6:
            return str(self.rnd.randint(-9, 20))
        if r < 0.8:
            return str(self.rnd.randint(-100000, 100000))
        if r < 0.9:
            return "0x%X" % self.rnd.randint(0, 0xFFFFFFFF)
        return self.rnd.choice(["%101", "-2147483648", "2147483647", "0", "300"])

    def item(self, avail, calls):
        """One step of code that takes at most `avail` items."""
        rnd = self.rnd
        r = rnd.random()
        if r < 0.25:
            return Frag(self.number(), 1)
        if r < 0.6:
            op = rnd.choice(OP_NAMES)
            takes, leaves = OPS[op]
            if takes <= avail:
                return Frag(op, leaves - takes, leaves - takes)
            return Frag(self.number(), 1)
        if r < 0.68:
            return Frag(rnd.choice(self.varcons()), 1)
        if r < 0.8:
            words = self.callable(avail)
            if words:
                w = rnd.choice(words)
                calls.add(w.name)
                calls.update(w.calls)
                return Frag(w.name, w.frag.net, w.frag.peak)
            return Frag(".S")
        if r < 0.86:
            return Frag('." %s"' % rnd.choice(TEXTS))
        if r < 0.9 and avail >= 1:
            return Frag("%d PICK" % rnd.randint(1, avail), 1, 1)
        if r < 0.94 and avail >= 2:
            return Frag("%d %s" % (rnd.randint(2, avail), rnd.choice(["ROLL", "INJECT"])), 0, 1)
        return Frag("%d EMIT" % rnd.choice([65, 66, 42, 7, 200]), 0, 1)

    def body(self, avail, calls, depth, length=None, balanced=False):
        """Code run with `avail` items below it; `balanced` leaves the depth as it found it."""
        rnd = self.rnd
        out = Frag()
        for _ in range(rnd.randint(0, 4) if length is None else length):
            have = avail + out.net
            if depth < 3 and rnd.random() < 0.25:
                f = self.structure(have, calls, depth + 1)
            else:
                f = self.item(have, calls)
            if out.net + f.peak + avail <= DEPTH_LIMIT:
                out = out.then(f)
        if balanced:
            while out.net > 0:
                out = out.then(Frag(rnd.choice(["DROP", ".", ".H"]), -1))
            while out.net < 0:
                out = out.then(Frag(self.number(), 1))
        return out

    def flag(self, avail):
        """Code that leaves one flag."""
        if avail >= 1 and self.rnd.random() < 0.5:
            return Frag("DUP %s %s" % (self.number(), self.rnd.choice(["<", ">", "=="])), 1, 2)
        return Frag(self.number(), 1)

    def counter(self):
        """A VARCON of its own for a DO loop, defined before the word that uses it."""
        name = self.fresh("L")
        self.line("0 VARCON %s" % name)
        self.entries.append(name)
        return name

    def structure(self, avail, calls, depth, last=False):
        """A control structure that leaves the depth as it found it."""
        rnd = self.rnd
        inner = lambda: self.body(avail, calls, depth, balanced=True)  # noqa: E731
        kind = rnd.randrange(9 if last else 8)
        if kind == 0:
            return seq(self.flag(avail), "IF", inner(), "THEN")
        if kind == 1:
            return seq(self.flag(avail), "IF", inner(), "ELSE", inner(), "THEN")
        if kind == 2:
            case = rnd.choice(["CASE", "<CASE", ">CASE"])
            sel = Frag("DUP" if avail and rnd.random() < 0.5 else self.number(), 1)
            on = lambda: self.body(avail + 1, calls, depth, balanced=True)  # noqa: E731
            return seq(sel, Frag(self.number(), 1), Frag(case, -1), on(), "ELSE", on(),
                       "THEN", Frag("DROP", -1))
        if kind in (3, 4):
            start, limit = rnd.randint(-3, 4), rnd.randint(-3, 4)
            step = rnd.choice([1, 2, 1, 3]) if limit >= start else rnd.choice([-1, -2])
            # BREAK and CONTI come first in the body, where the depth is the loop's own.
            lead = rnd.choice(["", "I . ", "I 2 MOD IF CONTI THEN ", "I %d == IF BREAK THEN " % limit])
            if last and rnd.random() < 0.3:
                lead = "I 1 == IF RP-4 RETURN THEN "
            return seq(Frag("%d %d %d" % (start, limit, step), 3), Frag("FOR " + lead.strip(), -3, 2),
                       inner(), "LOOP")
        # DO loops count down a VARCON of their own: the test takes one push.
        c = self.counter()
        head = Frag("%d W %s DO %s 1- W %s" % (rnd.randint(1, 4), c, c, c), 0, 1)
        if kind == 5:
            tail = Frag("%s 0= UNTIL" % c, 0, 1)
        elif kind == 6:
            tail = Frag("%s WHILE" % c, 0, 1)
        elif kind == 7:
            tail = Frag("%s 0= IF BREAK THEN AGAIN" % c, 0, 1)
        else:
            tail = Frag("1 IF RP-1 RETURN THEN AGAIN", 0, 1)  # only last in a word
        return seq(head, inner(), tail)

    # --- top-level lines
    def define(self):
        rnd = self.rnd
        name = self.fresh(rnd.choice(["A", "B", "QX", "Z", "WORD"]))
        calls = set()
        recursive = rnd.random() < 0.1
        code = self.body(1 if recursive else 0, calls, 0, rnd.randint(1, 5), balanced=recursive)
        if rnd.random() < 0.3 and code.peak <= DEPTH_LIMIT - 2:
            code = code.then(self.structure(code.net + recursive, calls, 1, last=True))
        if recursive:  # up to a limit of its own, or the return stack's
            code = code.then(Frag("1+ DUP 12 < IF %s THEN" % name, 0, 2))
        lines = self.wrap(": %s %s ;" % (name, code.text))
        for text in lines:
            self.line(text)
        if len(lines) > 1:
            # Had the definition failed on a line, the lines after it ran.
            self.line(".S FS")
            self.fails()
        self.words[name] = Word(name, code, 1 if recursive else 0, calls)
        self.entries.append(name)

    def wrap(self, text):
        """Lines short enough that the line input never breaks them itself: so
        no byte arrives while a line runs, as timing would decide where it goes.
        Lines end between whole tokens, not inside a text or behind W; now and
        then earlier than they must."""
        lines, current, quoted = [], [], False
        for token in text.split(" "):
            current.append(token)
            quoted = (token == '."' or quoted) and not (token.endswith('"') and token != '."')
            length = len(" ".join(current))
            if not quoted and token != "W" and length > 20 and (
                    length > 45 or self.rnd.random() < 0.05):
                lines.append(" ".join(current))
                current = []
        if current:
            lines.append(" ".join(current))
        return lines

    def call(self):
        rnd = self.rnd
        words = [w for w in self.callable(3)]
        if not words:
            return self.define()
        w = rnd.choice(words)
        args = [self.number() for _ in range(rnd.randint(w.needs, 3))]
        if self.depth + len(args) + w.frag.peak > DEPTH_LIMIT:
            self.line("FS")
            self.depth = 0
        after = self.depth + len(args) - w.needs + w.frag.net + w.needs
        printers = [rnd.choice([".", ".H", ".D"]) for _ in range(min(after, rnd.randint(0, 2)))]
        self.line(" ".join(args + [w.name] + printers + [".S"]), len(args) + w.frag.net - len(printers))

    def abandoned(self):
        rnd = self.rnd
        name = self.fresh("AB")
        form = rnd.randrange(7)
        if form == 0:
            self.line(": %s 1 2 NOPE ;" % name)
        elif form == 1:
            self.line(": %s 1 2" % name)
            self.line("3 ABORT")
        elif form == 2:
            self.line(": %s 1 IF 2 ;" % name)  # a structure left open
        elif form == 3:
            self.line(": %s 5 VARCON %s ;" % (name, self.fresh("VX")))
        elif form == 4:
            self.line(": %s" % rnd.choice(["123", "ABCDEFGHI", "0x10", ""]))
        elif form == 5:
            self.line(": %s 1 UNTIL ;" % name)  # a closing word without its opener
        else:
            self.line(": %s 1 2" % name)
            inner = self.fresh("IN")
            self.line(": %s 3 ;" % inner)  # a : inside the open definition takes its record
            self.words[inner] = Word(inner, Frag("3", 1))
            self.entries.append(inner)
            return
        self.fails()

    def run_own(self, w):
        w.frag, w.calls, w.runs = w.own, set(w.own_calls), None

    def forget(self, name):
        """FORGET: the entry and every newer one go; a word that ran forgotten code runs its own."""
        if name in self.entries:
            self.entries = self.entries[:self.entries.index(name)]
            self.words = {n: w for n, w in self.words.items() if n in self.entries}
            for w in self.words.values():
                if w.runs and w.runs not in self.words:
                    self.run_own(w)

    def maintain(self):
        rnd = self.rnd
        names = [n for n in self.entries if n in self.words]
        r = rnd.randrange(5)
        if r == 0 and names:
            name = rnd.choice(names)
            self.line("FORGET %s" % name)
            self.forget(name)
        elif r == 1 and len(names) >= 2:
            # The older word runs the newer's code: only where that keeps its
            # stack effect and does not make it run itself.
            a, b = sorted(rnd.sample(range(len(names)), 2))
            older, newer = self.words[names[a]], self.words[names[b]]
            self.line("REPLACE %s %s" % (newer.name, older.name))
            if (newer.frag.net, newer.needs) == (older.frag.net, older.needs) and \
                    older.name not in newer.calls:
                older.frag, older.calls, older.runs = newer.frag, set(newer.calls), newer.name
                for w in self.words.values():
                    if older.name in w.calls:
                        w.calls |= newer.calls | {newer.name}
            else:
                self.line("RESTORE %s" % older.name)
        elif r == 2 and names:
            w = self.words[rnd.choice(names)]
            self.line("RESTORE %s" % w.name)
            self.run_own(w)
        elif r == 3:
            self.line("FORGET %s" % rnd.choice(["V2", "NOPE", "DUP"]))
            self.fails()
        else:
            self.line("REPLACE %s NOPE" % rnd.choice(names or ["V1"]))
            self.fails()

    def snapshot(self):
        return copy.deepcopy((self.entries, self.words))

    def restore(self, project):
        state = self.slots.get(project)
        self.entries, self.words = copy.deepcopy(state) if state else ([], {})
        self.depth = 0

    def store(self):
        rnd = self.rnd
        names = [n for n in self.entries if n in self.words and self.words[n].needs == 0]
        if rnd.random() < 0.3 and names:
            self.line("AUTOEXE %s" % rnd.choice(names + ["0"]))
        n = rnd.choice([0, 1, 2, 2, 1, 3, -1])
        word = rnd.choice(["SAVE", "SAVE", "LOAD"])
        self.line("%d %s" % (n, word))
        if not 0 <= n <= 2:
            return self.fails()
        yes = rnd.random() < 0.85
        self.key(b"Y" if yes else b"y")
        if yes and word == "SAVE":
            self.project = n
            if n:
                self.slots[n] = self.snapshot()
        elif yes:
            self.restore(n)

    def power_up(self):
        self.runs.append([])
        self.restore(self.project)
        self.line(".S FS")  # what the auto-start word left
        self.depth = 0

    def misc(self):
        rnd = self.rnd
        text, effect, error = rnd.choice([
            ("USER", 0, False), ("?", 0, False), ("HX 255 . -1 .H DZ", 0, False),
            ("OPS", 0, False), ("0x200007F4 MEM", 0, False), ("0x200001F4 MEM", 0, False),
            ("IF", 0, True), ("doLIT", 0, True), ("7 0 /", 0, True), ("DROP DROP", -2, False),
            (" ".join(str(i) for i in range(1, 22)), 0, True), ("BACKOP", 0, False),
            ("NOBACK", 0, False), ("3 XNOP", 0, False), ("2 MS", 0, False),
            ("3 LED 2 LED", 0, False), ("1 2 ( a comment ) .S", 2, False),
            ("3 4 // the rest . .", 2, False), ("SEE V1", 0, False), ("SEE NOPE", 0, True),
            ("FS .S", 0, False)])
        self.line(text, effect)
        if error or text.startswith("FS"):
            self.fails()

    def top(self):
        rnd = self.rnd
        r = rnd.random()
        if r < 0.25:
            self.define()
        elif r < 0.45:
            self.call()
        elif r < 0.52:
            self.abandoned()
        elif r < 0.56:
            name = self.fresh(rnd.choice(["VA", "K", "LIM"]))
            self.line("%s VARCON %s" % (self.number(), name))
            self.entries.append(name)
        elif r < 0.6:
            v = rnd.choice(self.varcons())
            self.line("%s W %s %s ." % (self.number(), v, v))
        elif r < 0.64:
            i = rnd.choice([1, 2, 200, 0, 201, -1, -200, -201])
            self.line("%s %d ARRAY %d ARRAY ." % (self.number(), -abs(i) if i else 0, abs(i)))
        elif r < 0.69 and self.words:
            self.line("SEE %s" % rnd.choice(list(self.words)))
        elif r < 0.75:
            self.misc()
        elif r < 0.81:
            self.maintain()
        elif r < 0.84:
            self.line(rnd.choice([": DUP 1 2 + ;", ": OPS 7 . ;"]))  # same stack effect
            self.key(rnd.choice([b"Y", b"n"]))
        elif r < 0.91:
            self.store()
        elif r < 0.94:
            self.line("KEY . KEY? .")
            self.key(bytes([rnd.choice(b"AZ09 ~")]))
        elif r < 0.96:
            self.key(rnd.choice([b"12\x083 . 4\t5 + . .S\r", b"5 6\x12", b"\x00 7 .\r",
                                 b"8 9\x1b + . .S\r", b"1 ( 2 \x08\x08 3 . .S\r"]))
        else:
            self.power_up()


def generate(seed):
    s = Session(seed)
    for _ in range(s.rnd.randint(10, 30)):
        s.top()
    return s.runs


# Sessions that show a fault whose mending is under way elsewhere, with the
# fault. A session mended here no longer differs and must leave this list.
KNOWN = {}


def run_once(command, chunks, flash, timeout):
    args = command[:1] + ["--paced", "--flash", flash] + command[1:]
    try:
        p = subprocess.run(args, input=b"".join(chunks), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return e.stdout or b"", "timed out after %g s" % timeout
    status = None if p.returncode == 0 else "exit status %d: %s" % (
        p.returncode, p.stderr.decode("utf-8", "replace").strip())
    return p.stdout, status


def first_difference(a, b):
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return n, escape(a[max(0, n - 60):n + 60]), escape(b[max(0, n - 60):n + 60])


def compare(seed, targets, timeout):
    """Runs one session on both targets; returns None or a report."""
    runs = generate(seed)
    with tempfile.TemporaryDirectory(prefix="vxdiff-") as tmp:
        results = []
        for name, command in targets:
            flash = os.path.join(tmp, name + ".bin")
            outputs = []
            for chunks in runs:
                out, problem = run_once(command, chunks, flash, timeout)
                if problem:
                    return "seed %d: %s on run %d: %s" % (seed, name, len(outputs) + 1, problem)
                outputs.append(out)
            with open(flash, "rb") as f:
                results.append((outputs, f.read()))
    (host_out, host_flash), (emu_out, emu_flash) = results
    for n, (a, b) in enumerate(zip(host_out, emu_out)):
        if a != b:
            at, x, y = first_difference(a, b)
            return ("seed %d: the output of run %d differs at byte %d\n  host: %s\n  emu:  %s"
                    % (seed, n + 1, at, x, y))
    if host_flash != emu_flash:
        at, _, _ = first_difference(host_flash, emu_flash)
        return "seed %d: the store files differ at byte %d" % (seed, at)
    return None


def write_session(seed, directory):
    path = os.path.join(directory, "session-%d.txt" % seed)
    with open(path, "wb") as f:
        for n, chunks in enumerate(generate(seed)):
            f.write(b"# power-up %d: stdin of --paced\n" % (n + 1) + b"".join(chunks))
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vantix", required=True)
    ap.add_argument("--emu", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--sessions", type=int, default=300)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--keep", help="write the sessions that differ into this directory")
    ap.add_argument("--show", type=int, help="print the session of this seed and stop")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    opts = ap.parse_args()
    if opts.show is not None:
        for n, chunks in enumerate(generate(opts.show)):
            sys.stdout.write("# power-up %d\n" % (n + 1))
            sys.stdout.write(b"".join(chunks).decode("latin-1"))
        return 0
    targets = [("host", [opts.vantix]), ("emu", [opts.emu, opts.image])]
    seeds = range(opts.first_seed, opts.first_seed + opts.sessions)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        reports = dict(zip(seeds, pool.map(lambda s: compare(s, targets, opts.timeout), seeds)))
    failed = 0
    for seed, report in reports.items():
        if seed in KNOWN:
            if report:
                print("known: seed %d differs as expected (%s)" % (seed, KNOWN[seed]))
            else:
                print("seed %d no longer differs: take it out of KNOWN in %s" % (seed, __file__))
                failed += 1
            continue
        if not report:
            continue
        failed += 1
        print(report)
        if opts.keep:
            os.makedirs(opts.keep, exist_ok=True)
            print("  session: " + write_session(seed, opts.keep))
    print("differential: %d sessions, %d differ unexpectedly" % (len(seeds), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
