// Stack shuffling: DROP DUP SWAP OVER ROT PICK ROLL INJECT FS.
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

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

// The chip runs DROP, DUP, SWAP and OVER in assembly (board/chip/fetch_loop.S).
VX_REPLACEABLE void op_DROP() {
  if (stackDepth() <= 0) raise(err::STACK);
  pop();
}

// The copy is stored only below the overflow cell; the pointer moves on anyway.
VX_REPLACEABLE void op_DUP() {
  if (stackDepth() < static_cast<int32_t>(cfg::kStackUsable)) return push(top());
  gfSP = stackClamp(gfSP + 1);
  raise(err::STACK);
}

// On cell 0, second() is the top itself: nothing moves.
VX_REPLACEABLE void op_SWAP() {
  int32_t& a = second();
  int32_t b = top();
  top() = a;
  a = b;
}

VX_REPLACEABLE void op_OVER() { push(second()); }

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
