// The interpreter's global state and the stack primitives.
#include "core/forth.hpp"

// gfDataStack, gfReturnStack, gfTib and gfTokenstr lie at fixed low-RAM
// addresses with the three tables: board/chip/fixed_ram.cpp places them on the
// chip, sim/host/sram_host.cpp inside the simulated chip's SRAM image.
// Set by the ABORT at start-up (emptyStack); zero-initialised like its
// neighbours, so that the stack ops reach it and gfStackEscaped through one
// base address.
int32_t* gfSP;
uint32_t gfStackEscaped;
int32_t* gfStackFloor;
uint32_t* gfRP;  // set by the start-up ABORT too
uint32_t* gfReturnFloor;

uint32_t gfErrors;
volatile uint32_t gfAttention;
uint32_t gfNumBase;  // set at start-up (firmwareMain), see gfSpiMode
uint32_t gfTempNumBase;

uint32_t gfCompiState;
uint32_t gfExecUser;
uint32_t gfComment;
uint32_t gfTibPos;
uint32_t gfTibMax;
uint32_t gfTokenStart;
int32_t gfTokenNum;
uint32_t gfParsed;
volatile uint32_t gfTermInput;
uint32_t gfTermChar;
uint32_t gfTermCheck;

uint32_t gfIP;
uint32_t gfIPold;
uint32_t gfNestLevel;

uint32_t gfCodeIndex;
uint32_t gfCodeStartIndex;
uint32_t gfNextNameCompi;

volatile uint32_t gfBackProcess;
int32_t gfBackProcData;
uint32_t gfBackNumValid;
uint32_t gfBackNestLevel;

uint32_t gfAuto;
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
