// Console line input: the prompt line and the Back-Ctrl line in gfTib, and
// the yes/no question (core/console.cpp).
#pragma once
#include <cstdint>

#include "core/config.hpp"

// The terminal input buffer, at its fixed low-RAM address (the fixed map:
// board/chip/fixed_ram.cpp on the chip, sim/host/sram_host.cpp on the host).
extern char gfTib[cfg::kTibSize];

uint32_t pullTermRxBuf();
uint32_t checkTerminal();
// A byte waiting or a Ctrl-B notice to send: what ends a sleep for input.
uint32_t inputPending();
// What one call of the line editor (subQuery) reports.
enum class LineEvent : int {
  NONE = 0,    // nothing complete yet
  LINE = 1,    // a line lies in gfTib up to gfTibMax
  ESCAPE = 2,  // ESC while a program runs: cancel it
  TAB = 3,     // TAB while a program runs: the tracer's step key
  CTRL_R = 4,  // Ctrl-R: the prompt line is abandoned; the tracer's step-out key
};
LineEvent subQuery();
int conFirm();
void query();
