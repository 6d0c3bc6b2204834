// Arithmetic, bit, comparison words, RANDOM, XNOP and ERROR. All arithmetic
// wraps modulo 2^32; only the division words and the bit-number words refuse operands.
#include "board/tick.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "words/io/io_words.hpp"

namespace {
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
int32_t s(uint32_t v) { return static_cast<int32_t>(v); }

// Replaces the two top items by f(a, b).
template <typename F>
void binary(F f) {
  int32_t b = pop();
  top() = f(top(), b);
}

// Signed division rounded toward zero, done on the magnitudes by the unsigned
// helper (the signed one of the C library costs another 460 bytes of flash).
// The remainder takes the dividend's sign; INT_MIN / -1 wraps to INT_MIN.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - u(v) : u(v); }
int32_t quotient(int32_t a, int32_t b) {
  uint32_t q = magnitude(a) / magnitude(b);
  return (a ^ b) < 0 ? s(0u - q) : s(q);
}
int32_t remainder(int32_t a, int32_t b) {
  uint32_t r = magnitude(a) % magnitude(b);
  return a < 0 ? s(0u - r) : s(r);
}

bool bitNumberOk() {
  if (u(top()) > 31) {
    raise(err::RANGE);
    return false;
  }
  return true;
}
}  // namespace

void op_ERROR() { raise(err::CODE_ACCESS); }

// The chip runs these in assembly (board/chip/fetch_loop.S).
VX_REPLACEABLE void op_PLUS() {
  binary([](int32_t a, int32_t b) { return s(u(a) + u(b)); });
}
VX_REPLACEABLE void op_INC() { top() = s(u(top()) + 1); }
VX_REPLACEABLE void op_MINUS() {
  binary([](int32_t a, int32_t b) { return s(u(a) - u(b)); });
}
VX_REPLACEABLE void op_DEC() { top() = s(u(top()) - 1); }
VX_REPLACEABLE void op_ABS() { top() = top() < 0 ? s(0u - u(top())) : top(); }
VX_REPLACEABLE void op_NEGATE() { top() = s(0u - u(top())); }
VX_REPLACEABLE void op_MUL() {
  binary([](int32_t a, int32_t b) { return s(u(a) * u(b)); });
}
VX_REPLACEABLE void op_AND() {
  binary([](int32_t a, int32_t b) { return a & b; });
}
VX_REPLACEABLE void op_OR() {
  binary([](int32_t a, int32_t b) { return a | b; });
}
VX_REPLACEABLE void op_XOR() {
  binary([](int32_t a, int32_t b) { return a ^ b; });
}
VX_REPLACEABLE void op_NOT() { top() = ~top(); }

void op_SHIFT() {
  int32_t n = top();
  if (n > 31 || n < -31) {
    raise(err::RANGE);
    return;
  }
  pop();
  top() = n >= 0 ? s(u(top()) << n) : s(u(top()) >> -n);
}

VX_REPLACEABLE void op_DIV() {
  if (top() == 0) return raise(err::DIV_ZERO);
  binary(quotient);
}

VX_REPLACEABLE void op_MOD() {
  if (top() == 0) return raise(err::DIV_ZERO);
  binary(remainder);
}

void op_DIVMOD() {
  int32_t b = top();
  if (b == 0) return raise(err::DIV_ZERO);
  int32_t a = second();
  second() = remainder(a, b);
  top() = quotient(a, b);
}

void op_MULDIV() {
  int32_t c = pop();
  if (c == 0) {
    push(c);
    return raise(err::DIV_ZERO);
  }
  binary([c](int32_t a, int32_t b) { return quotient(s(u(a) * u(b)), c); });
}

void op_BSET() {
  if (!bitNumberOk()) return;
  binary([](int32_t x, int32_t n) { return s(u(x) | (1u << n)); });
}

void op_BCLR() {
  if (!bitNumberOk()) return;
  binary([](int32_t x, int32_t n) { return s(u(x) & ~(1u << n)); });
}

void op_BTST() {
  if (!bitNumberOk()) return;
  top() = (u(second()) >> top()) & 1u;
}

void op_RANDOM() { push(s(gfRandom)); }

VX_REPLACEABLE void op_EQ() {
  binary([](int32_t a, int32_t b) -> int32_t { return a == b; });
}
VX_REPLACEABLE void op_NE() {
  binary([](int32_t a, int32_t b) -> int32_t { return a != b; });
}
VX_REPLACEABLE void op_GT() {
  binary([](int32_t a, int32_t b) -> int32_t { return a > b; });
}
VX_REPLACEABLE void op_GE() {
  binary([](int32_t a, int32_t b) -> int32_t { return a >= b; });
}
VX_REPLACEABLE void op_LT() {
  binary([](int32_t a, int32_t b) -> int32_t { return a < b; });
}
VX_REPLACEABLE void op_ULT() {
  binary([](int32_t a, int32_t b) -> int32_t { return u(a) < u(b); });
}
VX_REPLACEABLE void op_LE() {
  binary([](int32_t a, int32_t b) -> int32_t { return a <= b; });
}
VX_REPLACEABLE void op_ZEQ() { top() = top() == 0; }

// An empty busy loop of ten cycles a turn, two five-cycle passes of
// hal::busyWait: two pauses of n passes, as 2n passes would overflow for a
// count of 2^31 or more.
void op_XNOP() {
  uint32_t n = u(pop());
  busyPause(n);
  busyPause(n);
}
