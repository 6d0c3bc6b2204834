// The one seam between the firmware and what runs it. On the chip these are
// volatile accesses and core instructions (board/chip/hal_chip.cpp); on the host
// they call the simulated chip (sim/host). CMake links exactly one of the two.
#pragma once
#include <cstdint>

namespace mmio {
uint32_t read32(uint32_t addr);
void write32(uint32_t addr, uint32_t value);
uint16_t read16(uint32_t addr);
void write16(uint32_t addr, uint16_t value);  // flash programming
uint8_t read8(uint32_t addr);                 // flash and RAM bytes (store, MEM)

inline void set32(uint32_t addr, uint32_t bits) { write32(addr, read32(addr) | bits); }
inline void clear32(uint32_t addr, uint32_t bits) { write32(addr, read32(addr) & ~bits); }
inline void modify32(uint32_t addr, uint32_t clear, uint32_t set) {
  write32(addr, (read32(addr) & ~clear) | set);
}
}  // namespace mmio

namespace hal {
// Sleep until the next interrupt. Called only where the firmware waits for
// console input with an empty receive ring (prompt, confirmation, KEY, tracer);
// on the chip this is WFI, which also saves power.
void waitForInput();
// A busy-wait loop made one pass (msDelay, MS, flash busy): lets simulated time move.
void idlePass();
// A busy loop of `passes` passes of four cycles (a subtract and a taken
// branch); 0 returns at once. The SPI clock and the ADC's pauses are timed by it.
void busyWait(uint32_t passes);
// One T-code instruction has been dispatched (costs time on the host, nothing on the chip).
void tcodeStep();
// No interrupt is taken between these two (PRIMASK on the chip). Only for a
// few instructions that must not be split by a handler.
void interruptsOff();
void interruptsOn();
}  // namespace hal
