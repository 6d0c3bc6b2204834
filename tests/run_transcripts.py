#!/usr/bin/env python3
"""Runs console transcripts (tests/transcripts/**/*.vt) through `vantix --paced`
and, with --emu and --image, through `vantix-emu --paced ... IMAGE`, and
compares the console output byte for byte. The format is described in
tests/transcripts/README.md."""

import argparse
import concurrent.futures
import difflib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

RAW_LINE = b"\x1e"   # vantix --paced: a raw chunk with escapes
JOIN_LINE = b"\x1f"  # vantix --paced: raw, joined to the chunk before it
PROMPT = b" ok\r"
ESCAPES = {"r": 0x0D, "n": 0x0A, "t": 0x09, "e": 0x1B, "\\": 0x5C}


class TranscriptError(Exception):
    pass


class Run:
    """One power-up: its arguments, its input chunks and the output expected."""

    def __init__(self, args, unpaced):
        self.args = list(args)
        self.unpaced = unpaced
        self.boot = False
        self.status = 0  # the exit status the run must end with
        self.chunks = []  # (bytes, joined to the chunk before)
        self.expected = bytearray()
        self.line = 0  # where the run begins in the file


def decode(text, where, allow_open_end=False):
    """Decodes \\r \\n \\t \\e \\xHH \\\\; returns (bytes, ends with a lone backslash)."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        if i + 1 == len(raw):
            if allow_open_end:
                return bytes(out), True
            raise TranscriptError(f"{where}: a lone backslash at the end of the line")
        e = chr(raw[i + 1])
        if e in ESCAPES:
            out.append(ESCAPES[e])
            i += 2
        elif e == "x":
            digits = raw[i + 2:i + 4].decode("latin-1")
            if len(digits) != 2 or any(d not in "0123456789abcdefABCDEF" for d in digits):
                raise TranscriptError(f"{where}: \\x needs two hex digits")
            out.append(int(digits, 16))
            i += 4
        else:
            raise TranscriptError(f"{where}: unknown escape \\{e}")
    return bytes(out), False


def escape(data):
    """Bytes in the transcript's notation (no line ends)."""
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\x{b:02X}")
    return "".join(out)


