// Unsigned division for a core without a divide instruction (the chip's
// __aeabi_uidiv, board/chip/divide.cpp). A quotient below 16 (a digit, most
// of Euclid's steps) takes four steps of one bit. A larger one by a divisor
// below 16 is a multiplication by the divisor's inverse; by a larger divisor
// it goes in rounds: each takes off an estimate of the quotient of what
// remains, made with a 16-bit reciprocal of the divisor's top half so that it
// is never too large, and misses about 1/16000 of that quotient and a unit,
// which the next round takes: a 26-bit quotient takes three rounds where a
// bit-serial division takes 26 steps. A power of two is a shift. Header-only,
// so that the host's unit tests can hold it against the host's division and
// the host's clock can charge a division by the path it takes.
#pragma once
#include <cstdint>

namespace divide {

struct Result {
  uint32_t quotient;
  uint32_t remainder;
};

// What the rounds need of a divisor: x <= 2^31 / m below 2^16, where m * 2^shift
// > divisor * 2^15 (m is the top half of the divisor shifted up to bit 31,
// rounded up); x 0 for a power of two, 2^shift.
struct Reciprocal {
  uint32_t divisor;
  uint32_t x;
  uint32_t shift;
};

// The high bytes of 2^31 / (2^15 + (j + 1) * 2^11), rounded down: a reciprocal
// of the largest top half in sixteenth j of [2^15, 2^16].
inline constexpr uint8_t kReciprocal[16] = {240, 227, 215, 204, 195, 186, 178, 170,
                                            163, 157, 151, 146, 141, 136, 132, 128};

// d must not be 0.
constexpr Reciprocal reciprocalOf(uint32_t d) {
  // top: d shifted up by s places until its bit 31 is set.
  uint32_t top = d, s = 0;
  if ((top >> 16) == 0) top <<= 16, s += 16;
  if ((top >> 24) == 0) top <<= 8, s += 8;
  if ((top >> 28) == 0) top <<= 4, s += 4;
  if ((top >> 30) == 0) top <<= 2, s += 2;
  if ((top >> 31) == 0) top <<= 1, s += 1;
  if (top << 1 == 0) return {d, 0, 31 - s};
  // m: the top half rounded up, 2^15 < m <= 2^16, so m * 2^(16 - s) > d.
  uint32_t m = (top >> 16) + 1;
  // The table's estimate, then two Newton steps, which approach the
  // reciprocal from below and are rounded down.
  uint32_t x = uint32_t{kReciprocal[((m - 1) >> 11) & 15]} << 8;
  x += (x * ((0x80000000u - m * x) >> 15)) >> 16;
  x += (x * ((0x80000000u - m * x) >> 15)) >> 16;
  return {d, x, 31 - s};
}

// n >= r.divisor.
constexpr Result byReciprocal(uint32_t n, const Reciprocal& r) {
  uint32_t d = r.divisor, x = r.x, shift = r.shift;
  if (x == 0) return {n >> shift, n & (d - 1)};
  // Each estimate is n * x / 2^(47 - s) <= n / (m * 2^(16 - s)) < n / d.
  uint32_t q = 0;
  do {
    uint32_t e = ((n >> 16) * x + (((n & 0xFFFFu) * x) >> 16)) >> shift;
    if (e == 0) e = 1;  // n >= d: one divisor at least
    q += e;
    n -= e * d;
  } while (n >= d);
  return {q, n};
}

// A quotient below 4: n < 4 d (most of Euclid's steps).
constexpr Result byFewSteps(uint32_t n, uint32_t d) {
  uint32_t q = 0;
  if ((n >> 1) >= d) n -= d << 1, q += 2;
  if (n >= d) n -= d, q += 1;
  return {q, n};
}

// A quotient below 16: n < 16 d.
constexpr Result bySteps(uint32_t n, uint32_t d) {
  uint32_t q = 0;
  if ((n >> 3) >= d) n -= d << 3, q += 8;
  if ((n >> 2) >= d) n -= d << 2, q += 4;
  if ((n >> 1) >= d) n -= d << 1, q += 2;
  if (n >= d) n -= d, q += 1;
  return {q, n};
}

// (2^32 - 1) / d, the inverse of a divisor d (not 0).
constexpr uint32_t inverseOf(uint32_t d) { return 0xFFFFFFFFu / d; }

// n / d by d's inverse x, as the entry of divide.cpp takes a divisor below 16:
// q, the high word of n * x, is n * x / 2^32 rounded down, and
// n * x / 2^32 = n / d - n * (1 + (2^32 - 1) % d) / (d * 2^32) > n / d - 1,
// so q falls short of the quotient by one at most.
constexpr Result byInverse(uint32_t n, uint32_t d, uint32_t x) {
  uint32_t q = static_cast<uint32_t>((uint64_t{n} * x) >> 32);
  uint32_t r = n - q * d;
  if (r >= d) r -= d, q += 1;
  return {q, r};
}

// The paths of the helper and of MOD in the fetch loop (divide_paths.def).
enum class Path : uint8_t {
#define DIVIDE_PATH(name, field, condition) name,
#define MOD_PATH(name, field, condition)
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
};
enum class ModPath : uint8_t {
#define DIVIDE_PATH(name, field, condition)
#define MOD_PATH(name, field, condition) name,
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
};

// The path the helper takes for n / d.
constexpr Path pathOf(uint32_t n, uint32_t d) {
#define DIVIDE_PATH(name, field, condition) \
  if (condition) return Path::name;
#define MOD_PATH(name, field, condition)
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
  return Path::ROUNDS;
}

// The path of MOD for a dividend a and a divisor b (n and d their magnitudes).
constexpr ModPath modPath(int32_t a, int32_t b) {
  uint32_t n = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  uint32_t d = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
#define DIVIDE_PATH(name, field, condition)
#define MOD_PATH(name, field, condition) \
  if (condition) return ModPath::name;
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
  return ModPath::STEPS;
}

// n % d for d of 1 to 15 by the fraction of n / d kept in 32 bits,
// f = n * c mod 2^32 with c = ceil(2^32 / d), which f * d / 2^32 turns into
// the remainder (Lemire, Kaser and Kurz, "Faster remainder by direct
// computation", 2019). It is exact while n * (c d - 2^32) < 2^32, so for n
// below 2^28 + 2^8 (c d - 2^32 < d); a larger n is folded below that first:
// n - (n >> 28) d (x >> 4), x = (2^32 - 1) / d, leaves n mod 2^28 plus
// (n >> 28) times 2^28 mod d (d itself for a power of two). For d = 1 the
// factor wraps to 0, and so the remainder.
constexpr uint32_t remainderOfFraction(uint32_t n, uint32_t d) {
  uint32_t x = inverseOf(d);
  if ((n >> 28) != 0) n -= (n >> 28) * d * (x >> 4);
  uint32_t f = (x + 1) * n;
  return ((f >> 16) * d + (((f & 0xFFFFu) * d) >> 16)) >> 16;
}

// n / d and n % d by the helper's path; a divisor 0 gives quotient 0 and
// remainder n.
constexpr Result divide(uint32_t n, uint32_t d) {
  switch (pathOf(n, d)) {
    case Path::ZERO: return {0, n};
    case Path::FEW: return byFewSteps(n, d);
    case Path::STEPS: return bySteps(n, d);
    case Path::INVERSE: return byInverse(n, d, inverseOf(d));
    case Path::SHIFT:
    case Path::ROUNDS: break;
  }
  return byReciprocal(n, reciprocalOf(d));  // a power of two: the shift it finds
}

}  // namespace divide
