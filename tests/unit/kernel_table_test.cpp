// The kernel op table: count, order, names and the set of ops compiled as bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/kernel_ops.hpp"

// The name list holds 123 names of 1 to 7 characters and nothing behind them.
TEST(KernelTable, HasAllOpsWithShortNames) {
  std::set<std::string> names;
  // The names lie one behind the other in a single string list, so the walk has to start at the
  // head and take each step with nextInList.
  const char* name = kKernelNameList;
  for (uint32_t i = 0; i < 123; ++i, name = nextInList(name)) {
    size_t len = strlen(name);
    EXPECT_GE(len, 1u) << i;
    EXPECT_LE(len, 7u) << i;
    // Compares pointers, not text: kernelName must return the place inside the list itself.
    EXPECT_EQ(kernelName(i), name) << i;
    names.insert(name);
    EXPECT_NE(gfKernelOps[i], nullptr) << i;
  }
  // After 123 steps the pointer must stand on the empty string that closes the list.
  EXPECT_EQ(*name, 0) << "a name behind the last op";
  EXPECT_EQ(names.size(), 123u);
}

TEST(KernelTable, FixedIndices) {
  struct {
    uint32_t index;
    const char* name;
    uint32_t attribute;
  } cases[] = {{0, "ERROR", 0},        {1, "DROP", 0},      {38, "W", 0x50000},      {46, ".\"", 0x10000},
               {69, ".S", 0x40000},    {78, "BACKOP", 0},   {83, "IF", 0x30000},     {95, "I", 0x20000},
               {99, ":", 0x10000},     {100, ";", 0x10000}, {101, "doSTR", 0x80000}, {115, "doLOOP", 0x80000},
               {116, "RP-1", 0x20000}, {120, "?", 0x50000}, {122, "LOAD", 0x10000}};
  // The whole attribute word is compared, so an extra bit fails as well as a missing one. IF, for
  // example, carries two bits, 0x10000 and 0x20000.
  for (auto& c : cases) {
    EXPECT_STREQ(kernelName(c.index), c.name);
    EXPECT_EQ(kernelAttributes(c.index), c.attribute) << c.name;
  }
}

// Neither immediate nor runtime-only: these 78 ops are compiled as their own byte.
TEST(KernelTable, CompiledAsByteSet) {
  std::set<uint32_t> expected;
  // Both ends are included, so range(0, 36) adds 37 ops.
  auto range = [&](uint32_t a, uint32_t b) {
    for (uint32_t i = a; i <= b; ++i) expected.insert(i);
  };
  range(0, 36);
  range(39, 45);
  range(49, 70);
  range(74, 78);
  range(95, 98);
  expected.insert({116, 117, 119});
  std::set<uint32_t> actual;
  for (uint32_t i = 0; i < 123; ++i)
    if (!(kernelAttributes(i) & (attr::IMM | attr::RTO))) actual.insert(i);
  // The ranges add up to 37 + 7 + 22 + 5 + 4, and the three single ops make 78. The other
  // attribute bits do not keep an op out: 69 (0x40000) and 95 (0x20000) are both in the set.
  EXPECT_EQ(actual.size(), 78u);
  EXPECT_EQ(actual, expected);
}

TEST(KernelTable, OperandWidths) {
  EXPECT_EQ(kernelOperand(102), Operand::LIT8);
  EXPECT_EQ(kernelOperand(103), Operand::LIT32);
  EXPECT_EQ(kernelOperand(104), Operand::VAR);
  EXPECT_EQ(kernelOperand(101), Operand::STR);
  // The eleven ops from 105 up to doLOOP at 115 take a branch operand; 116 is checked next to pin
  // the end of that run.
  for (uint32_t i = 105; i <= 115; ++i) EXPECT_EQ(kernelOperand(i), Operand::BRANCH) << i;
  EXPECT_EQ(kernelOperand(116), Operand::NONE);
}
