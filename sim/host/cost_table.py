#!/usr/bin/env python3
"""The cost table of the host build: what the firmware's C code costs on the
chip, measured on the firmware image in vantix-emu (--profile) and written to
sim/host/cost_table.inc, which `vantix` charges to its virtual clock.

    python3 sim/host/cost_table.py --emu build/host/vantix-emu --image build/chip/vantix.elf

(`make costs` runs it and builds vantix again; tests/clock_test.py measures
again and compares with the committed table, see `check`.)

The run is cut into intervals at each T-code step, each prompt step (a kernel
op named on a typed line) and each sleep of the core. An interval costs

    base[kind][op] + unit[op] * units + per_tx * tx + per_taken * taken + end[kind][how it ended]

kind: T (a T-code step), P (a prompt step), N (from a wake-up to the next step
or sleep), A (from a byte typed ahead, taken with no wake-up before it: the
interval before it ends as at a sleep), E (an error report, from its first
byte: the interval before it ends there), R (a part of the start-up, cut where
sim/host/startup_parts.hpp says);
units: the operand that an op's cost grows with (XNOP's count, PICK's depth,
...), read from the top cells of the data stack at the step; tx: bytes sent; taken:
bytes taken from the receive ring. A T-code step run the careful way (where
the Back-Ctrl line or the tracer has work before it) adds its own terms, and
the fast step before it what leaving the fast loop costs. Busy waits (the
model times them), register accesses (the model charges them) and interrupt
handlers (a cost of their own) are not part of it.

The workload is fixed in sim/host/cost_workload.py (SESSIONS), not taken from
the tests, so that the table changes only when the image does. The op count,
the interrupt number of USART2 and the error texts are read from the
firmware's sources."""

import argparse
import concurrent.futures
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cost_workload import SESSIONS  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.realpath(os.path.join(HERE, "..", ".."))
TABLE = os.path.join(HERE, "cost_table.inc")
OPS_DEF = os.path.join(ROOT, "core", "kernel_ops.def")

def source_constant(path, name):
    """The value of `constexpr uint32_t name = ...;` in a firmware source."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        m = re.search(r"constexpr uint32_t %s = (0x[0-9A-Fa-f]+|\d+)u?;" % name, f.read())
    if not m:
        raise SystemExit(f"{path}: no constant {name}")
    return int(m.group(1), 0)


def error_texts():
    """The error report's texts, by error bit (kErrorText of core/outer.cpp)."""
    with open(os.path.join(ROOT, "core", "outer.cpp"), encoding="utf-8") as f:
        m = re.search(r"kErrorText\[\] =(.*?);", f.read(), re.S)
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1)))
    return text.replace("\\0", "\0").split("\0")


KERNEL_OPS = source_constant("core/config.hpp", "kKernelOps")
REF = KERNEL_OPS  # a user entry's reference (bytes above the kernel ops)
COMPILED = KERNEL_OPS + 1  # at the prompt: an op that is compiled, not run
COST_ROWS = KERNEL_OPS + 2
FRAC = 256  # costs are written in 1/256 cycle
# Exceptions of the model with a handler in the firmware.
PENDSV = 14
SYSTICK = 15
USART2 = 16 + source_constant("board/regs.hpp", "USART2_IRQ")
# The errors that no session of the workload may show (but the one that types
# NOPE on purpose): their texts as the error report prints them.
UNEXPECTED_ERRORS = [error_texts()[source_constant("core/state.hpp", name).bit_length() - 1]
                     for name in ("NOT_FOUND", "SYNTAX", "STACK", "COMPILE_ONLY", "CODE_ACCESS",
                                  "CONTEXT")]

# The ops whose cost grows with the top of the stack at the step, and how
# (ARRAY writes a cell for a negative index and reads one for another). MS and
# DS are fitted with their count only to take it out: their passes between
# ticks lie inside the wait, which the model times. A division goes by the
# path that the chip's helper (board/chip/divide.cpp) takes for the
# magnitudes of the dividend (below the top; for */ the 32-bit product of the
# two cells below it) and the divisor (the top).
UNITS = {"XNOP": "count", "PICK": "depth", "ROLL": "depth", "INJECT": "depth",
         "/": "division", "MOD": "division", "/MOD": "division", "*/": "division",
         "ARRAY": "negative", "MS": "absorbed", "DS": "absorbed"}
