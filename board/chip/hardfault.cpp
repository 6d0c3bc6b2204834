// HardFault: a breakpoint (BKPT) met without a debugger is stepped over;
// every other fault stops here for good.
#include <cstdint>

#include "core/config.hpp"

namespace {
constexpr uint32_t kFramePc = 6;  // stacked return address: R0-R3, R12, LR, PC, xPSR
constexpr uint16_t kBkptMask = 0xFF00;
constexpr uint16_t kBkpt = 0xBE00;

// Code runs from the flash (or its boot alias) and SRAM only; a fault on a
// fetch elsewhere must not be followed by a read there.
bool holdsCode(uint32_t addr) {
  return addr < cfg::kFlashSize || (addr >= cfg::kFlashBase && addr < cfg::kFlashBase + cfg::kFlashSize) ||
         (addr >= cfg::kSramBase && addr < cfg::kSramBase + cfg::kSramSize);
}
}  // namespace

// `frame` is the exception frame on the stack the fault interrupted. The
// Cortex-M0 has no fault status register (0xE000ED2C is HFSR only on ARMv7-M),
// so the instruction at the stacked PC tells a BKPT apart.
extern "C" __attribute__((used)) void HardFaultHandler(uint32_t* frame) {
  uint32_t pc = frame[kFramePc] & ~1u;
  if (holdsCode(pc) && (*reinterpret_cast<const volatile uint16_t*>(pc) & kBkptMask) == kBkpt) {
    frame[kFramePc] = pc + 2;
    return;
  }
  for (;;) {
  }
}

// Picks the main or the process stack by bit 2 of EXC_RETURN and hands the
// frame on; a return through LR resumes behind the breakpoint.
extern "C" __attribute__((naked)) void HardFault_Handler() {
  __asm__ volatile(
      "movs r0, #4\n"
      "mov r1, lr\n"
      "tst r0, r1\n"
      "beq 1f\n"
      "mrs r0, psp\n"
      "b 2f\n"
      "1:\n"
      "mrs r0, msp\n"
      "2:\n"
      "ldr r1, =HardFaultHandler\n"
      "bx r1\n"
      ".ltorg\n");
}
