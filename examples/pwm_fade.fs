// PWM fade: PWM1 on PA6 (A5 on the board's header) rises from dark to full in
// ten steps of a tenth of a second, at about 1 kHz: an LED with a resistor
// from A5 to GND fades up. The solder bridge SB16 joins PA6 to PB6 (D5): leave
// D5 unconnected, or open SB16.
24 FREQ
: FADE  0 2000 200 FOR  I PWM1 100 MS  LOOP ;
FADE
?
-1 PWM1
