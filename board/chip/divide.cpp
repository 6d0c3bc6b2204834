// The C library's unsigned division entry points, which the compiler calls for
// every / and % of the firmware, on the division of divide.hpp: it is smaller
// than the library's (266 bytes) and takes three rounds where the library's
// takes a step per quotient bit. The last divisor with a large quotient is
// remembered: when it comes again (a loop dividing by the same number) a power
// of two is a shift at once, and any other gets its inverse, with which each
// further division is a multiplication. Only the chip links them.
#include "board/chip/divide.hpp"

namespace {
// The remembered divisor (0: none), whether it is 2^(shift - 1) (shift 0: it
// is not a power of two), and (2^32 - 1) / divisor from its second time on (0
// until then). Only thread mode (IPSR 0) uses them, so that no interrupt
// handler finds them half written.
uint32_t gLastDivisor;
uint32_t gLastShift;
uint32_t gLastInverse;

bool inHandlerMode() {
  uint32_t ipsr;
  __asm__ volatile("mrs %0, ipsr" : "=l"(ipsr));
  return ipsr != 0;
}

// Quotient in the low word, remainder in the high one, as the run-time ABI
// returns them (r0, r1).
uint64_t packed(uint32_t q, uint32_t r) { return uint64_t{r} << 32 | q; }

__attribute__((noinline)) divide::Reciprocal workOut(uint32_t d) { return divide::reciprocalOf(d); }

__attribute__((noinline)) uint64_t byRounds(uint32_t n, const divide::Reciprocal& rec) {
  divide::Result r = divide::byReciprocal(n, rec);
  return packed(r.quotient, r.remainder);
}

// n * inverse / 2^32, which is below n / d by less than 3, then the rest.
uint64_t byInverse(uint32_t n, uint32_t d, uint32_t inverse) {
  uint32_t nl = n & 0xFFFFu, nh = n >> 16, vl = inverse & 0xFFFFu, vh = inverse >> 16;
  uint32_t lh = nl * vh, hl = nh * vl;
  uint32_t mid = ((nl * vl) >> 16) + (lh & 0xFFFFu) + (hl & 0xFFFFu);
  uint32_t q = nh * vh + (lh >> 16) + (hl >> 16) + (mid >> 16);
  n -= q * d;
  while (n >= d) n -= d, ++q;
  return packed(q, n);
}
}  // namespace

extern "C" __attribute__((used)) uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) {
  if (divide::quotientZero(n, d)) return packed(0, n);
  if (d == gLastDivisor && !inHandlerMode()) {
    if (gLastShift != 0) return packed(n >> (gLastShift - 1), n & (d - 1));
    if (gLastInverse == 0) gLastInverse = static_cast<uint32_t>(byRounds(0xFFFFFFFFu, workOut(d)));
    return byInverse(n, d, gLastInverse);
  }
  if (divide::quotientSmall(n, d)) {
    divide::Result r = divide::bySteps(n, d);
    return packed(r.quotient, r.remainder);
  }
  divide::Reciprocal rec = workOut(d);
  if (!inHandlerMode()) {
    gLastDivisor = d;
    gLastShift = rec.x == 0 ? rec.shift + 1 : 0;
    gLastInverse = 0;
  }
  return byRounds(n, rec);
}

extern "C" __attribute__((used)) uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>(__aeabi_uidivmod(n, d));
}
