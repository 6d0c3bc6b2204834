#!/usr/bin/env python3
"""Computes the firmware's include graph and holds it to the layout of the
rooms. A module is a header with the source file of the same name (the
header's room); a source file without a header is a module of its own.

- A driver of board/ (outside board/chip/) includes only board/'s own headers
  and the fixed sizes of core/config.hpp: what it needs from the rooms above
  reaches it through the hooks its header declares.
- A header declares something of its own: none only includes other headers
  to hand them on.
- No two modules include each other, directly or around a circle, except the
  modules of the console-interpreter circle named below (design.md): the
  outer interpreter runs programs, the inner interpreter serves the Back-Ctrl
  line and the tracer between their instructions, and those read and
  interpret the console line again.

Prints every fault and exits 1 when there is one."""

import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ROOMS = ("core", "compiler", "words", "debug", "store", "board", "start")
NEUTRAL = {"core/config"}
# The console-interpreter circle: the only circle the graph may hold.
INTERPRETER_CIRCLE = {
    "core/outer", "core/console", "compiler/inner", "debug/backctrl", "debug/tracer",
    "debug/listings",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def firmware_files():
    for room in ROOMS:
        for base, _, names in os.walk(os.path.join(ROOT, room)):
            for name in sorted(names):
                if name.endswith((".cpp", ".hpp", ".h", ".S", ".def")):
                    yield os.path.relpath(os.path.join(base, name), ROOT).replace(os.sep, "/")


def module(path):
    return os.path.splitext(path)[0]


def is_driver(path):
    return path.startswith("board/") and not path.startswith("board/chip/")


def only_includes(text):
    """Whether a header holds nothing but includes, #pragma once and comments."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"^\s*#\s*(include|pragma)[^\n]*", "", text, flags=re.M)
    return not text.strip()


def graph(files):
    edges = {}
    faults = []
    for path in files:
        with open(os.path.join(ROOT, path)) as f:
            text = f.read()
        included = INCLUDE.findall(text)
        if path.endswith((".hpp", ".h")) and only_includes(text):
            faults.append(f"{path}: only includes other headers")
        here = module(path)
        edges.setdefault(here, set())
        for inc in included:
            if not inc.split("/")[0] in ROOMS:
                continue
            there = module(inc)
            if is_driver(path) and not (inc.startswith("board/") and not inc.startswith("board/chip/")) \
                    and there not in NEUTRAL:
                faults.append(f"{path}: a driver includes {inc}, a room above it")
            if there != here:
                edges[here].add(there)
                edges.setdefault(there, set())
    return edges, faults


def circles(edges):
    """The strongly connected components of more than one module (Tarjan's
    algorithm, with an explicit stack: the graph is small, but no recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.add(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(component)
    return found


def main():
    edges, faults = graph(list(firmware_files()))
    for component in circles(edges):
        if component <= INTERPRETER_CIRCLE:
            continue
        faults.append("an include circle: " + ", ".join(sorted(component)))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
