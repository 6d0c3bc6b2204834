// The data and return stack primitives that are not inlined.
#include "core/stack.hpp"

#include "core/config.hpp"
#include "core/state.hpp"

int32_t stackDepth() { return static_cast<int32_t>(gfSP - &gfDataStack[cfg::kStackEmpty]); }

bool stackInError() {
  return stackEscaped() || gfSP < &gfDataStack[cfg::kStackEmpty] || gfSP >= &gfDataStack[cfg::kStackOverflow];
}

void emptyStack() {
  for (uint32_t i = 0; i <= cfg::kStackEmpty; ++i) gfDataStack[i] = 0;
  gfSP = &gfDataStack[cfg::kStackEmpty];
  stackFloor() = &gfDataStack[0];
  stackTop() = &gfDataStack[cfg::kStackCells - 1];
  stackEscaped() = 0;
}

// A push that would pass the last return-stack cell is refused: deep recursion
// and too many nested loops end the program with "_Stack Err".
bool rpush(uint32_t v) {
  if (gfRP >= returnFloor() + (cfg::kReturnCells - 1)) {
    raise(err::STACK);
    return false;
  }
  *++gfRP = v;
  return true;
}

void rdrop(uint32_t cells) {
  uint32_t depth = static_cast<uint32_t>(gfRP - returnFloor());
  gfRP -= cells < depth ? cells : depth;
}

uint32_t rcell(uint32_t below) {
  uint32_t depth = static_cast<uint32_t>(gfRP - returnFloor());
  return below <= depth ? *(gfRP - below) : 0;
}
