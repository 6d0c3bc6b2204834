// The data and return stacks and the only ways in to them (core/stack.cpp).
#pragma once
#include <cstdint>

#include "core/config.hpp"
#include "core/state.hpp"

// At their fixed low-RAM addresses (the fixed map: board/chip/fixed_ram.cpp on
// the chip, sim/host/sram_host.cpp inside the simulated chip's SRAM image).
extern int32_t gfDataStack[cfg::kStackCells];
extern uint32_t gfReturnStack[cfg::kReturnCells];

// Data stack access. Every access stays inside gfDataStack: the pointer is
// clamped to the array (guard zones are part of it). A clamp is remembered
// until the stack is emptied, so a run of under- or overflow longer than the
// guard zones still ends in "_Stack Err" at the end-of-line check, however the
// line goes on. gfSP never leaves the array (every change goes through these
// helpers), so a push has only the top to test and a pop only the bottom.
inline int32_t* stackClamp(int32_t* p) {
  if (p < stackFloor()) {
    stackEscaped() = 1;
    return stackFloor();
  }
  if (p > stackFloor() + (cfg::kStackCells - 1)) {
    stackEscaped() = 1;
    return stackFloor() + (cfg::kStackCells - 1);
  }
  return p;
}
// A push moves up one cell and stores; a pop reads the top and moves down
// one cell; second() is the cell below the top. On the chip the ops that
// T-code runs most do the same in assembly, with the top cell in a register
// (board/chip/fetch_loop.S).
inline void push(int32_t v) {
  int32_t* p = gfSP;
  if (p < stackTop())
    ++p;
  else
    stackEscaped() = 1;
  gfSP = p;
  *p = v;
}
inline int32_t pop() {
  int32_t* p = gfSP;
  int32_t v = *p;
  if (p > stackFloor())
    gfSP = p - 1;
  else
    stackEscaped() = 1;
  return v;
}
inline int32_t& top() { return *gfSP; }
inline int32_t& second() {
  int32_t* p = gfSP;
  if (p > stackFloor()) return p[-1];
  stackEscaped() = 1;
  return *p;
}
int32_t stackDepth();  // may be negative (underflow)
bool stackInError();
void emptyStack();  // FS

// Return stack. A push beyond the last cell is refused with an error (returns false).
bool rpush(uint32_t v);
void rdrop(uint32_t cells);
inline uint32_t rtop() { return *gfRP; }
uint32_t rcell(uint32_t below);  // cell `below` positions under the top, 0 at the base
