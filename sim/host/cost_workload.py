"""The workload that sim/host/cost_table.py measures the cost table on: fixed
here, not taken from the tests, so that the table changes only when the image
does."""

# Each session is one power-up with an erased store: lines typed one by one
# (the paced input of vantix: "\x1e" starts a raw chunk, "\x1f" one that is
# joined to the chunk before it).
BASE_OPS = [
    # Stack ops and arithmetic inside a loop, both at the prompt and compiled.
    [": SA 1 40 1 FOR 1 2 3 4 5 DROP DUP SWAP OVER ROT 3 PICK 3 ROLL 3 INJECT FS LOOP ;",
     "SA SA",
     ": SB 1 40 1 FOR I 7 + 3 - 1+ 1- ABS 2 SHIFT 255 AND 16 OR 5 XOR NOT +/- 3 * 7 / "
     "DROP LOOP ;",
     ": SC 1 40 1 FOR I 100 5 */ 13 MOD 17 /MOD + 3 BSET 2 BCLR 1 BTST + RANDOM DROP DROP LOOP ;",
     ": SD 1 40 1 FOR I 5 == I 6 != I 3 > I 4 >= I 5 < I 6 U< I 7 <= I 0= FS LOOP ;",
     "SB SC SD SB SC SD",
     "1 2 3 4 5 DROP DUP SWAP OVER ROT 3 PICK 3 ROLL 3 INJECT FS",
     "7 3 + 3 - 1+ 1- ABS 2 SHIFT 255 AND 16 OR 5 XOR NOT +/- 3 * 7 / DROP",
     "9 100 5 */ 13 MOD 17 /MOD + 3 BSET 2 BCLR 1 BTST + RANDOM DROP DROP",
     "5 5 == 6 6 != 7 3 > 4 4 >= 3 5 < 4 6 U< 7 7 <= 0 0= FS"],
    # Control structures, user references, VARCONs.
    ["5 VARCON V",
     ": E ;",
     ": CA 0 SWAP DO DUP 3 MOD 0 CASE DROP SWAP 1+ SWAP ELSE 1 CASE DROP SWAP 3 + SWAP "
     "ELSE DROP THEN THEN 1- DUP 0= UNTIL DROP ;",
     ": CB 5 <CASE DROP 1 ELSE 8 >CASE DROP 2 ELSE DROP 3 THEN THEN ;",
     ": CC 0 DO 1+ DUP 7 == IF E V DROP THEN DUP 20 < WHILE DROP ;",
     ": CJ 0 DO 1+ DUP 10 > IF BREAK THEN AGAIN DROP ;",
     ": CD 1 30 1 FOR I 3 MOD 0= IF CONTI THEN I 25 > IF BREAK THEN E LOOP ;",
     ": CF 1 20 1 FOR I CB DROP LOOP ;",
     ": CG V 1+ W V V DROP ;",
     ": CH 1 2 3 4 RP-4 RP-1 ;",
     ": CI 3 DO 1- DUP 0= IF DROP RETURN THEN AGAIN ;",
     "50 CA . CF CC CD CG CH CI CJ 50 CA . CF CC CD CG CH CI CJ"],
    # Output: numbers of every length, strings, EMIT, the stack, memory.
    [": OA 1 12 1 FOR 0 . 7 . -42 . 999 . 12345 . 1234567 . -2147483647 . "
     "I .H I 4096 * .H I .D I 100000 * .D LOOP ;",
     ": OB 1 12 1 FOR 65 EMIT .\" x\" .\" abcdefghijklmnopqrst\" .\" abc\" LOOP ;",
     ": OC 1 2 3 .S 4 5 6 7 8 .S 9 10 11 12 13 14 15 16 .S FS .S 0 MEM ;",
     "OA OB OC",
     "0 . 7 . -42 . 999 . 12345 . 1234567 . -2147483647 . 12 .H 49152 .H 7 .D 1200000 .D",
     "65 EMIT 1 2 3 .S FS 0 MEM",
     # Each listing is followed by another op, so that its cost is measured
     # apart from the line's end: listings of every length.
     "HX 255 . DZ OPS DZ",
     "USER DZ ? DZ SEE OA DZ SEE OB DZ SEE OC DZ 0 MEM DZ 1 2 .S DZ FS .S DZ"],
    # The operands that the cost grows with.
    [": XA 0 XNOP 1 XNOP 10 XNOP 100 XNOP 1000 XNOP 10000 XNOP 3 XNOP 300 XNOP 30000 XNOP ;",
     "XA XA",
     "0 XNOP 1 XNOP 10 XNOP 100 XNOP 1000 XNOP 10000 XNOP 100000 XNOP",
     ": PK DUP 1 SWAP 1 FOR I LOOP DUP PICK DROP FS ;",
     ": RL DUP 1 SWAP 1 FOR I LOOP DUP ROLL FS ;",
     ": IJ DUP 1 SWAP 1 FOR I LOOP DUP INJECT FS ;",
     ": DP 1 18 1 FOR I PK I RL I IJ LOOP ;",
     "DP DP DP",
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 17 PICK 17 ROLL 17 INJECT 1 PICK 2 ROLL "
     "2 INJECT FS"],
    # Divisions with quotients of every length, by every path; the ARRAY store.
    [": DV 1 25 1 FOR 2000000000 I 3 * / DROP I 1000000 * 7 I + MOD DROP "
     "I I * 1000 * 7 /MOD DROP DROP -1000000 I / DROP -2000000000 I 5 + MOD DROP LOOP ;",
     "DV DV",
     ": DW 1 30 1 FOR I 3 + I / DROP I 7 * I 1+ MOD DROP 100000 I / DROP I 100 MOD DROP "
     "I 4096 * 16 / DROP I 1000 * 64 MOD DROP 1000000 I 3 + /MOD DROP DROP LOOP ;",
     "DW DW",
     ": DX 1 30 1 FOR I 1000000 I */ DROP 100000 I 77777 */ DROP I 4096 64 */ DROP "
     "I -7 I 1+ */ DROP 3 I 100 */ DROP LOOP ;",
     "DX DX",
     "2000000000 3 / 7000000 9 MOD 123456789 10 /MOD 99 5 / -77 2 MOD FS",
     ": AR 1 20 1 FOR I I +/- ARRAY I ARRAY DROP LOOP ;",
     "AR AR 5 ARRAY DROP"],
    # The store, the dictionary's maintenance, the interpreter's reset.
    [": Q1 7 ;", ": Q2 Q1 1+ ;", "AUTOEXE Q2", "1 SAVE", "\x1eY", "2 SAVE", "\x1eY", "1 LOAD",
     "\x1eY", "REPLACE Q2 Q1", "RESTORE Q2", "FORGET Q1", "1 2 ABORT 3 .", "NOBACK BACKOP NOBACK",
     "0 MEM ?", "0 LOAD", "\x1eY"],
    # Time, pins, the ADC, SPI, registers, the outputs and the LED.
    [": TA 1 5 1 FOR 5 TIX TIME DROP 1 MS LOOP 1 DS ;",
     "TA 5 TIX TIME DROP 2 MS",
     ": HA 1 20 1 FOR 9 OH 9 OL 9 IPU 9 IPD 9 IZ 9 RDIN DROP 3 RADC DROP LOOP ;",
     ": HB 0 8 0 INI-SPI 1 20 1 FOR 165 SPI DROP LOOP 0 8 2 INI-SPI 165 SPI DROP ;",
     ": HC 1 20 1 FOR 0x48000014 REGR 0x48000014 REGW LOOP ;",
     ": HD 1000 FREQ 300 PWM1 200 PWM2 0 PWM1 0 PWM2 0 FREQ 1 LED 0 LED 2 LED ;",
     "HA HB HC HD HA HB HC HD",
     "9 OH 9 OL 9 IPU 9 IPD 9 IZ 9 RDIN 3 RADC FS 0 8 0 INI-SPI 165 SPI DROP",
     "0x48000014 REGR 0x48000014 REGW 1000 FREQ 300 PWM1 0 PWM1 0 FREQ 1 LED 2 LED"],
    # Typing: long lines, comments, backspace, errors, definitions dropped,
    # a forgotten word; KEY and KEY? inside a program.
    ["1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 + + + + + + + + + + . FS",
     "( a comment ) 1 2 + . / another",
     "\x1e12\\x08\\x083 4 + .\\r",
     "NOPE 1 2",
     ": BAD 1 2 NOPE ;",
     ": GOOD 1 2 + ; GOOD . FORGET GOOD",
     ": KA KEY . KEY? . ;",
     "KA",
     "\x1eA",
     ": WA 1 1 1 FOR 1 DROP LOOP ;",
     "WA WA WA WA WA WA WA WA WA WA WA WA WA WA WA WA WA WA"],
]

