// The interpreter's global state and the stack primitives.
#include "core/forth.hpp"

// gfDataStack, gfReturnStack, gfTib and gfTokenstr lie at fixed low-RAM
// addresses with the three tables: board/chip/fixed_ram.cpp places them on the
// chip, sim/host/sram_host.cpp inside the simulated chip's SRAM image.
// The state that the interpreter's functions use most, in a section of its own
// (29 words): the compiler then reaches all of it from one base address in
// each function, where variables spread among the others take two.
#define VX_CORE __attribute__((section(".bss.vx_core")))

// Set by the ABORT at start-up (emptyStack); zero-initialised like its
// neighbours, so that the stack ops reach it and gfStackEscaped through one
// base address.
VX_CORE int32_t* gfSP;
VX_CORE uint32_t gfStackEscaped;
VX_CORE int32_t* gfStackFloor;
VX_CORE int32_t* gfStackTop;
VX_CORE uint32_t* gfRP;  // set by the start-up ABORT too
VX_CORE uint32_t* gfReturnFloor;

VX_CORE uint32_t gfErrors;
VX_CORE volatile uint32_t gfAttention;
VX_CORE uint32_t gfNumBase;  // set at start-up (firmwareMain), see gfSpiMode
VX_CORE uint32_t gfTempNumBase;

VX_CORE uint32_t gfCompiState;
VX_CORE uint32_t gfExecUser;
VX_CORE uint32_t gfComment;
VX_CORE uint32_t gfTibPos;
VX_CORE uint32_t gfTibMax;
VX_CORE uint32_t gfTokenStart;
VX_CORE int32_t gfTokenNum;
VX_CORE uint32_t gfParsed;
volatile uint32_t gfTermInput;
VX_CORE uint32_t gfTermChar;
VX_CORE uint32_t gfTermCheck;

VX_CORE uint32_t gfIP;
uint32_t gfIPold;
VX_CORE uint32_t gfNestLevel;

VX_CORE uint32_t gfCodeIndex;
VX_CORE uint32_t gfCodeStartIndex;
VX_CORE uint32_t gfNextNameCompi;

VX_CORE volatile uint32_t gfBackProcess;
int32_t gfBackProcData;
VX_CORE uint32_t gfBackNumValid;
VX_CORE uint32_t gfBackNestLevel;

VX_CORE uint32_t gfAuto;
uint32_t gProject;

int32_t stackDepth() {
  return static_cast<int32_t>(gfSP - &gfDataStack[cfg::kStackEmpty]);
}

bool stackInError() {
  return gfStackEscaped || gfSP < &gfDataStack[cfg::kStackEmpty] ||
         gfSP >= &gfDataStack[cfg::kStackOverflow];
}

void emptyStack() {
  for (uint32_t i = 0; i <= cfg::kStackEmpty; ++i) gfDataStack[i] = 0;
  gfSP = &gfDataStack[cfg::kStackEmpty];
  gfStackFloor = &gfDataStack[0];
  gfStackTop = &gfDataStack[cfg::kStackCells - 1];
  gfStackEscaped = 0;
}

// A push that would pass the last return-stack cell is refused: deep recursion
// and too many nested loops end the program with "_Stack Err".
bool rpush(uint32_t v) {
  if (gfRP >= gfReturnFloor + (cfg::kReturnCells - 1)) {
    raise(err::STACK);
    return false;
  }
  *++gfRP = v;
  return true;
}

void rdrop(uint32_t cells) {
  uint32_t depth = static_cast<uint32_t>(gfRP - gfReturnFloor);
  gfRP -= cells < depth ? cells : depth;
}

uint32_t rcell(uint32_t below) {
  uint32_t depth = static_cast<uint32_t>(gfRP - gfReturnFloor);
  return below <= depth ? *(gfRP - below) : 0;
}
