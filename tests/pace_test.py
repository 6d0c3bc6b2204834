#!/usr/bin/env python3
"""Typing that queues while a program waits or computes, on three runners:
`vantix-emu --spin` (every pass of every busy-wait loop run: the reference),
`vantix-emu` as it runs by default (the passes that change nothing skipped)
and `vantix`.

Each generated session (a fixed seed) is one power-up fed unpaced, at the line
rate, as a terminal types: a definition or two, background control on or off,
perhaps an MS at the prompt with typing queued behind it, then a program that
waits in MS or DS, computes, or both, and what is typed while it runs: filler
LF bytes (the console ignores them; each takes a byte time), Ctrl-B, Back-Ctrl
lines, ESC, Ctrl-C, or a prompt line long enough that the line input breaks it
and the rest arrives while its word runs. Each session lasts at most about half
a second of virtual time; two sessions of their own come first (FIXED).
Compared: the output byte for byte and the count of bytes the receive ring
dropped.

`vantix-emu` must equal `--spin` on every session. `vantix` must equal it on
every session but those of the kind `loose`, where typing lands in a program
that computes or prints, up to its end and beyond: there the instruction a
byte meets follows the host's fitted clock (within 3 % of the image's), and so
does what the program has printed by then. In the others the typing reaches
the program while it waits in MS or DS, or at the prompt, and ends before the
program does; the compute loops among them run until ESC, and their Back-Ctrl
lines hold only words whose output does not depend on the instruction they met.

--show SEED prints a session's input, --keep DIR writes the input of each
session that differs."""

import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_transcripts import escape  # noqa: E402

DROPPED = re.compile(rb"(\d+) bytes dropped by the receive ring")
CTRL_B, CTRL_C, ESC, LF = b"\x02", b"\x03", b"\x1b", b"\n"

# Back-Ctrl lines whose output is the same whichever instruction took their
# last byte: numbers (pending for PWM1 and MOT), settings, refusals. Their
# output is short: the program goes on once it is sent, and one that outlasts
# a wait starts the next wait as the transmitter has it, no longer at a tick.
STEADY_LINES = ["700", "500 PWM1", "12 PWM2", "300 FREQ 0 FREQ", "HX", "DZ", "NOPE", "DUP",
                "1234567890123456789012", "5 W V1", "RUN", "7 MOT"]
# Lines that show the program's stack: steady while MS or DS waits, but not
# between two waits, where the next wait's count is on the stack.
STACK_LINES = [".S", "HX 9 .S DZ", "3 4 .S"]
# Lines whose output depends on more: listings, background control off.
LOOSE_LINES = ["?", "SEE V1", "0x200001F4 MEM", "NOBACK"]
# What a program ends with: a pending number, if any, goes to PWM1 and 33
# stays; then the stack and a number.
TAILS = ["33 PWM1 .S", ".S", "V1 . .S", "7 .", "", "33 PWM1 V1 ."]
BYTE_MS = 10 / 115.2  # one byte at the line rate
# Typed into a program with background control off, at most this much waits
# in the ring before a Ctrl-B takes it (in all but the loose sessions): where
# a full ring drops bytes until the program ends, how many it drops follows
# the tick at which the program ends, which the host's clock, within 3 % of
# the image's, may miss by one.
QUEUED_MOST = 400