def parse(path):
    """Returns (runs, seed flash file or None)."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    runs = [Run([], False)]
    runs[0].line = 1
    seed = None
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\r")
        where = f"{path}:{number}"
        run = runs[-1]
        if line.startswith("#"):
            continue
        if line.startswith("@"):
            word, _, rest = line[1:].partition(" ")
            if word == "boot":
                run.boot = True
            elif word == "args":
                try:
                    run.args += shlex.split(rest)
                except ValueError as e:
                    raise TranscriptError(f"{where}: {e}")
            elif word == "reset":
                runs.append(Run(run.args, run.unpaced))
                runs[-1].line = number
            elif word == "unpaced":
                run.unpaced = True
            elif word == "status":
                if not rest.strip().isdigit():
                    raise TranscriptError(f"{where}: @status needs a number")
                run.status = int(rest)
            elif word == "flash":
                if not rest.strip():
                    raise TranscriptError(f"{where}: @flash needs a file")
                seed = os.path.join(os.path.dirname(path), rest.strip())
                if not os.path.isfile(seed):
                    raise TranscriptError(f"{where}: no file {seed}")
            else:
                raise TranscriptError(f"{where}: unknown directive @{word}")
            continue
        if line.startswith(">") or line.startswith("<"):
            joined = line[1:2] == "+"
            body = line[2:] if joined else line[1:]
            if body.startswith(" "):
                body = body[1:]
            elif body:
                raise TranscriptError(f"{where}: a blank must follow {line[:1 + joined]}")
            if line.startswith(">"):
                typed = body.encode("utf-8")
                run.chunks.append((typed + b"\r", joined))
                run.expected += typed + b"\r" if typed else b""
            else:
                data, _ = decode(body, where)
                if not data:
                    raise TranscriptError(f"{where}: empty raw input")
                run.chunks.append((data, joined))
            continue
        data, open_end = decode(line, where, allow_open_end=True)
        run.expected += data if open_end else data + b"\r"
    return runs, seed


def paced_input(run):
    """The stdin of `vantix --paced` for a run (see cli.hpp)."""
    out = bytearray()
    for data, joined in run.chunks:
        out += (JOIN_LINE if joined else RAW_LINE) + escape(data).encode("ascii") + b"\n"
    return bytes(out)


def render(data):
    """Output as transcript lines: CR ends a line, a last line without CR ends in '\\'."""
    parts = data.split(b"\r")
    lines = [escape(p) for p in parts[:-1]]
    if parts[-1]:
        lines.append(escape(parts[-1]) + "\\")
    return lines


def command_line(command, run, flash, extra=()):
    """The arguments and the standard input of one run on `command` (the
    runner, then what follows the options: vantix-emu's image), with the
    runner's options `extra`."""
    args = command[:1] + ([] if run.unpaced else ["--paced"]) + ["--flash", flash] + list(extra)
    args += run.args + command[1:]
    stdin = b"".join(d for d, _ in run.chunks) if run.unpaced else paced_input(run)
    return args, stdin


def run_one(command, run, flash, timeout):
    args, stdin = command_line(command, run, flash)
    try:
        p = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return e.stdout or b"", f"timed out after {timeout} s"
    except OSError as e:
        return b"", f"cannot run {args[0]}: {e}"
    problem = None
    if p.returncode != run.status:
        err = p.stderr.decode("utf-8", "replace").strip()
        problem = f"exit status {p.returncode}, not {run.status}" + (f": {err}" if err else "")
    return p.stdout, problem


def check(path, target, command, timeout):
    """Runs one transcript on one target; returns (passed, report)."""
    try:
        runs, seed = parse(path)
    except (TranscriptError, UnicodeDecodeError, OSError) as e:
        return False, f"FAIL {path} [{target}]: {e}"
    with tempfile.TemporaryDirectory(prefix="vt-") as tmp:
        flash = os.path.join(tmp, "flash.bin")
        if seed:
            shutil.copyfile(seed, flash)
        expected, actual, problems = [], [], []
        for n, run in enumerate(runs):
            out, problem = run_one(command, run, flash, timeout)
            if not run.boot:
                at = out.find(PROMPT)
                if at < 0:
                    problem = problem or "no start-up prompt \" ok\" in the output"
                else:
                    out = out[at + len(PROMPT):]
            if problem:
                problems.append(f"run {n + 1} (line {run.line}): {problem}")
            if n:
                expected.append("@reset")
                actual.append("@reset")
            expected += render(bytes(run.expected))
            actual += render(out)
            if problem:
                break
    if expected == actual and not problems:
        return True, f"ok   {path} [{target}]"
    report = [f"FAIL {path} [{target}]"] + [f"  {p}" for p in problems]
    if expected != actual:
        report += difflib.unified_diff(expected, actual, "expected", "actual", lineterm="")
    return False, "\n".join(report)


def collect(paths):
    files = []
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                files += [os.path.join(root, n) for n in names if n.endswith(".vt")]
        else:
            files.append(p)
    return sorted(set(files))


def add_target_arguments(ap):
    """The options that name the builds to run and how: --vantix, --emu with
    --image, --timeout and -j."""
    ap.add_argument("--vantix", required=True, help="the vantix binary")
    ap.add_argument("--emu", help="the vantix-emu binary (needs --image)")
    ap.add_argument("--image", help="the firmware image for vantix-emu")
    ap.add_argument("--timeout", type=float, default=60, help="seconds per run (default %(default)s)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)


def targets(ap, opts):
    """[(name, command)] of the builds the options name."""
    if bool(opts.emu) != bool(opts.image):
        ap.error("--emu and --image go together")
    # The playground's build under Node (web/tests/vantix-node.js) has a label of its own.
    found = [("node" if opts.vantix.endswith(".js") else "host", [opts.vantix])]
    if opts.emu:
        found.append(("emu", [opts.emu, opts.image]))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_target_arguments(ap)
    ap.add_argument("-v", "--verbose", action="store_true", help="also list the passes")
    ap.add_argument("paths", nargs="+", help="transcripts or directories of them")
    opts = ap.parse_args()
    files = collect(opts.paths)
    if not files:
        print("no transcripts found", file=sys.stderr)
        return 1
    jobs = [(f, name, cmd) for f in files for name, cmd in targets(ap, opts)]
    # Each job is a child process of its own; the pool only waits on them.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        results = list(pool.map(lambda j: check(j[0], j[1], j[2], opts.timeout), jobs))
    passed = sum(1 for ok, _ in results if ok)
    failed = len(results) - passed
    for ok, report in results:
        if not ok or opts.verbose:
            print(report)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
