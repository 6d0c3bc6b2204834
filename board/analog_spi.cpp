// Analogue input, software SPI and raw register access.
// Placeholders until these words are built: the SPI settings exist with their
// defaults; the words leave the stack as their stack effect says and do nothing else.
#include "board/board.hpp"
#include "core/forth.hpp"

uint32_t gfSpiMode = hw::kSpiModeDefault;
uint32_t gfSpiBits = hw::kSpiBitsDefault;
uint32_t gfSpiClock = hw::kSpiClockDefault;

void op_READADC() {}
void op_INITSPI() {
  pop();
  pop();
  pop();
}
void op_SPI() {}
void op_REGWRITE() {
  pop();
  pop();
}
void op_REGREAD() {}
