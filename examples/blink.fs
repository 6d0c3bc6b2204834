// Blink: the board's green LED LD3 (on PB3) ten times, a quarter of a second
// on and a quarter off. 0 LED and 1 LED switch it off and on and keep it so;
// 2 LED, the default, darkens it for a moment whenever a key arrives, so the
// LED's pin is read (19 RDIN) while it is still held on.
: BLINK
  1 10 1 FOR
    1 LED 250 MS  0 LED 250 MS
  LOOP
  1 LED 19 RDIN . 2 LED ;
BLINK
