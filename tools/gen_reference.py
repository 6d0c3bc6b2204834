#!/usr/bin/env python3
"""Writes docs/reference.md, the reference of the built-in words, from the op
table core/kernel_ops.def (index, name, attribute, stack effect) and the
descriptions in docs/word_notes.txt. With --check it writes nothing and fails
when docs/reference.md differs from what it would write, so that the reference
cannot drift from the table."""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "core", "kernel_ops.def")
NOTES = os.path.join(ROOT, "docs", "word_notes.txt")
REFERENCE = os.path.join(ROOT, "docs", "reference.md")

C_STRING = r'"((?:[^"\\]|\\.)*)"'
OP_LINE = re.compile(r"^OP\((\d+),\s*(\w+),\s*" + C_STRING + r",\s*([^,]+),\s*(\w+),\s*" + C_STRING + r"\)\s*$")
ATTRIBUTES = [("IMM", 0x10000, "immediate"), ("CMP", 0x20000, "compile-only"),
              ("BCK", 0x40000, "Back-Ctrl"), ("RTO", 0x80000, "runtime-only")]

HEADER = """\
# Vantix word reference

The 123 built-in words in the order of their number, which is also the byte
that stands for the word in compiled code (the numbers OPS lists, in
hexadecimal). This file is generated from the system's op table by
`make docs`; `make test` fails when it is out of date.

Stack effects show the items before and after the word, the top item last:
`( a b -- a+b )` takes a and b and leaves their sum. A name after the effect
(`name`, `text"`) is read from the rest of the input line. `R:` shows the
return stack.

Attributes:

- *immediate*: runs at once, also inside a definition, and is never compiled.
- *compile-only*: allowed only inside a definition; at the prompt it is refused
  with "_Compile only".
- *Back-Ctrl*: allowed on the Back-Ctrl line while a program runs (see the
  guide); every other word is refused there.
- *runtime-only*: never typed; the compiler lays it down (a typed one is
  refused with "_Runtime only"). `SEE` and the tracer show these names.
- 0x00000, none of these: runs when typed, is compiled into a definition.

| # | Hex | Word | Stack effect | Attribute | What it does |
|---:|:---:|---|---|---|---|
"""


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def cell(text):
    return text.replace("|", "\\|")


def code(text):
    return "`` " + cell(text) + " ``" if "`" in text else "`" + cell(text) + "`"


def read_table():
    ops = []
    with open(TABLE, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line.startswith("OP("):
                continue
            m = OP_LINE.match(line)
            if not m:
                sys.exit(f"{TABLE}:{number}: cannot read this op line")
            index, _, name, attribute, _, stack = m.groups()
            bits = 0
            for term in attribute.split("|"):
                term = term.strip()
                if term == "0":
                    continue
                known = [a for a in ATTRIBUTES if a[0] == term]
                if not known:
                    sys.exit(f"{TABLE}:{number}: unknown attribute {term}")
                bits |= known[0][1]
            ops.append((int(index), unescape(name), bits, unescape(stack)))
    if [op[0] for op in ops] != list(range(len(ops))):
        sys.exit(f"{TABLE}: the ops are not numbered 0, 1, 2, ... in order")
    return ops


def read_notes():
    notes = {}
    with open(NOTES, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) != 2:
                sys.exit(f"{NOTES}:{number}: a name and its description expected")
            if parts[0] in notes:
                sys.exit(f"{NOTES}:{number}: {parts[0]} is described twice")
            notes[parts[0]] = parts[1].strip()
    return notes


def attribute_text(bits):
    names = [a[2] for a in ATTRIBUTES if bits & a[1]]
    return f"0x{bits:05X} " + ", ".join(names) if names else "0x00000"


def render():
    ops = read_table()
    notes = read_notes()
    names = [op[1] for op in ops]
    missing = [n for n in names if n not in notes]
    unknown = [n for n in notes if n not in names]
    if missing or unknown:
        sys.exit(f"{NOTES}: " + "; ".join(
            ([f"no description of {', '.join(missing)}"] if missing else []) +
            ([f"{', '.join(unknown)} is no built-in word"] if unknown else [])))
    rows = [HEADER]
    for index, name, bits, stack in ops:
        rows.append(f"| {index} | {index:02X} | {code(name)} | {code(stack)} | {attribute_text(bits)} "
                    f"| {cell(notes[name])} |\n")
    return "".join(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true",
                        help="fail when docs/reference.md is not what would be written")
    args = parser.parse_args()
    text = render()
    if args.check:
        try:
            with open(REFERENCE, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            sys.exit("docs/reference.md is out of date with core/kernel_ops.def and "
                     "docs/word_notes.txt: run `make docs`")
        print("docs/reference.md is up to date")
        return
    with open(REFERENCE, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
