#!/usr/bin/env python3
"""The console examples of docs/guide.md, typed into vantix: every code block
after a line "<!-- session -->" shows what the screen shows, the typed lines
(echoed) and the answers. The marked blocks form one session, in the order of
the guide, from an empty project. The typed lines are found by replaying the
session: whatever the block holds after the output so far is the next line to
type. Last line: "N passed, N failed"."""

import argparse
import subprocess
import sys
import os

MARK = "<!-- session -->"
GUIDE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs", "guide.md")


def session_blocks(path):
    """[(line number, [lines])] of the marked indented code blocks."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        if lines[i].strip() != MARK:
            i += 1
            continue
        i += 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        start, block = i + 1, []
        while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
            block.append(lines[i])
            i += 1
        while block and not block[-1].strip():
            block.pop()
        indent = min(len(l) - len(l.lstrip(" ")) for l in block if l.strip()) if block else 0
        blocks.append((start, [l[indent:] for l in block]))
    return blocks


def run(vantix, typed):
    """The screen's lines after the start-up, for these typed lines."""
    data = "".join(t + "\n" for t in typed).encode()
    p = subprocess.run([vantix, "--paced"], input=data, capture_output=True, timeout=60)
    if p.returncode != 0:
        raise RuntimeError(f"status {p.returncode}: {p.stderr.decode().strip()}")
    out = p.stdout.decode("latin-1")
    boot_end = out.find(" ok\r")
    return out[boot_end + 4:].split("\r")[:-1] if boot_end >= 0 else []


def check(vantix, blocks):
    """None when the session shows what the blocks show, else why not."""
    expected, where = [], []
    for start, block in blocks:
        for n, line in enumerate(block):
            expected.append(line)
            where.append(start + n)
    typed = []
    while True:
        shown = [line.rstrip(" ") for line in run(vantix, typed)]
        if shown == expected:
            return None
        same = 0
        while same < min(len(shown), len(expected)) and shown[same] == expected[same]:
            same += 1
        if same < len(shown) or same == len(expected):
            got = shown[same] if same < len(shown) else "(nothing more)"
            want = expected[same] if same < len(expected) else "(nothing more)"
            return f"guide.md:{where[min(same, len(where) - 1)]}: shows {want!r}, vantix {got!r}"
        typed.append(expected[same])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vantix")
    ap.add_argument("--guide", default=GUIDE)
    args = ap.parse_args()
    blocks = session_blocks(args.guide)
    failed = 0
    if len(blocks) < 10:
        print(f"FAIL only {len(blocks)} marked session blocks in {args.guide}")
        failed = 1
    else:
        problem = check(args.vantix, blocks)
        if problem:
            print(f"FAIL {problem}")
            failed = 1
    print(f"{1 - failed} passed, {failed} failed")
    return failed


if __name__ == "__main__":
    sys.exit(main())