DEPTH_LIMIT = 24  # the count of PICK, ROLL and INJECT, as far as it matters
# Divisions an op makes (/MOD takes the remainder, then the quotient).
DIVISIONS = {"/": 1, "MOD": 1, "/MOD": 2, "*/": 1}
DIVIDE_PATHS_DEF = os.path.join(ROOT, "board", "chip", "divide_paths.def")


def division_paths():
    """The paths of the chip's division as board/chip/divide_paths.def writes
    them: ([(field, condition)] of the helper, the same of MOD in the fetch
    loop), each condition a function of the magnitudes n and d."""
    kinds = {"DIVIDE_PATH": [], "MOD_PATH": []}
    with open(DIVIDE_PATHS_DEF, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"(DIVIDE_PATH|MOD_PATH)\((\w+), (\w+), (.*?)\)\s*(?://.*)?$", line)
            if m:
                code = compile(m.group(4), DIVIDE_PATHS_DEF, "eval")
                kinds[m.group(1)].append((m.group(3), lambda n, d, code=code: eval(code, {}, {"n": n, "d": d})))
    return kinds["DIVIDE_PATH"], kinds["MOD_PATH"]


HELPER_PATHS, MOD_PATHS = division_paths()
# Every path's cost field, in the order of the host's DivisionCosts. A
# quotient of 0 and MOD by the helper cost nothing of their own; each other
# path costs its own beyond the op's base (the rounds also a cost per bit of
# the quotient, the op's unit), MOD's against MOD's base.
FIELDS_OF_DIVISION = tuple(field for field, _ in HELPER_PATHS + MOD_PATHS)
NO_COST = ("zero", "modDivision")
PATHS = tuple(f for f in FIELDS_OF_DIVISION if f not in NO_COST)



def op_table():
    """{index: (name, immediate)} from the op list."""
    ops = {}
    with open(OPS_DEF, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'OP\((\d+), (\w+), "((?:[^"\\]|\\.)*)", ([^,]+),', line)
            if m:
                ops[int(m.group(1))] = (m.group(3).replace('\\"', '"'), "IMM" in m.group(4))
    if len(ops) != KERNEL_OPS:
        raise SystemExit(f"{OPS_DEF}: {len(ops)} ops, expected {KERNEL_OPS}")
    return ops


def paced(lines):
    return b"".join(line.encode("latin-1") + b"\n" for line in lines)


class Interval:
    __slots__ = ("kind", "op", "back", "careful", "comp", "users", "tos", "nos", "third", "tx",
                 "taken", "cpu", "end", "next")

    def __init__(self, fields):
        kind, op, back, comp, users, tos, nos, third, tx, taken, cpu, end = fields
        self.kind, self.op, self.end = kind, int(op), end
        if kind == "T" and self.op >= KERNEL_OPS:
            self.op = REF
        # Background control on; for a T-code step, run the careful way.
        self.back, self.comp = int(back) != 0, int(comp) != 0
        self.careful = kind == "T" and int(back) == 1
        self.users, self.tx, self.taken, self.cpu = int(users), int(tx), int(taken), int(cpu)
        self.tos = None if tos == "-" else int(tos)
        self.nos = None if nos == "-" else int(nos)
        self.third = None if third == "-" else int(third)
        self.next = None  # the interval that follows