# Background control on: a loop typed to on the Back-Ctrl line, then ended by
# ESC. Its call of BI dispatches BI's first instruction the careful way where a
# byte meets the call (after a literal, whose handler dispatches a reference as
# the other sessions' calls are dispatched: a reference's cost depends on it);
# lone LF bytes each stop the fast loop for one careful step.
BACKGROUND = [
    ["BACKOP",
     ": BI DROP ;",
     ": BA 0 DO 1+ 5 BI DUP 3 * 7 MOD DROP DUP 1 PICK DROP DROP DUP 0= DROP AGAIN ;",
     "BA",
     "\x1f" + "\\n" * 40,
     "\x1f.S\\r",
     "\x1f12 .S\\r",
     "\x1fDZ HX DZ\\r",
     "\x1fNOPE\\r",
     "\x1f" + "".join(f"{n:04d}\\r" for n in range(40)),
     "\x1f" + "z" * 60 + "\\r",
     "\x1f\\x1b",
     ": BB 1 300 1 FOR I DUP * DROP 1 MS LOOP ;",
     "BB",
     "\x1f.S\\r",
     "\x1fHX 5 .S\\r",
     "\x1fDZ\\r"],
]

# Typing ahead: what streams in behind a wait at the prompt (and a program
# that reads keys) waits in the ring; the line editor then takes it byte after
# byte without sleeping between.
TYPED_AHEAD = [
    ["100 MS", "\x1f" + "\\n" * 40,
     "100 MS", "\x1f" + "\\n" * 200,
     "100 MS", "\x1f" + "\\n" * 20 + "1 2 + .\\r",
     "100 MS", "\x1f( a comment )\\r" + "\\n" * 80 + "7 .\\r",
     "100 MS", "\x1fHX 255 . DZ\\r\\n\\n\\n9 DUP . .\\r",
     "100 MS", "\x1f" + "x" * 30 + "\\x08" * 30 + "\\n" * 10,
     ": KB KEY . KEY . ;", "100 MS KB", "\x1fAB"],
]

SESSIONS = BASE_OPS + BACKGROUND + TYPED_AHEAD
