// The emulator's cycle estimates of Cortex-M0 instructions, and how a
// translated block adds them up.
#include <gtest/gtest.h>

#include "sim/emu/thumb_cycles.hpp"

TEST(ThumbCycles, InstructionTable) {
  struct {
    uint16_t insn;
    const char* text;
    uint8_t length, cycles;
    bool cond;
  } cases[] = {
      {0x2000, "movs r0, #0", 2, 1, false},
      {0x4340, "muls r0, r0", 2, 1, false},
      {0x4448, "add r0, r9", 2, 1, false},
      {0x46F7, "mov pc, lr", 2, 3, false},
      {0x4487, "add pc, r0", 2, 3, false},
      {0x4587, "cmp pc, r0", 2, 1, false},
      {0x4770, "bx lr", 2, 3, false},
      {0x4798, "blx r3", 2, 3, false},
      {0x4803, "ldr r0, [pc, #12]", 2, 2, false},
      {0x6001, "str r1, [r0]", 2, 2, false},
      {0x5C8A, "ldrb r2, [r1, r2]", 2, 2, false},
      {0x881A, "ldrh r2, [r3]", 2, 2, false},
      {0x9001, "str r0, [sp, #4]", 2, 2, false},
      {0xB082, "sub sp, #8", 2, 1, false},
      {0xB510, "push {r4, lr}", 2, 3, false},
      {0xB4F0, "push {r4-r7}", 2, 5, false},
      {0xBC04, "pop {r2}", 2, 2, false},
      {0xBD10, "pop {r4, pc}", 2, 5, false},
      {0xC807, "ldmia r0!, {r0-r2}", 2, 4, false},
      {0xC103, "stmia r1!, {r0, r1}", 2, 3, false},
      {0xD1FC, "bne", 2, 1, true},
      {0xDE00, "udf #0", 2, 1, false},
      {0xE7FE, "b .", 2, 3, false},
      {0xBF30, "wfi", 2, 2, false},
      {0xB672, "cpsid i", 2, 1, false},
      {0xF7FC, "bl (first half)", 4, 4, false},
      {0xF3EF, "mrs (first half)", 4, 4, false},
  };
  for (const auto& c : cases) {
    thumb::Insn insn = thumb::decode(c.insn);
    EXPECT_EQ(insn.length, c.length) << c.text;
    EXPECT_EQ(insn.cycles, c.cycles) << c.text;
    EXPECT_EQ(insn.condBranch, c.cond) << c.text;
  }
}

TEST(ThumbCycles, BlockCountsWideInstructionsOnce) {
  // movs; bl; ldr; bne
  const uint16_t code[] = {0x2000, 0xF7FC, 0xFBCD, 0x6818, 0xD1FC};
  // The size is in bytes: five half-words, but 0xFBCD is the second half of the bl and must not be
  // decoded on its own, which leaves four instructions and 8 cycles.
  thumb::Block b = thumb::decodeBlock(code, sizeof code);
  EXPECT_EQ(b.insns, 4u);
  EXPECT_EQ(b.cycles, 1u + 4u + 2u + 1u);
  EXPECT_TRUE(b.endsInCondBranch);

  // Writing pc ends a block too, but unconditionally, so the flag must stay false.
  const uint16_t tail[] = {0xBD10};  // pop {r4, pc}
  b = thumb::decodeBlock(tail, sizeof tail);
  EXPECT_EQ(b.insns, 1u);
  EXPECT_FALSE(b.endsInCondBranch);
}

// These always fetch anew (the flash wait state); a conditional branch only
// when taken, which the emulator sees from where the next block begins.
TEST(ThumbCycles, InstructionsThatAlwaysWritePc) {
  struct {
    uint16_t first, second;
    const char* text;
    bool jumps;
  } cases[] = {
      {0xE7FE, 0, "b .", true},
      {0xF7FC, 0xFBCD, "bl", true},
      {0xF380, 0xF800, "bl (MSR's first half)", true},
      {0xF380, 0x8808, "msr msp, r0", false},
      {0xF3BF, 0x8F6F, "isb", false},
      {0x4770, 0, "bx lr", true},
      {0x4798, 0, "blx r3", true},
      {0xBD10, 0, "pop {r4, pc}", true},
      {0xBC04, 0, "pop {r2}", false},
      {0x46F7, 0, "mov pc, lr", true},
      {0x4487, 0, "add pc, r0", true},
      {0x4587, 0, "cmp pc, r0", false},
      {0xD1FC, 0, "bne", false},
      {0x4803, 0, "ldr r0, [pc, #12]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(thumb::decode(c.first, c.second).jumps, c.jumps) << c.text;

  const uint16_t call[] = {0x2000, 0xF7FC, 0xFBCD};  // movs; bl
  EXPECT_TRUE(thumb::decodeBlock(call, sizeof call).endsInJump);
  const uint16_t loop[] = {0x3801, 0xD1FC};  // subs; bne
  EXPECT_FALSE(thumb::decodeBlock(loop, sizeof loop).endsInJump);
}

// Only these can move SP down, so only blocks holding one get the stack check.
TEST(ThumbCycles, InstructionsThatLowerSp) {
  struct {
    uint16_t insn;
    const char* text;
    bool lowers;
  } cases[] = {
      {0xB510, "push {r4, lr}", true},    {0xB4F0, "push {r4-r7}", true},
      {0xB082, "sub sp, #8", true},       {0x4485, "add sp, r0", true},
      {0x46EE, "mov lr, sp", false},      {0x46AD, "mov sp, r5", true},
      {0xF380, "msr (first half)", true}, {0xBD10, "pop {r4, pc}", false},
      {0xB002, "add sp, #8", false},      {0x9001, "str r0, [sp, #4]", false},
      {0x4595, "cmp sp, r2", false},      {0x466B, "mov r3, sp", false},
      {0xF7FC, "bl (first half)", false}, {0xC103, "stmia r1!, {r0, r1}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(thumb::decode(c.insn).lowersSp, c.lowers) << c.text;

  const uint16_t frame[] = {0x2000, 0xB082, 0x9001};  // movs; sub sp; str
  EXPECT_TRUE(thumb::decodeBlock(frame, sizeof frame).lowersSp);
  const uint16_t leaf[] = {0x6818, 0x3001, 0x4770};  // ldr; adds; bx lr
  EXPECT_FALSE(thumb::decodeBlock(leaf, sizeof leaf).lowersSp);
}

// Only a loop that does nothing but count one register down to 0 may have its
// passes run in one step.
TEST(ThumbCycles, CountdownLoops) {
  struct {
    uint16_t code[2];
    uint32_t bytes;
    int reg;
  } cases[] = {
      {{0x3801, 0xD1FD}, 4, 0},   // subs r0, #1; bne (hal::busyWait)
      {{0x3B01, 0xD1FD}, 4, 3},   // subs r3, #1; bne
      {{0x3802, 0xD1FD}, 4, -1},  // subs r0, #2: may step over 0
      {{0x3801, 0xD0FD}, 4, -1},  // beq
      {{0x3801, 0xD1FC}, 4, -1},  // bne to another place
      {{0x3901, 0xD1FD}, 2, -1},  // not the whole block
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumb::countdownRegister(c.code, c.bytes), c.reg) << std::hex << c.code[0] << " " << c.code[1];
}
