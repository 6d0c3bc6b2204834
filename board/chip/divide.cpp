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

// A quotient of 16 or more (n >= 16 d, d not 0); the entry below comes here.
extern "C" __attribute__((used, noinline)) uint64_t vxDivideLarge(uint32_t n, uint32_t d) {
  if (d == gLastDivisor && !inHandlerMode()) {
    if (gLastShift != 0) return packed(n >> (gLastShift - 1), n & (d - 1));
    if (gLastInverse == 0) gLastInverse = static_cast<uint32_t>(byRounds(0xFFFFFFFFu, workOut(d)));
    return byInverse(n, d, gLastInverse);
  }
  divide::Reciprocal rec = workOut(d);
  if (!inHandlerMode()) {
    gLastDivisor = d;
    gLastShift = rec.x == 0 ? rec.shift + 1 : 0;
    gLastInverse = 0;
  }
  return byRounds(n, rec);
}

// The entry, in assembly so that the most frequent divisions, a quotient of 0
// or one below 16 (divide::bySteps), pay for no stack frame: those are done
// here in r0..r3; the others go on to vxDivideLarge with n and d as they came.
// Quotient in r0, remainder in r1, as the run-time ABI returns them; the
// quotient alone (__aeabi_uidiv) is the same entry.
extern "C" __attribute__((naked, used)) uint64_t __aeabi_uidivmod(uint32_t, uint32_t) {
  __asm__ volatile(
      ".syntax unified\n"
      "  subs r2, r1, #1\n"
      "  cmp r0, r2\n"
      "  bls 9f\n"  // d > n, or d 0: quotient 0
      "  lsrs r2, r0, #4\n"
      "  cmp r2, r1\n"
      "  bhs 8f\n"  // n >= 16 d
      "  movs r2, #0\n"
      "  lsrs r3, r0, #3\n"
      "  cmp r3, r1\n"
      "  blo 1f\n"
      "  lsls r3, r1, #3\n"
      "  subs r0, r0, r3\n"
      "  adds r2, #8\n"
      "1: lsrs r3, r0, #2\n"
      "  cmp r3, r1\n"
      "  blo 2f\n"
      "  lsls r3, r1, #2\n"
      "  subs r0, r0, r3\n"
      "  adds r2, #4\n"
      "2: lsrs r3, r0, #1\n"
      "  cmp r3, r1\n"
      "  blo 3f\n"
      "  lsls r3, r1, #1\n"
      "  subs r0, r0, r3\n"
      "  adds r2, #2\n"
      "3: cmp r0, r1\n"
      "  blo 4f\n"
      "  subs r0, r0, r1\n"
      "  adds r2, #1\n"
      "4: movs r1, r0\n"
      "  movs r0, r2\n"
      "  bx lr\n"
      "9: movs r1, r0\n"
      "  movs r0, #0\n"
      "  bx lr\n"
      "8: ldr r2, 7f\n"
      "  bx r2\n"
      "  .p2align 2\n"
      "7: .word vxDivideLarge\n"
      ".syntax divided\n");
}

__asm__(".global __aeabi_uidiv\n.thumb_set __aeabi_uidiv, __aeabi_uidivmod");
