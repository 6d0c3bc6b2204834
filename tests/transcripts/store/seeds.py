#!/usr/bin/env python3
"""Writes the flash store images (pages 25..31, 7168 bytes) that the store
transcripts start from: projects with settings no word can set yet, and slots
that hold no consistent project. Run it from anywhere; it writes next to itself."""

import os
import random
import struct

PAGE = 1024
CODE_ADDR = 0x200001F4
VARCON = 0x0C000000
PREDEFINED = [("V1", 0), ("V2", 0), ("V3", 0), ("V4", 0), ("NSTP", -1)]


def inv(data):
    return bytes(b ^ 0xFF for b in data)


def record(name, value, attribute):
    return name.encode().ljust(8, b"\0") + struct.pack("<iI", value, attribute)


def colon(name, start):
    return record(name, CODE_ADDR + start, start)


def dictionary(records):
    image = b"".join(records)
    return image.ljust(95 * 16, b"\0")


def header(base=10, spi_mode=0, spi_bits=8, spi_clock=50, auto=0, freq=0, pwm1=-1, pwm2=-1):
    config = (base != 10) | (spi_mode << 9) | ((spi_bits - 4) << 11)
    values = [config, spi_clock, auto, freq, pwm1 & 0xFFFF, pwm2 & 0xFFFF]
    return struct.pack("<HH", 0xFFFD, 0x0000) + inv(struct.pack("<6H", *values))


def slot(head, records, code):
    dict_image = dictionary(records)
    code_image = bytes(code).ljust(1536, b"\0")
    image = head + inv(dict_image) + inv(code_image)
    assert len(image) == 3 * PAGE
    return image


def settings(base, project):
    return inv(struct.pack("<HH", base, project)).ljust(PAGE, b"\xFF")


def store(page25, slot1, slot2):
    image = page25 + slot1 + slot2
    assert len(image) == 7 * PAGE
    return image


def predefined():
    return [record(n, v, VARCON) for n, v in PREDEFINED]


ERASED_SLOT = b"\xFF" * (3 * PAGE)

# T-code bytes used below.
DOLIT8, DOT, SEMI, DOIF, DOWVA, EMIT = 0x66, 0x2B, 0x64, 0x69, 0x68, 0x2A


def settings_seed():
    """Slot 1: FREQ 0 with PWM values in the header; slot 2: FREQ 49, PWM1 0,
    PWM2 2000, SPI 3/16/65535, hexadecimal, a word T. The settings page names project 1."""
    code1 = []
    slot1 = slot(header(pwm1=7, pwm2=5), predefined(), code1)
    code2 = [DOLIT8, 9, DOT, SEMI]
    slot2 = slot(header(base=16, spi_mode=3, spi_bits=16, spi_clock=65535, freq=49, pwm1=0,
                        pwm2=2000), predefined() + [colon("T", 0)], code2)
    return store(settings(10, 1), slot1, slot2)


def damaged_seed():
    """Slot 1: a SAVE torn in page A (records after GOOD erased, pages B and C
    still holding an older project) with a stale auto-start index; slot 2:
    foreign data. The settings page names project 1."""
    head = header(auto=40)
    new_records = predefined() + [colon("GOOD", 0)]
    page_a = head + inv(dictionary(new_records))[:PAGE - 16]
    page_a = page_a[:16 + 6 * 16] + b"\xFF" * (PAGE - 16 - 6 * 16)
    old_records = [record("OLD%02d" % i, 0x12345678, 0x123) for i in range(95)]
    old_code = [DOLIT8, 2, DOT, SEMI] + [DOLIT8, 77, EMIT, SEMI] * 100
    old = inv(dictionary(old_records)) + inv(bytes(old_code).ljust(1536, b"\0"))
    slot1 = page_a + old[PAGE - 16:]
    assert len(slot1) == 3 * PAGE
    rnd = random.Random(2026)
    slot2 = bytes(rnd.randrange(256) for _ in range(3 * PAGE))
    return store(settings(10, 1), slot1, slot2)


def flipped_seed():
    """Slot 1: FREQ 24 and a project with flipped bits: BAD's code address points
    outside the code area, and a branch operand of FOUR points outside its word;
    the auto-start index names FOUR. Slot 2: GOOD, then words whose code jumps
    out of the code area, calls entries that do not exist, and writes a VARCON
    index beyond the table."""
    four = [DOLIT8, 0, DOIF, 0x02, 0x07 ^ 0x80, DOLIT8, 4, DOT, SEMI]  # 0 IF 4 . THEN ;
    code1 = ([DOLIT8, 1, DOT, SEMI, DOLIT8, 2, DOT, SEMI, DOLIT8, 3, DOT, SEMI] + four +
             [DOLIT8, 5, DOT, SEMI])
    bad = colon("BAD", 4)
    bad = bad[:8] + struct.pack("<i", (CODE_ADDR + 4) ^ 0x00010000) + bad[12:]
    records1 = predefined() + [colon("ONE", 0), bad, colon("THREE", 8), colon("FOUR", 12),
                               colon("FIVE", 21)]
    slot1 = slot(header(freq=24, auto=9), records1, code1)
    code2 = [DOLIT8, 7, DOT, SEMI,         # GOOD
             DOIF, 0xFF, 0xFF, SEMI,       # JUMP: a branch far beyond the code area
             0xDF, SEMI,                   # REF: entry 95 does not exist
             0x8A, SEMI,                   # EMPTY: entry 10 is an empty record
             DOLIT8, 5, DOWVA, 0x7F, SEMI]  # WVA: VARCON index 127
    records2 = predefined() + [colon("GOOD", 0), colon("JUMP", 4), colon("REF", 8),
                               colon("EMPTY", 10), colon("WVA", 12)]
    slot2 = slot(header(), records2, code2)
    return store(settings(10, 1), slot1, slot2)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, image in [("settings.bin", settings_seed()), ("damaged.bin", damaged_seed()),
                        ("flipped.bin", flipped_seed())]:
        with open(os.path.join(here, name), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
