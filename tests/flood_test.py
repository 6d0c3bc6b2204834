#!/usr/bin/env python3
"""Floods of 10,000 bytes typed while a program runs and while MS waits, on
vantix and (with --emu and --image) on the firmware image in vantix-emu.

With background control off, or while MS waits at the prompt, the bytes wait
in the receive ring, which keeps the first 511 and drops the rest: what the
prompt then reads is exactly those 511 bytes, and the firmware counts the
others as dropped. Ctrl-B into a full ring makes them a Back-Ctrl line. With
background control on, the bytes are taken as they come: in lines far longer
than the 16 characters a line keeps, every line is evaluated and nothing is
dropped; in short lines whose echo outruns the line rate, the ring overflows
while the firmware keeps reading. Then what arrived must be the flood less
some runs of bytes, as many as the firmware counts as dropped. In every case
the prompt that follows answers as usual, and a run that dropped bytes says
so on stderr and ends with status 5.

Where nothing reads the ring while the flood comes, the output is fixed and
both builds must give it byte for byte. Where the firmware reads while bytes
arrive, which bytes are dropped depends on the cost of each path through the
firmware to the cycle, finer than the host's cost table: there the two
builds must drop about as many."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_transcripts as rt  # noqa: E402

FLOOD = 10000
RING_KEEPS = 511
AFTER = b"1 2 + ."
AFTER_OUT = AFTER + b"\r3  ok\r"
CANCELLED = b"\r       ^\rError:_Thread cancelled (col 7)\r"
DROPPED = re.compile(rb"(\d+) bytes dropped by the receive ring\n")
LOST = b": input was lost: "
# How far apart the builds may drop where the drops depend on timing: 1 % of
# the flood. The host's costs agree with the image's within about 1 % on
# such paths, and the count follows the time the firmware takes per line.
DROP_TOLERANCE = FLOOD // 100

# Lines for the prompt: each prints its number. Seven bytes each, so that the
# 511 bytes the ring keeps are 73 whole lines.
PROMPT_LINES = b"".join(b"%04d .\r" % n for n in range(FLOOD // 7)) + b"1 .\r"
# Lines for the Back-Ctrl line: a number alone, echoed and sent again.
BACK_LINES = b"".join(b"%04d\r" % n for n in range(FLOOD // 5))
assert len(PROMPT_LINES) == len(BACK_LINES) == FLOOD and RING_KEEPS % 7 == 0


class Case:
    """Typed lines, then the flood streamed right behind the last, then AFTER
    typed when the prompt is back. `expected`: the output from the first
    typed line on, exactly; or None, where `check` judges it. `drops`: the
    firmware's count of dropped bytes, or a range of counts (None: whatever
    `check` accepts)."""

    def __init__(self, name, typed, stream, expected=None, drops=None, check=None):
        self.name, self.typed, self.stream = name, typed, stream
        self.expected, self.drops, self.check = expected, drops, check

    def run(self, command, timeout):
        r = rt.Run([], False)
        r.chunks = [(t + b"\r", False) for t in self.typed]
        r.chunks += [(self.stream, True), (AFTER + b"\r", False)]
        with tempfile.TemporaryDirectory(prefix="flood-") as tmp:
            args, stdin = rt.command_line(command, r, os.path.join(tmp, "flash.bin"), ["--stats"])
            try:
                p = subprocess.run(args, input=stdin, capture_output=True, timeout=timeout)
            except subprocess.TimeoutExpired:
                return None, None, f"timed out after {timeout} s"
        m = DROPPED.search(p.stderr)
        # A run that drops input says so and ends with status 5.
        lost = m and int(m.group(1)) != 0
        if p.returncode != (5 if lost else 0) or not m or (LOST in p.stderr) != lost:
            return None, None, f"exit status {p.returncode}: {p.stderr.decode('latin-1').strip()}"
        out = p.stdout
        at = out.find(rt.PROMPT)
        return out[at + len(rt.PROMPT):] if at >= 0 else out, int(m.group(1)), None


def first_lines_printed(lines):
    """What the prompt answers to PROMPT_LINES' first `lines` lines."""
    return b"".join(b"%04d .\r%d  ok\r" % (n, n) for n in range(lines))


def back_lines_taken(out, typed_last):
    """The bytes the Back-Ctrl line took, rebuilt from its output: each line
    is echoed, then sent again as it is evaluated (a number alone answers
    nothing, one too long is refused); a line still open when the program ends is only echoed, and
    the program's " ok" follows. Returns (bytes, problem)."""
    start = out.find(typed_last + b"\r")
    if start < 0 or not out.endswith(b" ok\r" + AFTER_OUT):
        return None, "the program's end or the prompt after it is missing"
    *lines, open_line = out[start + len(typed_last) + 1:-len(b" ok\r" + AFTER_OUT)].split(b"\r")
    if len(lines) % 2:
        return None, "the Back-Ctrl lines do not come in pairs of echo and evaluation"
    got = bytearray()
    for echo, again in zip(lines[0::2], lines[1::2]):
        # Lines that drops have joined can hold more digits than a number may
        # (10): the line refuses them.
        refused = len(echo) > 10 and again == echo + b" <-not a Kernel OP nor a number"
        if echo != again and not refused:
            return None, f"echo {echo!r} evaluated as {again!r}"
        got += echo + b"\r"
    return bytes(got + open_line), None