class Session:
    """The bytes of one session and its kind.

    wait: a program that waits in MS or DS, with three instructions between
    its waits, none of which prints; prompt: the same after an MS at the prompt
    with lines typed behind it; endless: a loop, computing or waiting, until
    ESC; loose: a program that computes or prints, typed into up to its end
    and beyond. In all but the loose ones, what is typed into a program ends
    a few milliseconds before the program can end (its waits counted from a
    tick that the host may place a tick later); a wait's Ctrl-C and a line
    that shows the stack come only where there is one wait."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.data = bytearray()
        self.kind = self.rnd.choice(["wait", "wait", "prompt", "endless", "loose"])
        self.back = False  # background control as the program runs
        self.queued = 0  # bytes typed into it while background control is off
        self.later = 0  # ms by which the Back-Ctrl lines' output may put off its end
        # Typing begins once the start-up report is out (a Ctrl-B during the
        # start-up is another matter): the filler typed meanwhile waits in the
        # ring, and the prompt works through it first.
        self.data += LF * 350
        getattr(self, "make_" + self.kind)()

    # --- typing
    def line(self, text):
        """A line at the prompt, and time for the prompt to catch up with it
        (its echo and answer are longer than the line) and wait for the next."""
        self.data += text.encode("latin-1") + b"\r" + LF * 24

    def type(self, data):
        self.data += data
        if data == CTRL_B:
            self.back = True
        elif not self.back:
            self.queued += len(data)

    def filler(self, most):
        self.type(LF * self.rnd.randint(0, max(0, most)))

    def typed_ms(self, since):
        """The time the bytes typed since position `since` take."""
        return (len(self.data) - since) * BYTE_MS

    def until(self, since, ms):
        """Filler up to `ms` after position `since`."""
        self.data += LF * max(0, int((ms - self.typed_ms(since)) / BYTE_MS) + 1)

    def background(self):
        """BACKOP, NOBACK or nothing at the prompt before the run."""
        r = self.rnd.random()
        if r < 0.4:
            self.line("BACKOP")
            self.back = True
        elif r < 0.6:
            self.line("NOBACK")

    def start(self, word):
        """Runs `word`: a line of its own, or the end of a long prompt line that
        the line input breaks, so that the line's rest arrives while it runs.
        Returns where the run's typing begins."""
        if self.rnd.random() < 0.2:
            self.data += b"DZ " * 21 + word.encode() + b" "
        else:
            self.data += word.encode() + b"\r"
        return len(self.data)

    def typing(self, since, ms, lines, ctrl_c=False, loose=False):
        """What is typed while the program runs, LF filler between, all of it
        within `ms` after position `since`: Ctrl-B, Back-Ctrl lines, ESC,
        Ctrl-C, long pauses (with background control off the ring fills)."""
        rnd = self.rnd

        def room():
            return int((ms - self.typed_ms(since)) / BYTE_MS)

        while room() > 0:
            if not loose and not self.back and self.queued > QUEUED_MOST - 300:
                self.type(CTRL_B)
            self.filler(min(300, room()))
            r = rnd.random()
            if r < 0.3:
                event = CTRL_B
            elif r < 0.75:
                event = rnd.choice(lines).encode() + b"\r"
            elif r < 0.85:
                event = ESC
            elif r < 0.9 and ctrl_c:
                event = CTRL_C
            elif loose or self.back:
                event = LF * rnd.randint(0, 600)
            else:
                continue
            if len(event) > room():
                break
            self.type(event)
            self.back = self.back and event != b"NOBACK\r"
            # Echoed twice, and what it prints: a status report, a listing.
            self.later += 2 * len(event) * BYTE_MS + {b"?\r": 20, b"SEE V1\r": 6}.get(event, 3)

    def finish(self, since, ms):
        """The prompt after the program, which has ended by `ms` after position
        `since` and what its Back-Ctrl lines printed: the stack and a sum."""
        self.until(since, ms + self.later)
        self.data += b"\r.S 1 2 + .\r"

    # --- the kinds of session
    def wait_word(self):
        """A program that spends its time in MS or DS, three instructions
        between its waits: (its words, the least and the most time it takes in
        ms, an MS of n lasting from n - 1 to n, and whether it is one wait, which
        a Ctrl-C ends)."""
        rnd = self.rnd
        if rnd.random() < 0.15:
            return "1 DS", 99, 100, True
        count = rnd.randint(2, 12)
        each = rnd.randint(max(2, 16 // count), 120 // count)
        return "1 %d 1 FOR %d MS LOOP" % (count, each), count * (each - 1), count * each, False

    def make_wait(self):
        word, least, most, one = self.wait_word()
        self.line("0 VARCON V1")
        self.line(": P %s %s ;" % (word, self.rnd.choice(TAILS)))
        self.background()
        run = self.start("P")
        self.typing(run, least - 3, STEADY_LINES + (STACK_LINES if one else []), ctrl_c=one)
        self.finish(run, most + 15)

    def make_prompt(self):
        """MS at the prompt with lines typed behind it: they wait in the ring
        (MS at the prompt reads none), then the prompt takes them and one runs
        a waiting program that takes the rest."""
        word, least, most, one = self.wait_word()
        self.line("0 VARCON V1")
        self.line(": P %s %s ;" % (word, self.rnd.choice(TAILS)))
        self.background()
        wait = self.rnd.randint(10, 40)
        self.data += b"%d MS\r" % wait
        at = len(self.data)
        self.filler(int(wait / BYTE_MS) // 2)
        self.data += b"1 2 .S\r"
        if self.rnd.random() < 0.5:
            self.data += CTRL_B
            self.back = True
        after = self.start("P")
        # The program starts once the prompt's wait is over and the prompt has
        # taken what waited up to it; what was typed after it waits on.
        self.until(at, wait + 5)
        run = len(self.data)
        self.queued = run - after
        self.typing(run, least - 8, STEADY_LINES + (STACK_LINES if one else []))
        self.finish(run, most + 15)

    def make_endless(self):
        """A loop without end, computing or with short waits, that ESC ends:
        Ctrl-B and ESC come last, with room in the ring to take them."""
        self.line("0 VARCON V1")
        body = self.rnd.choice(["1+ DUP 3 * DROP", "1+ DUP 7 MOD DROP DUP 2 * DROP", "1+ 2 MS",
                                "1+ DUP 1 AND IF 1 MS THEN"])
        self.line(": P 0 DO %s AGAIN ;" % body)
        self.background()
        run = self.start("P")
        # RUN would leave ESC unread; .S shows the loop's stack.
        lines = [t for t in STEADY_LINES if t != "RUN"]
        self.typing(run, self.rnd.randint(5, 150), lines)
        self.data += CTRL_B + LF * 30 + ESC + LF * 30 + ESC
        self.finish(len(self.data), 15)

    def make_loose(self):
        """A program that computes, or prints between its waits, with anything
        typed into it, up to its end and beyond."""
        rnd = self.rnd
        self.line("0 VARCON V1")
        loop, ms = rnd.choice([
            ("1 %d 1 FOR I DUP * DROP LOOP" % rnd.randint(2000, 20000), 60),
            ("%d XNOP" % rnd.randint(100000, 1500000), 150),
            ("1 %d 1 FOR I 7 MOD DROP 1 XNOP LOOP 2 MS" % rnd.randint(1000, 8000), 60),
            ("1 %d 1 FOR I . %d MS LOOP" % (rnd.randint(2, 12), rnd.randint(1, 10)), 60),
            ("1 %d 1 FOR I DUP * DROP %d MS LOOP" % (rnd.randint(2, 12), rnd.randint(1, 10)), 60),
            ("1 %d 1 FOR V1 1+ W V1 %d MS LOOP" % (rnd.randint(2, 12), rnd.randint(1, 10)), 60)])
        self.line(": P %s %s ;" % (loop, rnd.choice(TAILS)))
        self.background()
        run = self.start("P")
        self.typing(run, 1.5 * ms, STEADY_LINES + STACK_LINES + LOOSE_LINES, ctrl_c=True, loose=True)
        self.finish(run, 0)


# Two sessions of their own, before the generated ones. LQ: a definition and
# LF filler typed during the start-up, the program started, LF filler queued
# while it waits with background control off, Ctrl-B, a number typed behind
# it: the queue drains at once and PWM1 takes the number. The long line: a
# prompt line broken at column 64, whose rest reaches the word it started.
FIXED = {
    "LQ": (b": LQ 1 8 1 FOR 6 MS LOOP 33 PWM1 .S ;\r" + LF * 300 + b"LQ\r" + LF * 250 + CTRL_B +
           LF * 16 + b"700\r"),
    "long line": (LF * 350 + b"BACKOP\r" + LF * 24 + b": LW 1 10 1 FOR 5 MS LOOP 33 PWM1 .S ;\r" +
                  LF * 24 + b"DZ " * 21 + b"LW 700\r" + LF * 100),
}
RUNNERS = ("spin", "emu", "host")


def run(command, data, timeout):
    """(output, bytes dropped, problem or None)."""
    try:
        p = subprocess.run(command, input=bytes(data), capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, "timed out after %g s" % timeout
    m = DROPPED.search(p.stderr)
    if p.returncode != 0 or not m:
        return None, None, "exit status %d: %s" % (p.returncode, p.stderr.decode("latin-1").strip())
    return p.stdout, int(m.group(1)), None


def difference(a, b):
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return n, escape(a[max(0, n - 50):n + 50]), escape(b[max(0, n - 50):n + 50])


def compare(kind, data, commands, timeout):
    """The problems of one session."""
    got = {}
    for name in RUNNERS:
        out, dropped, problem = run(commands[name], data, timeout)
        if problem:
            return ["%s: %s" % (name, problem)]
        got[name] = (out, dropped)
    problems = []
    ref_out, ref_dropped = got["spin"]
    for name in RUNNERS[1:]:
        if name == "host" and kind == "loose":
            continue
        out, dropped = got[name]
        if out != ref_out:
            at, x, y = difference(ref_out, out)
            problems.append("%s differs from --spin at byte %d\n    spin: %s\n    %-5s %s"
                            % (name, at, x, name + ":", y))
        elif dropped != ref_dropped:
            problems.append("%s drops %d bytes, --spin %d" % (name, dropped, ref_dropped))
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vantix", help="the vantix binary")
    ap.add_argument("--emu", help="the vantix-emu binary")
    ap.add_argument("--image", help="the firmware image (vantix.elf)")
    ap.add_argument("--sessions", type=int, default=300)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60, help="seconds per run (default %(default)s)")
    ap.add_argument("--keep", help="write the input of each session that differs into this directory")
    ap.add_argument("--show", type=int, metavar="SEED", help="print the input of this session and stop")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    opts = ap.parse_args()
    if opts.show is not None:
        s = Session(opts.show)
        print("# kind %s" % s.kind)
        print(escape(bytes(s.data)))
        return 0
    if not (opts.vantix and opts.emu and opts.image):
        ap.error("--vantix, --emu and --image name the runners")
    commands = {"spin": [opts.emu, "--stats", "--spin", opts.image],
                "emu": [opts.emu, "--stats", opts.image],
                "host": [opts.vantix, "--stats"]}
    sessions = [(name, "wait", data) for name, data in FIXED.items()]
    for seed in range(opts.first_seed, opts.first_seed + opts.sessions):
        s = Session(seed)
        sessions.append(("seed %d" % seed, s.kind, s.data))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        results = list(pool.map(lambda s: compare(s[1], s[2], commands, opts.timeout), sessions))
    failed = 0
    kinds = {}
    for (label, kind, data), problems in zip(sessions, results):
        kinds[kind] = kinds.get(kind, 0) + 1
        if not problems:
            continue
        failed += 1
        for p in problems:
            print("%s (%s): %s" % (label, kind, p))
        if opts.keep:
            os.makedirs(opts.keep, exist_ok=True)
            path = os.path.join(opts.keep, "pace-%s.bin" % label.replace(" ", "-"))
            with open(path, "wb") as f:
                f.write(data)
            print("  input: " + path)
    summary = ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items()))
    print("pace: %d sessions (%s), %d differ" % (len(sessions), summary, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
