#!/usr/bin/env python3
"""Checks the firmware image (vantix.elf): the fixed tables at their addresses,
the program inside pages 0..24, the vector table, no static constructors, no
heap and no exception tables; prints the size report. The last line reads
"N passed, N failed"; the exit status is 1 when a check failed."""

import shutil
import struct
import subprocess
import sys

FLASH_BASE = 0x08000000
STORE_ADDR = 0x08006400  # page 25: the program must end below it
FLASH_BUDGET = STORE_ADDR - FLASH_BASE
FLASH_END = 0x08008000
SRAM_BASE = 0x20000000
SRAM_END = 0x20001800
VECTORS = 48

FIXED = {  # symbol: address (core/config.hpp)
    "gfDataStack": 0x20000000,
    "gfReturnStack": 0x20000070,
    "gfTib": 0x200000E0,
    "gfTokenstr": 0x20000144,
    "gfTCode": 0x200001F4,
    "gfUserHeader": 0x200007F4,
    "array": 0x20000DE4,
}
LOWRAM_END = 0x200001F4
MIN_STACK = 512

# Names that only appear when the heap or C++ run-time support is linked in.
HEAP = {"malloc", "_malloc_r", "free", "_free_r", "calloc", "realloc", "_sbrk", "_sbrk_r",
        "_Znwj", "_Znaj", "_ZdlPv", "_ZdaPv", "_ZdlPvj"}
EXCEPTIONS = ("__gxx_personality", "__aeabi_unwind_cpp_pr", "_Unwind_", "__cxa_")
CONSTRUCTOR_SECTIONS = (".init_array", ".preinit_array", ".ctors")
UNWIND_SECTIONS = (".ARM.exidx", ".ARM.extab", ".eh_frame")


class Elf:
    """The parts of an ELF32 little-endian file the checks need."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        (self.machine,) = struct.unpack_from("<H", d, 18)
        phoff, shoff = struct.unpack_from("<II", d, 28)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", d, 42)
        self.segments = [struct.unpack_from("<IIIIIIII", d, phoff + i * phentsize)
                         for i in range(phnum)]
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = {}
        for s in raw:
            self.sections[self._str(names[4], s[0])] = s
        self.symbols = {}
        for s in raw:
            if s[1] != 2:  # SHT_SYMTAB
                continue
            strtab = raw[s[6]][4]
            for off in range(s[4], s[4] + s[5], 16):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", d, off)
                if name and shndx != 0:  # defined symbols only
                    self.symbols.setdefault(self._str(strtab, name), (value, size, info))

    def _str(self, table, offset):
        end = self.data.index(b"\0", table + offset)
        return self.data[table + offset:end].decode("latin-1")

    def loaded(self):
        """(physical address, bytes in the file) of every loadable segment with content."""
        return [(p[3], p[4]) for p in self.segments if p[0] == 1 and p[4] > 0]

    def flash_word(self, addr):
        for paddr, filesz in self.loaded():
            if paddr <= addr and addr + 4 <= paddr + filesz:
                off = next(p[1] for p in self.segments if p[3] == paddr and p[0] == 1)
                return struct.unpack_from("<I", self.data, off + addr - paddr)[0]
        return None


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {what}" + (f": {detail}" if detail else ""))


def size_report(path, elf):
    size_tool = shutil.which("arm-none-eabi-size")
    if size_tool:
        print(subprocess.run([size_tool, path], capture_output=True, text=True).stdout, end="")
    used = max((a + n for a, n in elf.loaded() if a < FLASH_END), default=FLASH_BASE) - FLASH_BASE
    print(f"vantix.elf: {used} bytes of flash used of {FLASH_BUDGET} "
          f"({FLASH_BUDGET // 1024} KB budget)")
    bottom = elf.symbols.get("__stack_bottom", (None,))[0]
    if bottom is not None:
        print(f"vantix.elf: {bottom - SRAM_BASE} bytes of SRAM for data, "
              f"{SRAM_END - bottom} bytes for the main stack")
    return used


def run(path):
    elf = Elf(path)
    c = Checks()
    sym = elf.symbols
    used = size_report(path, elf)

    c.check(elf.machine == 40, "an ARM image", f"e_machine {elf.machine}")
    for name, addr in FIXED.items():
        got = sym.get(name, (None,))[0]
        c.check(got == addr, f"{name} at 0x{addr:08X}",
                "missing" if got is None else f"at 0x{got:08X}")
    lowram = elf.sections.get(".lowram")
    c.check(lowram is None or lowram[3] + lowram[5] <= LOWRAM_END,
            ".lowram below the code area", lowram and f"ends at 0x{lowram[3] + lowram[5]:08X}")

    c.check(used <= FLASH_BUDGET, "program below the store pages",
            f"ends at 0x{FLASH_BASE + used:08X}, the store begins at 0x{STORE_ADDR:08X}")
    outside = [(a, n) for a, n in elf.loaded() if not (FLASH_BASE <= a and a + n <= STORE_ADDR)]
    c.check(not outside, "every loaded byte in flash pages 0..24",
            ", ".join(f"0x{a:08X}+{n}" for a, n in outside))

    sp, reset = elf.flash_word(FLASH_BASE), elf.flash_word(FLASH_BASE + 4)
    c.check(sp == SRAM_END, "initial SP 0x20001800", sp is not None and f"0x{sp:08X}")
    bad = []
    for i in range(1, VECTORS):
        v = elf.flash_word(FLASH_BASE + 4 * i)
        if v is None or not (v & 1) or not FLASH_BASE <= v < FLASH_BASE + used:
            bad.append(f"{i}: {'missing' if v is None else f'0x{v:08X}'}")
    c.check(not bad, "48 vectors, each a Thumb address in the program", ", ".join(bad))
    c.check(reset is not None and sym.get("Reset_Handler", (0,))[0] | 1 == reset,
            "reset vector is Reset_Handler")

    ctors = [n for n, s in elf.sections.items() if n.startswith(CONSTRUCTOR_SECTIONS) and s[5]]
    c.check(not ctors, "no static constructors", ", ".join(ctors))
    unwind = [n for n in elf.sections if n.startswith(UNWIND_SECTIONS)]
    c.check(not unwind, "no exception tables", ", ".join(unwind))
    heap = sorted(n for n in sym if n in HEAP)
    c.check(not heap, "no heap", ", ".join(heap))
    runtime = sorted(n for n in sym if n.startswith(EXCEPTIONS))
    c.check(not runtime, "no C++ exception or run-time support", ", ".join(runtime))

    bottom = sym.get("__stack_bottom", (None,))[0]
    c.check(bottom is not None and SRAM_END - bottom >= MIN_STACK,
            f"at least {MIN_STACK} bytes of main stack",
            "no __stack_bottom" if bottom is None else f"{SRAM_END - bottom} bytes")
    return c


def main():
    if len(sys.argv) != 2:
        print("usage: check_image.py vantix.elf", file=sys.stderr)
        return 2
    try:
        c = run(sys.argv[1])
    except (OSError, ValueError, struct.error) as e:
        print(f"FAIL reading the image: {e}")
        print("0 passed, 1 failed")
        return 1
    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
