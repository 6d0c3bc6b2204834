// The C library's unsigned division entry points, which the compiler calls for
// every / and % of the firmware, on the division of divide.hpp: it is smaller
// than the library's (266 bytes) and takes three rounds where the library's
// takes a step per quotient bit. A divisor below 16 (a digit's base, the
// small constants of a loop) has its inverse in a table, with which the
// division is a multiplication. What a division costs depends on its operands
// alone, so that the host's clock can charge it (sim/host). Only the chip
// links them.
#include "board/chip/divide.hpp"

extern "C" {
// (2^32 - 1) / d for the divisors 1 to 15.
__attribute__((used)) extern const uint32_t vxSmallInverse[15] = {
    divide::inverseOf(1),  divide::inverseOf(2),  divide::inverseOf(3),  divide::inverseOf(4),
    divide::inverseOf(5),  divide::inverseOf(6),  divide::inverseOf(7),  divide::inverseOf(8),
    divide::inverseOf(9),  divide::inverseOf(10), divide::inverseOf(11), divide::inverseOf(12),
    divide::inverseOf(13), divide::inverseOf(14), divide::inverseOf(15)};
}

namespace {
// Quotient in the low word, remainder in the high one, as the run-time ABI
// returns them (r0, r1).
uint64_t packed(uint32_t q, uint32_t r) { return uint64_t{r} << 32 | q; }
}  // namespace

// A quotient of 16 or more (n >= 16 d) by a divisor of 16 or more: the rounds.
extern "C" __attribute__((used, noinline)) uint64_t vxDivideLarge(uint32_t n, uint32_t d) {
  divide::Result r = divide::byReciprocal(n, divide::reciprocalOf(d));
  return packed(r.quotient, r.remainder);
}

// The entry, in assembly so that the most frequent divisions pay for no stack
// frame: a quotient of 0 or one below 16 (divide::bySteps) in r0..r3, then a
// divisor below 16 by its inverse (divide::byInverse); anything else goes on
// to vxDivideLarge with n and d as they came. Quotient in r0, remainder in r1,
// as the run-time ABI returns them; the quotient alone (__aeabi_uidiv) is the
// same entry.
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
      "  lsrs r3, r0, #2\n"
      "  cmp r3, r1\n"
      "  blo 2f\n"  // n < 4 d: the two lower steps only (most of Euclid's)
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
      // A divisor below 16: its inverse from the table.
      "8: cmp r1, #15\n"
      "  bhi 6f\n"
      "  ldr r2, 7f\n"
      "  lsls r3, r1, #2\n"
      "  ldr r3, [r2, r3]\n"
      "  push {r4, r5, r6}\n"
      "  uxth r4, r0\n"       // n low
      "  lsrs r5, r0, #16\n"  // n high
      "  uxth r6, r3\n"       // inverse low
      "  lsrs r3, r3, #16\n"  // inverse high
      "  movs r2, r4\n"
      "  muls r2, r6\n"  // low * low
      "  muls r4, r3\n"  // n low * inverse high
      "  muls r6, r5\n"  // n high * inverse low
      "  muls r3, r5\n"  // high * high
      "  lsrs r2, r2, #16\n"
      "  adds r4, r4, r2\n"  // t = n low * inverse high + (low * low >> 16)
      "  uxth r2, r4\n"
      "  adds r6, r6, r2\n"  // u = n high * inverse low + (t & 0xFFFF)
      "  lsrs r4, r4, #16\n"
      "  lsrs r6, r6, #16\n"
      "  adds r3, r3, r4\n"
      "  adds r3, r3, r6\n"  // q = high * high + (t >> 16) + (u >> 16)
      "  movs r2, r3\n"
      "  muls r2, r1\n"
      "  subs r0, r0, r2\n"  // n - q d
      "  pop {r4, r5, r6}\n"
      "  cmp r0, r1\n"  // at most one divisor left
      "  blo 11f\n"
      "  subs r0, r0, r1\n"
      "  adds r3, #1\n"
      "11: movs r1, r0\n"
      "  movs r0, r3\n"
      "  bx lr\n"
      "6: ldr r2, 12f\n"
      "  bx r2\n"
      "  .p2align 2\n"
      "7: .word vxSmallInverse - 4\n"
      "12: .word vxDivideLarge\n"
      ".syntax divided\n");
}

__asm__(".global __aeabi_uidiv\n.thumb_set __aeabi_uidiv, __aeabi_uidivmod");
