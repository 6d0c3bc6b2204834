// Pin words and the LED mode.
// Placeholders until the pin words are built: they take their operand only.
#include "board/board.hpp"
#include "core/forth.hpp"

void op_PINOH() { pop(); }
void op_PINOL() { pop(); }
void op_PINIPU() { pop(); }
void op_PINIPD() { pop(); }
void op_PINIZ() { pop(); }
void op_READDIG() {}
void op_LED() { pop(); }
