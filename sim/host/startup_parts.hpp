// Where the host's cost table cuts the firmware's start-up, so that vantix
// charges what each part computes where the part ends on the chip, and the
// tick, the console's input and the first output keep their places against
// each other. A part ends at the thread's first access to its cut after the
// one before; the last part ends at the first sleep. vantix-emu --profile
// cuts there, sim/host/cost_table.py measures the parts, vantix charges them.
#pragma once
#include <cstdint>

#include "board/regs.hpp"
#include "core/config.hpp"

namespace startup {

struct Cut {
  uint32_t addr;
  bool write;
};
inline constexpr Cut kCuts[] = {
    {reg::SYST_CSR, true},                // the tick starts (the clock's set-up before it)
    {cfg::kSettingsAddr, false},          // the settings are read (the dictionary's reset before it)
    {reg::USART2_TDR, true},              // the first byte is sent (the console's set-up before it)
    {reg::GPIOA + reg::GPIO_IDR, false},  // the auto-start cancel pin is read (the restore before it)
};
constexpr uint32_t kCutCount = sizeof kCuts / sizeof kCuts[0];
constexpr uint32_t kParts = kCutCount + 1;

// Whether the access ends part `part` (0 .. kCutCount - 1).
constexpr bool endsPart(uint32_t part, uint32_t addr, bool write) {
  return part < kCutCount && kCuts[part].addr == addr && kCuts[part].write == write;
}

}  // namespace startup
