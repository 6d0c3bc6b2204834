#!/usr/bin/env python3
"""Checks the file names in core/kernel_ops.def: every op's handler is defined
in the file that the "// file: theme" line above its run of ops names (the
C++ one: the chip's assembly replaces some, see VX_REPLACEABLE)."""

import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def main():
    with open(os.path.join(ROOT, "core", "kernel_ops.def")) as f:
        lines = f.read().splitlines()
    sources = {}
    where = None
    faults = []
    for number, line in enumerate(lines, 1):
        named = re.match(r"// ([\w/]+\.cpp): ", line)
        if named:
            where = named.group(1)
            continue
        op = re.match(r"OP\(\d+, (\w+),", line)
        if not op:
            continue
        if where is None:
            faults.append(f"kernel_ops.def:{number}: {op.group(1)} has no file line above it")
            continue
        if where not in sources:
            try:
                with open(os.path.join(ROOT, where)) as f:
                    sources[where] = f.read()
            except OSError:
                sources[where] = ""
        if not re.search(r"^(?:VX_REPLACEABLE )?void %s\(\)" % op.group(1), sources[where], re.M):
            faults.append(f"kernel_ops.def:{number}: {op.group(1)} is not defined in {where}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
