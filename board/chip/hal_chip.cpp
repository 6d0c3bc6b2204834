// The chip side of the board seam: registers are volatile accesses, and
// waiting for console input sleeps until the next interrupt.
#include "board/hal.hpp"

namespace {
template <typename T>
volatile T& at(uint32_t addr) {
  return *reinterpret_cast<volatile T*>(addr);
}
}  // namespace

namespace mmio {
uint32_t read32(uint32_t addr) { return at<uint32_t>(addr); }
void write32(uint32_t addr, uint32_t value) { at<uint32_t>(addr) = value; }
uint16_t read16(uint32_t addr) { return at<uint16_t>(addr); }
void write16(uint32_t addr, uint16_t value) { at<uint16_t>(addr) = value; }
uint8_t read8(uint32_t addr) { return at<uint8_t>(addr); }
}  // namespace mmio

namespace hal {
// Called with PRIMASK set (sleepUnless): a pending interrupt wakes the core
// all the same, and the next tick is at most 1 ms away.
void waitForInput() { __asm__ volatile("wfi" ::: "memory"); }
// Out of line and opaque even to link-time optimisation: vantix-emu finds this
// function by name and takes each call for one pass of a busy-wait loop.
__attribute__((noipa)) void idlePass() {}
// The MS wait's pass is the same empty call, which vantix-emu tells by its site.
__attribute__((noipa)) void waitPass() __attribute__((alias("_ZN3hal8idlePassEv"), nothrow));
// Out of line: vantix-emu finds its loop by name (--profile leaves it out).
__attribute__((noinline)) void busyWait(uint32_t passes) {
  if (passes == 0) return;
  __asm__ volatile(".syntax unified\n1: subs %0, #1\n bne 1b\n.syntax divided" : "+l"(passes) : : "cc");
}
// No instruction: a mark (sim/emu/elf_image.hpp) that vantix-emu counts, so
// that benchmarks can tell how many T-code instructions ran. "asm inline" tells
// the inliner that the statement is no bigger than it is, so that the call,
// the only cost there is, goes.
void tcodeStep() {
  __asm__ volatile inline("1:\n\t.pushsection .emu_marks,\"\",%progbits\n\t.4byte 1b\n\t.popsection");
}
void carefulStep() {
  __asm__ volatile inline(
      "1:\n\t.pushsection .emu_marks,\"\",%progbits\n\t.4byte 1b\n\t.popsection\n\t"
      ".pushsection .emu_careful,\"\",%progbits\n\t.4byte 1b\n\t.popsection");
}
// Bit 0 of the entry tells vantix-emu that this mark is no T-code step.
void promptStep() {
  __asm__ volatile("1:\n\t.pushsection .emu_marks,\"\",%progbits\n\t.4byte 1b + 1\n\t.popsection");
}
void interruptsOff() { __asm__ volatile("cpsid i" ::: "memory"); }
void interruptsOn() { __asm__ volatile("cpsie i" ::: "memory"); }
}  // namespace hal
