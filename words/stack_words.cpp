// Stack shuffling: DROP DUP SWAP OVER ROT PICK ROLL INJECT FS.
#include "core/forth.hpp"

namespace {
// The count test of PICK, ROLL and INJECT: n must not exceed the items below it.
// Negative counts pass the test and act as 0 (only n is removed).
bool countOk(int32_t n) {
  if (n > stackDepth() - 1) {
    raise(err::STACK);
    return false;
  }
  return true;
}
}  // namespace

// DROP, DUP, SWAP and OVER run in T-code's inner loops, so they make no call.
// gfSP is never outside the array, so a move down clamps only at cell 0 and a
// move up only at cell 27.
VX_FAST
void op_DROP() {
  int32_t* p = gfSP;
  if (p <= &gfDataStack[cfg::kStackEmpty]) {
    inl::raise(err::STACK);
    if (p == gfStackFloor) {
      gfStackEscaped = 1;
      return;
    }
  }
  gfSP = p - 1;
}

// The copy is stored only below the overflow cell; the pointer moves on anyway.
void op_DUP() {
  int32_t* p = gfSP;
  if (p - gfStackFloor < static_cast<int32_t>(cfg::kStackOverflow) - 1) {
    p[1] = p[0];
    gfSP = p + 1;
    return;
  }
  if (p - gfStackFloor < static_cast<int32_t>(cfg::kStackCells) - 1)
    gfSP = p + 1;
  else
    gfStackEscaped = 1;
  inl::raise(err::STACK);
}

// On cell 0, second() is the top itself: nothing moves.
VX_FAST
void op_SWAP() {
  int32_t* p = gfSP;
  if (p == gfStackFloor) {
    gfStackEscaped = 1;
    return;
  }
  int32_t b = p[0];
  p[0] = p[-1];
  p[-1] = b;
}

void op_OVER() { inl::push(inl::second()); }

void op_ROT() {
  int32_t c = pop();
  int32_t b = pop();
  int32_t a = pop();
  push(b);
  push(c);
  push(a);
}

void op_PICK() {
  int32_t n = top();
  if (!countOk(n)) return;
  if (n <= 0) {
    pop();
    return;
  }
  top() = *(gfSP - n);  // in range: n items lie below the count
}

void op_ROLL() {
  int32_t n = top();
  if (!countOk(n)) return;
  pop();
  if (n < 2) return;
  int32_t* item = gfSP - (n - 1);
  int32_t v = *item;
  for (int32_t* p = item; p < gfSP; ++p) *p = *(p + 1);
  *gfSP = v;
}

void op_INJECT() {
  int32_t n = top();
  if (!countOk(n)) return;
  pop();
  if (n < 2) return;
  int32_t* item = gfSP - (n - 1);
  int32_t v = *gfSP;
  for (int32_t* p = gfSP; p > item; --p) *p = *(p - 1);
  *item = v;
}

void op_FS() { emptyStack(); }