def less_runs(sent, got):
    """None when `got` is `sent` less some bytes (in order, nothing changed),
    else where they part."""
    j = 0
    for b in sent:
        if j < len(got) and got[j] == b:
            j += 1
    return None if j == len(got) else f"byte {j} of what arrived ({got[j:j + 20]!r}) was never sent there"


def taken_as_sent(typed_last):
    def check(out, drops):
        got, problem = back_lines_taken(out, typed_last)
        if problem:
            return problem
        problem = less_runs(BACK_LINES, got)
        if problem:
            return problem
        if FLOOD - len(got) != drops:
            return f"{FLOOD - len(got)} bytes did not arrive, the firmware counts {drops} dropped"
        if drops == 0:
            return "nothing was dropped: the flood did not outrun the firmware"
        return None
    return check


def cases():
    digits = bytes(b"0123456789"[i % 10] for i in range(FLOOD))
    long_line = b".S " + b"y" * (FLOOD // 10 - 4) + b"\r"
    kept = long_line[:16]
    answer = kept + b"\r" + kept + b"[ 7 ]  <-not a Kernel OP nor a number\r"
    spinning = []
    # The bytes are taken between instructions, or by MS on each pass of its wait.
    for where, loop in [("a program", b": LA 7 DO AGAIN ;"), ("a program in MS", b": LA 7 DO 100 MS AGAIN ;")]:
        spinning += [
            # The ring is full when Ctrl-B comes; of what is typed behind it, the
            # bytes that come while the notice goes out find it full still, the
            # rest wait until the line editor has emptied it, so that ESC finds room.
            Case(f"{where}, background control off, then Ctrl-B", [loop, b"NOBACK LA"],
                 digits + b"\x02" + b"x" * 300 + b"\x1b",
                 loop + b"\r ok\rNOBACK LA\r ->BackOP " + digits[:16] + CANCELLED + AFTER_OUT,
                 drops=range(FLOOD - RING_KEEPS, FLOOD - RING_KEEPS + 300)),
            Case(f"{where}, background control on, long lines", [loop, b"BACKOP LA"],
                 long_line * 10 + b"\x02\x1b",
                 loop + b"\r ok\rBACKOP LA\r ->BackOP " + answer * 10 + CANCELLED + AFTER_OUT,
                 drops=0),
        ]
    return spinning + [
        # A loop that outlasts the flood (2,000,000 passes: about 2 s).
        Case("a program, background control off, to its end", [b": LB 1 2000000 1 FOR LOOP ;", b"LB"],
             PROMPT_LINES,
             b": LB 1 2000000 1 FOR LOOP ;\r ok\rLB\r ok\r" + first_lines_printed(RING_KEEPS // 7) + AFTER_OUT,
             drops=FLOOD - RING_KEEPS),
        Case("MS at the prompt", [b"2000 MS"], PROMPT_LINES,
             b"2000 MS\r ok\r" + first_lines_printed(RING_KEEPS // 7) + AFTER_OUT,
             drops=FLOOD - RING_KEEPS),
        # Background control on: the echo and the evaluation of each 5-byte
        # line send 10 bytes, so about half the flood is dropped. The program
        # outlasts the flood and what the ring holds at its end.
        Case("MS in a program, background control on", [b"BACKOP", b": WT 2000 MS ;", b"WT"],
             BACK_LINES, check=taken_as_sent(b"WT")),
        Case("a program, background control on, short lines",
             [b"BACKOP", b": LC 1 600000 1 FOR LOOP ;", b"LC"], BACK_LINES, check=taken_as_sent(b"LC")),
    ]


def judge(case, out, drops):
    if case.expected is not None and out != case.expected:
        n = next((i for i, (a, b) in enumerate(zip(out, case.expected)) if a != b),
                 min(len(out), len(case.expected)))
        return (f"output differs at byte {n}: expected {case.expected[n:n + 60]!r}, "
                f"got {out[n:n + 60]!r}")
    if isinstance(case.drops, range) and drops not in case.drops:
        return (f"the firmware counts {drops} bytes dropped, not {case.drops.start} "
                f"to {case.drops.stop - 1}")
    if isinstance(case.drops, int) and drops != case.drops:
        return f"the firmware counts {drops} bytes dropped, {case.drops} were"
    return case.check(out, drops) if case.check else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    rt.add_target_arguments(ap)
    opts = ap.parse_args()
    failed = 0
    for case in cases():
        counts = {}
        for target, command in rt.targets(ap, opts):
            out, drops, problem = case.run(command, opts.timeout)
            problem = problem or judge(case, out, drops)
            counts[target] = drops
            if problem:
                failed += 1
                print(f"FAIL flood, {case.name} [{target}]: {problem}")
            else:
                print(f"ok   flood, {case.name} [{target}]: {drops} bytes dropped")
        if len(counts) == 2 and None not in counts.values():
            if abs(counts["host"] - counts["emu"]) > DROP_TOLERANCE:
                failed += 1
                print(f"FAIL flood, {case.name}: the builds drop {counts['host']} and "
                      f"{counts['emu']} bytes, more than {DROP_TOLERANCE} apart")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