def profile(emu, image, session, tmp, n):
    """The intervals of one session, its handlers {exception: (count, cycles)}
    and its MS passes {(serving, length): count} (see Model.ms_pass)."""
    path = os.path.join(tmp, f"s{n}.prof")
    args = [emu, "--paced", "--profile", path, image]
    p = subprocess.run(args, input=paced(session), capture_output=True, timeout=300)
    if p.returncode != 0:
        raise SystemExit(f"session {n}: {' '.join(args)}: status {p.returncode}: "
                         f"{p.stderr.decode('latin-1').strip()}")
    out = p.stdout.decode("latin-1")
    # A session that went wrong would measure something else.
    for bad in UNEXPECTED_ERRORS:
        if bad in out and "NOPE" not in "".join(session):
            raise SystemExit(f"session {n}: '{bad}' in its output:\n{out}")
    intervals, handlers, passes = [], {}, {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[0] == "H":
                handlers[int(fields[1])] = (int(fields[2]), int(fields[3]))
            elif fields[0] == "M":
                passes[(int(fields[1]), int(fields[2]))] = int(fields[3])
            else:
                intervals.append(Interval(fields))
    for a, b in zip(intervals, intervals[1:]):
        a.next = b
    return intervals, handlers, passes


def magnitude(cell):
    """A cell's magnitude as a signed number."""
    return abs(cell - (1 << 32) if cell & 0x80000000 else cell)


def signed(cell):
    return cell - (1 << 32) if cell & 0x80000000 else cell


def first_path(paths, n, d):
    """The index in PATHS of the first of `paths` whose condition holds for
    n and d, or None for a path without a cost of its own."""
    field = next(f for f, holds in paths if holds(n, d))
    return None if field in NO_COST else PATHS.index(field)


def mod_path(a, b):
    """MOD's own path for cells a and b (divide::modPath), or None."""
    return first_path(MOD_PATHS, abs(signed(a)), abs(signed(b)))


def division_path(n, d):
    """The path of the chip's helper for n / d (magnitudes), as
    divide::pathOf finds it: None for a quotient of 0, else an index of
    PATHS."""
    return first_path(HELPER_PATHS, n, d)


def fit(rows):
    """Least squares of y on (1, x1, x2, ...) for rows (y, [x...]); a column
    that never varies is left out (coefficient 0). Returns (intercept, [coefficients])."""
    k = len(rows[0][1])
    used = [j for j in range(k) if len({r[1][j] for r in rows}) > 1]
    m = len(used) + 1
    xs = [[1.0] + [float(r[1][j]) for j in used] for r in rows]
    a = [[sum(x[i] * x[j] for x in xs) for j in range(m)] +
         [sum(x[i] * r[0] for x, r in zip(xs, rows))] for i in range(m)]
    for i in range(m):  # Gauss-Jordan on the normal equations
        pivot = max(range(i, m), key=lambda r: abs(a[r][i]))
        a[i], a[pivot] = a[pivot], a[i]
        if abs(a[i][i]) < 1e-9:
            continue
        for r in range(m):
            if r != i and a[r][i]:
                f = a[r][i] / a[i][i]
                a[r] = [x - f * y for x, y in zip(a[r], a[i])]
    sol = [a[i][m] / a[i][i] if abs(a[i][i]) >= 1e-9 else 0.0 for i in range(m)]
    coef = [0.0] * k
    for j, v in zip(used, sol[1:]):
        coef[j] = v
    return sol[0], coef


def base_and_tx(rows):
    """(base, per byte sent) of rows (cpu, tx). Where every row sends as many
    bytes, the two cannot be told apart: an op that always prints the same
    (a listing, the status report) does its work while it prints, and the
    transmitter sends meanwhile, so its cost goes with its bytes; a median
    where nothing is sent."""
    sent = {t for _, t in rows}
    if len(sent) > 1:
        b, (t,) = fit([(c, [t]) for c, t in rows])
        return b, t
    cost = statistics.median(c for c, _ in rows)
    tx = sent.pop()
    return (0.0, cost / tx) if tx else (cost, 0.0)


def per_byte(typical):
    """The base cost and the costs per byte sent and per byte taken, from
    typical(sent, taken), the usual cost of an interval that sent and took so
    many bytes (None when there was none): the base from (0, 0), a byte taken
    from (0, 1), a byte sent from (1, 1). Not clamped."""
    base = typical(0, 0) or 0.0
    taken = typical(0, 1)
    per_taken = taken - base if taken is not None else 0.0
    echoed = typical(1, 1)
    per_tx = echoed - base - per_taken if echoed is not None else 0.0
    return base, per_tx, per_taken


class Model:
    """The costs, fitted to the intervals of the workload."""

    def __init__(self, ops, intervals, handlers, passes):
        self.ops = ops
        # A pass of the MS wait that takes nothing, serving the Back-Ctrl line
        # (a running program, background control on) or not: the host counts
        # the wait in these passes.
        self.ms_pass = []
        for serving in (0, 1):
            mine = {length: n for (s, length), n in passes.items() if s == serving}
            self.ms_pass.append(max(mine, key=mine.get) if mine else 0)
        self.unit = {}
        self.division = [0.0] * len(PATHS)  # per path of the division helper
        self.tcode = {}   # op: (base, per byte sent)
        self.prompt = {}  # op or COMPILED: (base, per byte sent)
        self.lookup = (0.0, 0.0)  # per op index, per user entry
        self.fit_tcode([i for i in intervals if i.kind == "T" and not i.back and i.end == "T"])
        self.fit_prompt([i for i in intervals if i.kind == "P" and i.end == "P" and i.next])
        self.fit_ends(intervals)
        self.fill_from_ends(intervals)
        self.fit_background(intervals)
        self.fit_idle(intervals)
        self.fit_ahead(intervals)
        self.fit_report(intervals)
        self.handler = {e: (c / n if n else 0.0) for e, (n, c) in handlers.items()}

    def units(self, iv):
        how = UNITS.get(self.ops.get(iv.op, ("", False))[0])
        if how is None or iv.tos is None:
            return 0
        if how in ("count", "absorbed"):
            return iv.tos
        if how == "division":
            return self.divisions(iv)[1]
        if how == "negative":
            return 1 if iv.tos & 0x80000000 else 0
        s = iv.tos - (1 << 32) if iv.tos & 0x80000000 else iv.tos
        return max(0, min(s, DEPTH_LIMIT))

    def divisions(self, iv):
        """The divisions the op of `iv` makes: (count by path, the quotient's
        bits summed over those in rounds); none for a divisor 0 (refused), a
        quotient 0, an op compiled at the prompt."""
        paths = [0] * len(PATHS)
        name = self.ops.get(iv.op, ("", False))[0]
        count = DIVISIONS.get(name)
        if not count or iv.tos is None or (iv.kind == "P" and self.key(iv) == COMPILED):
            return paths, 0
        n = magnitude((iv.third * iv.nos) & 0xFFFFFFFF if name == "*/" else iv.nos)
        d = magnitude(iv.tos)
        path = mod_path(iv.nos, iv.tos) if name == "MOD" else None
        if path is None:
            path = division_path(n, d)
        if path is None:
            return paths, 0
        paths[path] = count
        bits = count * max(0, n.bit_length() - d.bit_length()) if PATHS[path] == "rounds" else 0
        return paths, bits

    def extra(self, iv):
        """What the operand adds to the cost of the op of `iv`."""
        paths, _ = self.divisions(iv)
        return (self.unit.get(iv.op, 0.0) * self.units(iv) +
                sum(c * n for c, n in zip(self.division, paths)))

    def key(self, iv):
        """The prompt table's row: the op, or COMPILED for one laid down as T-code."""
        if iv.comp and not self.ops[iv.op][1]:
            return COMPILED
        return iv.op

    def look(self, iv):
        """The lookup the prompt step `iv` charges (its op found by name)."""
        return self.lookup[0] * iv.op + self.lookup[1] * iv.users

    def fit_tcode(self, intervals):
        by_op = {}
        for iv in intervals:
            by_op.setdefault(iv.op, []).append(iv)
        self.fit_divisions({op: ivs for op, ivs in by_op.items()
                            if self.ops.get(op, ("", False))[0] in DIVISIONS})
        for op, ivs in by_op.items():
            name = self.ops.get(op, ("", False))[0]
            if name in DIVISIONS:
                continue
            if name in UNITS:
                b, (u, t) = fit([(iv.cpu, [self.units(iv), iv.tx]) for iv in ivs])
                # The passes between ticks lie inside the wait that the model times.
                self.unit[op] = 0.0 if UNITS[name] == "absorbed" else u
            else:
                b, t = base_and_tx([(iv.cpu, iv.tx) for iv in ivs])
            self.tcode[op] = (b, t)

    def fit_divisions(self, by_op):
        """The division ops together, as their paths are the same helper's: the
        base of each op (with a quotient of 0), the cost of each path beyond
        that, and per bit of a quotient in rounds."""
        ops = sorted(by_op)
        rows = []
        for op in ops:
            for iv in by_op[op]:
                paths, bits = self.divisions(iv)
                rows.append((iv.cpu, [float(op == o) for o in ops[1:]] + paths + [bits]))
        if not rows:
            return
        b, coef = fit(rows)
        k = len(ops) - 1
        for j, op in enumerate(ops):
            self.tcode[op] = (b + (coef[j - 1] if j else 0.0), 0.0)
            self.unit[op] = coef[-1]
        self.division = coef[k:k + len(PATHS)]

    def predict_tcode(self, iv, tx=None):
        b, t = self.tcode.get(iv.op, (self.tcode_default(), 0.0))
        return b + t * (iv.tx if tx is None else tx) + self.extra(iv)

    def tcode_default(self):
        return statistics.median(b for b, _ in self.tcode.values())

    def fit_prompt(self, intervals):
        # Each interval holds its op and the lookup of the next op named: the
        # lookup goes with the step that follows, linear in the op's index (the
        # names are compared in order) and in the user entries (searched first).
        pairs = [iv for iv in intervals if iv.next.kind == "P" and iv.op >= 0]
        for _ in range(8):
            by_key = {}
            for iv in pairs:
                rest = iv.cpu - self.look(iv.next) - self.extra(iv)
                by_key.setdefault(self.key(iv), []).append((rest, iv.tx))
            self.prompt = {k: base_and_tx(rows) for k, rows in by_key.items()}
            rows = [(iv.cpu - self.predict_prompt(iv), [iv.next.op, iv.next.users]) for iv in pairs]
            _, self.lookup = fit(rows)

    def predict_prompt(self, iv):
        b, t = self.prompt.get(self.key(iv), (self.prompt_default(), 0.0))
        return b + t * iv.tx + self.extra(iv)

    def prompt_default(self):
        return statistics.median(b for b, _ in self.prompt.values())

    def fit_ends(self, intervals):
        """What an interval costs beyond its op by the way it ended: T at a prompt
        step (the program returned and the line goes on) or at a sleep (the line
        ended), P at a T-code step (a user word runs) or at a sleep."""
        self.ends = {}
        for kind, end in (("T", "P"), ("T", "S"), ("P", "T"), ("P", "S")):
            rest = []
            for iv in intervals:
                if iv.kind != kind or iv.end != end or iv.back or iv.op < 0:
                    continue
                if (iv.op not in self.tcode) if kind == "T" else (self.key(iv) not in self.prompt):
                    continue
                p = self.predict_tcode(iv) if kind == "T" else self.predict_prompt(iv)
                if end == "P" and iv.next:
                    p += self.look(iv.next)
                rest.append(iv.cpu - p)
            self.ends[(kind, end)] = max(0.0, statistics.median(rest)) if rest else 0.0

    def fill_from_ends(self, intervals):
        """An op that always ends its stretch (; at the end of a line) has its
        cost from those stretches, less what the way it ended costs."""
        for kind, table in (("T", self.tcode), ("P", self.prompt)):
            rest = {}
            for iv in intervals:
                if iv.kind != kind or iv.end == kind or iv.back or iv.op < 0 or iv.end not in "TPS":
                    continue
                key = iv.op if kind == "T" else self.key(iv)
                if key in table:
                    continue
                r = iv.cpu - self.ends[(kind, iv.end)] - self.extra(iv)
                if iv.end == "P" and iv.next:
                    r -= self.look(iv.next)
                rest.setdefault(key, []).append(r)
            for key, r in rest.items():
                table[key] = (max(0.0, statistics.median(r)), 0.0)

    def fit_background(self, intervals):
        """The careful step: the base from the steps that found nothing to take,
        the cost of a byte taken from those that took one and sent nothing (a
        line's 17th byte on), and of a byte sent from those that took one and
        echoed it. (A fit over all would follow the few steps at which a line
        is evaluated.) And what a fast step followed by a careful one costs
        beyond its op: the fast loop left, the Back-Ctrl line found busy."""
        steps = [iv for iv in intervals if iv.kind == "T" and iv.end == "T"]
        left = [iv.cpu - self.predict_tcode(iv) for iv in steps
                if not iv.careful and iv.op in self.tcode and iv.next.careful]
        self.fast_to_careful = max(0.0, statistics.median(left)) if left else 0.0
        # MS and DS serve the Back-Ctrl line in their wait: its first pass costs more.
        waits = [iv.cpu - self.predict_tcode(iv) for iv in steps
                 if iv.back and not iv.careful and self.ops.get(iv.op, ("",))[0] in ("MS", "DS")
                 and iv.op in self.tcode]
        self.wait_head_back = max(0.0, statistics.median(waits)) if waits else 0.0
        rest = {}
        for iv in (iv for iv in steps if iv.careful):
            own = self.tcode.get(iv.op, (0.0, 0.0))[1] != 0
            tx = 0 if own else iv.tx
            rest.setdefault((tx, iv.taken), []).append(iv.cpu - self.predict_tcode(iv, None if own else 0))

        def typical(tx, taken):
            return statistics.median(rest[(tx, taken)]) if (tx, taken) in rest else None

        base, per_tx, per_taken = per_byte(typical)
        self.background = (base, max(0.0, per_tx), max(0.0, per_taken))

    def fit_idle(self, intervals):
        """From a wake-up to the next step or sleep: the line editor, the start of
        a line's evaluation. Most of these take one byte and echo it, or wake for
        the tick alone: the base and the cost per byte received and sent come from
        those (a fit over all would follow the few that print a long message);
        what an evaluation begins with goes by how it ended. The start-up: each
        of its parts (the op field of an R interval)."""
        wake = [iv for iv in intervals if iv.kind == "N"]

        def typical(tx, taken):
            c = [iv.cpu for iv in wake if iv.end == "S" and iv.tx == tx and iv.taken == taken]
            return statistics.median(c) if c else None

        base, per_tx, per_taken = per_byte(typical)

        def extra(end):
            rest = [iv.cpu - base - per_tx * iv.tx - per_taken * iv.taken -
                    (self.look(iv.next) if end == "P" and iv.next else 0)
                    for iv in wake if iv.end == end]
            return max(0.0, statistics.median(rest)) if rest else 0.0

        self.wake = (base, max(0.0, per_tx), max(0.0, per_taken), extra("P"), extra("T"))
        # The last part is the report, sent while the transmitter is busy: its
        # cost goes with its bytes, and so does that of the bytes the parts
        # before it send (the greeting); the rest of a part at its cut.
        start = [iv for iv in intervals if iv.kind == "R"]
        parts = 1 + max(iv.op for iv in start)
        last = [iv for iv in start if iv.op == parts - 1 and iv.tx]
        self.startup_per_byte = statistics.median(iv.cpu / iv.tx for iv in last) if last else 0.0
        self.startup = [max(0.0, statistics.median(iv.cpu - self.startup_per_byte * iv.tx
                                                   for iv in start if iv.op == k))
                        for k in range(parts - 1)]

    def fit_ahead(self, intervals):
        """From a byte typed ahead to the next step or sleep: the line editor on
        a backlog, a byte after the other with no sleep between. The base and
        the costs per byte taken and sent by least squares over those that end
        in a sleep (the backlog used up); what an evaluation begins with goes by
        how it ended."""
        ahead = [iv for iv in intervals if iv.kind == "A"]
        done = [iv for iv in ahead if iv.end == "S"]
        base, (taken, tx) = fit([(iv.cpu, [iv.taken, iv.tx]) for iv in done]) if done else (0.0, (0.0, 0.0))

        def extra(end):
            rest = [iv.cpu - base - taken * iv.taken - tx * iv.tx -
                    (self.look(iv.next) if end == "P" and iv.next else 0)
                    for iv in ahead if iv.end == end]
            return max(0.0, statistics.median(rest)) if rest else 0.0

        self.ahead = (max(0.0, base), max(0.0, tx), max(0.0, taken), extra("P"), extra("T"))

    def fit_report(self, intervals):
        """An error report, from its first byte to the next sleep: the reset of
        the interpreter's state that comes before its last byte (the base) and
        the cost of each byte, by least squares over the reports, whose caret
        lines differ in length."""
        rows = [(iv.cpu, [iv.tx]) for iv in intervals if iv.kind == "E" and iv.end == "S"]
        base, (tx,) = fit(rows) if rows else (0.0, (0.0,))
        self.report = (max(0.0, base), max(0.0, tx))


def measure(emu, image):
    ops = op_table()
    with tempfile.TemporaryDirectory(prefix="vx-costs-") as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            runs = list(pool.map(lambda s: profile(emu, image, s[1], tmp, s[0]),
                                 enumerate(SESSIONS)))
    intervals = [iv for r, _, _ in runs for iv in r]
    handlers, passes = {}, {}
    for _, h, m in runs:
        for e, (n, c) in h.items():
            t = handlers.setdefault(e, [0, 0])
            t[0] += n
            t[1] += c
        for length, n in m.items():
            passes[length] = passes.get(length, 0) + n
    return Model(ops, intervals, handlers, passes)


def fixed(v):
    return max(0, int(round(v * FRAC)))


def fixed_signed(v):
    """A cost against another that may be the higher one (MOD's own paths)."""
    return int(round(v * FRAC))


def render(m, image):
    lines = [
        "// Generated by sim/host/cost_table.py from vantix-emu --profile on the firmware",
        f"// image ({os.path.basename(image)}); do not edit: make costs writes it again. Cycles in",
        f"// 1/{FRAC}.",
        "// Rows {base, per byte sent, per operand unit, the unit}; an op the workload does not",
        "// run takes the median of the others. A division op's unit is a bit of the",
        "// quotient of a division in rounds; its base holds a quotient of 0, and each",
        "// division costs more by the helper's path (kDivision).",
        f"constexpr uint32_t kFrac = {FRAC};",
        f"constexpr int32_t kDepthLimit = {DEPTH_LIMIT};",
    ]

    def rows(table, default, labels):
        out = []
        for op in range(COST_ROWS):
            b, t = table.get(op, (default, 0.0))
            label = labels.get(op) or m.ops.get(op, ("",))[0]
            note = "" if op in table else " (not run)"
            u = m.unit.get(op, 0.0)
            kind = {"count": "COUNT", "depth": "DEPTH", "division": "DIVISION",
                    "negative": "NEGATIVE"}.get(
                UNITS.get(m.ops.get(op, ("",))[0]))
            kind = kind if fixed(u) or kind == "DIVISION" else "NONE"
            out.append(f"    {{{fixed(b)}, {fixed(t)}, {fixed(u)}, Unit::{kind}}},  "
                       f"// {op} {label}{note}")
        return out

    lines.append("// A T-code step: the op and the fetch loop's pass.")
    lines.append("constexpr OpCost kTCodeCosts[kCostRows] = {")
    lines += rows(m.tcode, m.tcode_default(), {REF: "a user word's reference", COMPILED: "-"})
    lines += ["};",
              "// A prompt step: the op run at once (or laid down as T-code, the last row).",
              "constexpr OpCost kPromptCosts[kCostRows] = {"]
    lines += rows(m.prompt, m.prompt_default(), {REF: "-", COMPILED: "any other op compiled"})
    e = m.ends
    cost = dict(zip(PATHS, m.division))
    lines += ["};",
              "// A division beyond a quotient of 0, by the path of the chip's helper and",
              "// MOD's own in the loop, in the order of board/chip/divide_paths.def.",
              "constexpr DivisionCosts kDivision = {" +
              ", ".join(str(0 if f in NO_COST else fixed_signed(cost[f]) if f.startswith("mod")
                            else fixed(cost[f])) for f in FIELDS_OF_DIVISION) + "};",
              "// The lookup of the op a prompt step names, per op index and per user entry.",
              f"constexpr uint32_t kLookupPerOp = {fixed(m.lookup[0])};",
              f"constexpr uint32_t kLookupPerUser = {fixed(m.lookup[1])};",
              "// Beyond the op, by how the interval ended: the program returns to the line",
              "// with a prompt step next, or the line ends; a user word runs after a prompt",
              "// step, or the line ends.",
              f"constexpr uint32_t kTCodeToPrompt = {fixed(e[('T', 'P')])};",
              f"constexpr uint32_t kTCodeToSleep = {fixed(e[('T', 'S')])};",
              f"constexpr uint32_t kPromptToTCode = {fixed(e[('P', 'T')])};",
              f"constexpr uint32_t kPromptToSleep = {fixed(e[('P', 'S')])};"]
    b, t, r = m.background
    w = m.wake
    lines += ["// A T-code step the careful way (the Back-Ctrl line served before it): per step,",
              "// per byte sent, per byte taken from the receive ring; and a fast step that",
              "// ends where a careful one begins (the fast loop left).",
              f"constexpr IdleCost kBackground = {{{fixed(b)}, {fixed(t)}, {fixed(r)}}};",
              f"constexpr uint32_t kFastToCareful = {fixed(m.fast_to_careful)};",
              "// MS or DS that serves the Back-Ctrl line in its wait: more at its head.",
              f"constexpr uint32_t kWaitHeadBack = {fixed(m.wait_head_back)};",
              "// From a wake-up to a sleep: {base, per byte sent, per byte taken}; more",
              "// where it ends in a prompt step or a T-code step.",
              f"constexpr IdleCost kWake = {{{fixed(w[0])}, {fixed(w[1])}, {fixed(w[2])}}};",
              f"constexpr uint32_t kWakeToPrompt = {fixed(w[3])};",
              f"constexpr uint32_t kWakeToTCode = {fixed(w[4])};",
              "// From a byte typed ahead (no wake-up before it) to a sleep: {base, per byte",
              "// sent, per byte taken}; more where it ends in a prompt step or a T-code step.",
              f"constexpr IdleCost kAhead = {{{fixed(m.ahead[0])}, {fixed(m.ahead[1])}, {fixed(m.ahead[2])}}};",
              f"constexpr uint32_t kAheadToPrompt = {fixed(m.ahead[3])};",
              f"constexpr uint32_t kAheadToTCode = {fixed(m.ahead[4])};",
              "// An error report: the interpreter's reset before its last byte, and each byte.",
              f"constexpr uint32_t kReportReset = {fixed(m.report[0])};",
              f"constexpr uint32_t kReportPerByte = {fixed(m.report[1])};",
              "// The start-up (sim/host/startup_parts.hpp): each part that ends at a cut,",
              "// and for each byte sent (the whole of the last part, the report).",
              "constexpr uint32_t kStartupCosts[] = {" +
              ", ".join(str(fixed(c)) for c in m.startup) + "};",
              f"constexpr uint32_t kStartupPerByte = {fixed(m.startup_per_byte)};",
              "// A pass of the MS wait that takes no byte, and one that serves the Back-Ctrl",
              "// line (a running program with background control on).",
              f"constexpr uint32_t kMsPass = {fixed(m.ms_pass[0])};",
              f"constexpr uint32_t kMsPassBack = {fixed(m.ms_pass[1])};",
              "// Interrupt handlers: entry, the handler and the return.",
              f"constexpr uint32_t kSysTickCost = {fixed(m.handler.get(SYSTICK, 0.0))};",
              f"constexpr uint32_t kUsart2Cost = {fixed(m.handler.get(USART2, 0.0))};",
              f"constexpr uint32_t kPendSvCost = {fixed(m.handler.get(PENDSV, 0.0))};", ""]
    return "\n".join(lines)


FIELDS = {"OpCost": ("base", "per byte", "per unit", "unit"),
          "IdleCost": ("base", "per byte sent", "per byte taken"),
          "DivisionCosts": FIELDS_OF_DIVISION}


def values(text):
    """The table's numbers by name: "kTCodeCosts[49] per unit" and the like."""
    out = {}
    block = None
    for line in text.splitlines():
        m = re.match(r"constexpr (\w+) (\w+)(\[\w+\])? = ([^/]*)", line)
        if m:
            kind, block, rest = m.group(1), m.group(2), m.group(4)
            nums = re.findall(r"\w+", rest.strip(" {};"))
            if m.group(3) == "[]":  # an array of numbers
                for i, v in enumerate(nums):
                    out[f"{block}[{i}]"] = v
                continue
            for field, v in zip(FIELDS.get(kind, ("",)), nums):
                out[f"{block} {field}".strip()] = v
            continue
        m = re.match(r"\s*\{([^}]*)\},\s*// (\d+)", line)
        if m and block:
            for field, v in zip(FIELDS["OpCost"], m.group(1).split(", ")):
                out[f"{block}[{m.group(2)}] {field}"] = v
    return out


# How far a committed cost may lie from what the image measures now. A
# program's time is the sum of its costs, so costs 3 % off put it at most 3 %
# off; 8 cycles absorb the few cycles by which an unrelated change of code
# layout moves a branch or a literal load. An operand unit is a pass of a
# short loop (XNOP's is 8 cycles): there a quarter of a cycle is already much.
TOLERANCE = 0.03
SLACK = 8 * FRAC
UNIT_SLACK = FRAC // 4


def check(committed, measured):
    """What differs by more than the tolerance, one line each."""
    a, b = values(committed), values(measured)
    problems = []
    for key in sorted(set(a) | set(b)):
        x, y = a.get(key), b.get(key)
        if x is None or y is None or not re.fullmatch(r"-?\d+", x) or not re.fullmatch(r"-?\d+", y):
            if x != y:
                problems.append(f"{key}: {x} in the table, {y} measured")
            continue
        slack = UNIT_SLACK if key.endswith("per unit") else SLACK
        if abs(int(x) - int(y)) > max(slack, TOLERANCE * max(int(x), int(y))):
            problems.append(f"{key}: {int(x) / FRAC:.2f} cycles in the table, "
                            f"{int(y) / FRAC:.2f} measured")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--emu", required=True, help="the vantix-emu binary")
    ap.add_argument("--image", required=True, help="the firmware image (vantix.elf)")
    ap.add_argument("--out", default=TABLE, help=f"the table to write (default {TABLE})")
    opts = ap.parse_args()
    text = render(measure(opts.emu, opts.image), opts.image)
    with open(opts.out, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"wrote {opts.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
