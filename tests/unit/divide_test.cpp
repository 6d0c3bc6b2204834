// The chip's unsigned division against the host's: the estimates must never
// overshoot (a remainder would wrap) and the rounds must end on the exact
// quotient and remainder, for every size of dividend and divisor.
#include "board/chip/divide.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

void expectDivides(uint32_t n, uint32_t d) {
  divide::Result r = divide::divide(n, d);
  ASSERT_EQ(r.quotient, n / d) << n << " / " << d;
  ASSERT_EQ(r.remainder, n % d) << n << " % " << d;
}

TEST(Divide, ReciprocalTableIsRoundedDown) {
  for (uint32_t j = 0; j < 16; ++j) {
    uint32_t top = (1u << 15) + (j + 1) * (1u << 11);
    EXPECT_EQ(divide::kReciprocal[j], ((1u << 31) / top) >> 8) << j;
  }
}

// Boundaries: divisors at and around powers of two (the edges of the table's
// sixteenths and of the normalising shifts), the largest values, quotients 0 and 1.
TEST(Divide, EdgesOfEverySize) {
  std::vector<uint32_t> values = {0, 1, 2, 3, 5, 7, 10, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint32_t p = 1u << bit;
    for (uint32_t v : {p - 1, p, p + 1, p | (p >> 1), p | (p - 1)}) values.push_back(v);
    for (uint32_t j = 0; j < 16 && bit >= 15; ++j) {
      uint32_t edge = ((1u << 15) + j * (1u << 11)) << (bit - 15);
      values.push_back(edge - 1);
      values.push_back(edge);
    }
  }
  for (uint32_t n : values)
    for (uint32_t d : values)
      if (d != 0) expectDivides(n, d);
}

TEST(Divide, RandomOperandsOfRandomLength) {
  std::mt19937 gen(12);
  for (int i = 0; i < 2000000; ++i) {
    uint32_t n = gen() >> (gen() % 32), d = gen() >> (gen() % 32);
    if (d != 0) expectDivides(n, d);
  }
}

TEST(Divide, EveryDividendForSmallDivisors) {
  for (uint32_t d = 1; d <= 15; ++d) {  // every divisor of the table
    for (uint32_t n = 0; n < 1u << 20; ++n) expectDivides(n, d);
    for (uint32_t n = 0xFFFFFFFFu; n > 0xFFFFFFFFu - (1u << 16); --n) expectDivides(n, d);
  }
}

// The remainder from the fraction (MOD by a small divisor on the chip), over
// its whole domain's edges and a sweep of every divisor.
TEST(Divide, RemainderOfTheFraction) {
  for (uint32_t d = 1; d <= 15; ++d) {
    for (uint32_t n = 0; n < 1u << 16; ++n) ASSERT_EQ(divide::remainderOfFraction(n, d), n % d) << n;
    for (uint32_t n = (1u << 28) - (1u << 16); n < 1u << 28; ++n)
      ASSERT_EQ(divide::remainderOfFraction(n, d), n % d) << n;
    for (uint32_t n = 0; n < 1u << 28; n += 4093) ASSERT_EQ(divide::remainderOfFraction(n, d), n % d) << n;
    // folded: from 2^28 on, around each multiple of 2^28 and at the top
    for (uint32_t h = 1; h < 16; ++h)
      for (uint32_t n = (h << 28) - 300; n != (h << 28) + 300; ++n)
        ASSERT_EQ(divide::remainderOfFraction(n, d), n % d) << n;
    for (uint32_t n = 0xFFFFFFFFu; n > 0xFFFFFFFFu - (1u << 16); --n)
      ASSERT_EQ(divide::remainderOfFraction(n, d), n % d) << n;
    for (uint32_t n = 1u << 28; n > 1u << 27; n += 65521)
      ASSERT_EQ(divide::remainderOfFraction(n, d), n % d) << n;
  }
}

TEST(Divide, ModPaths) {
  using divide::ModPath;
  const struct {
    int32_t a, b;
    ModPath path;
  } cases[] = {
      {(1 << 28) - 1, 15, ModPath::FRACTION},
      {-((1 << 28) - 1), -15, ModPath::FRACTION},
      {1 << 28, 15, ModPath::FOLD},
      {INT32_MIN, 1, ModPath::FOLD},
      {5, 0, ModPath::DIVISION},
      {5, 16, ModPath::FEW},
      {-63, 16, ModPath::FEW},
      {64, -16, ModPath::STEPS},
      {-255, -16, ModPath::STEPS},
      {256, 16, ModPath::STEPS8},
      {-4095, 16, ModPath::STEPS8},
      {4096, -16, ModPath::DIVISION},
      {INT32_MIN, 16, ModPath::DIVISION},
  };
  for (const auto& c : cases) EXPECT_EQ(divide::modPath(c.a, c.b), c.path) << c.a << " MOD " << c.b;
}

// The helper's paths at their edges, as the assembly's entry branches.
TEST(Divide, HelperPaths) {
  using divide::Path;
  const struct {
    uint32_t n, d;
    Path path;
  } cases[] = {
      {5, 0, Path::ZERO},
      {0xFFFFFFFFu, 0, Path::ZERO},
      {4, 5, Path::ZERO},
      {5, 5, Path::FEW},
      {19, 5, Path::FEW},
      {20, 5, Path::STEPS},
      {79, 5, Path::STEPS},
      {80, 5, Path::INVERSE},
      {0xFFFFFFFFu, 15, Path::INVERSE},
      {256, 16, Path::SHIFT},
      {0xFFFFFFFFu, 1u << 31, Path::FEW},
      {1u << 20, 1024, Path::SHIFT},
      {272, 17, Path::ROUNDS},
      {0xFFFFFFFFu, 17, Path::ROUNDS},
  };
  for (const auto& c : cases) EXPECT_EQ(divide::pathOf(c.n, c.d), c.path) << c.n << " / " << c.d;
}

TEST(Divide, ByZeroGivesTheDividendBack) {
  divide::Result r = divide::divide(1234, 0);
  EXPECT_EQ(r.quotient, 0u);
  EXPECT_EQ(r.remainder, 1234u);
}

}  // namespace
