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

// Read-modify-write of a register (board/registers.cpp): out of line, as there
// are many call sites and each would otherwise hold the whole sequence.
void modify32(uint32_t addr, uint32_t clear, uint32_t set);
void set32(uint32_t addr, uint32_t bits);
void clear32(uint32_t addr, uint32_t bits);
}  // namespace mmio

namespace hal {
// Sleep until an interrupt is pending (WFI on the chip). Called only through
// sleepUnless, with interrupts masked: a pending interrupt still ends the
// sleep, and it is taken once they are unmasked.
void waitForInput();
// A busy-wait loop made one pass (msDelay, transmitter, flash busy): lets
// simulated time move. Such a loop only looks at what interrupts and time
// change and counts nothing itself, so vantix-emu, which finds this call in the
// image, skips the passes that change nothing up to the next event. On the
// chip an empty call.
void idlePass();
// The same for a pass of the MS and DS wait, which may take a byte of the
// Back-Ctrl line: the host keeps the length of these passes, so that the
// wait ends, and takes what was typed, at the pass where the chip's would.
void waitPass();
// A busy loop of `passes` passes of five cycles (a subtract, a taken branch
// and the flash wait state of the fetch at its target); 0 returns at once. The
// SPI clock, the ADC's pauses and XNOP are timed by it.
void busyWait(uint32_t passes);
// One T-code instruction is dispatched: costs time on the host; on the chip no
// instruction, only a mark that vantix-emu counts for the benchmarks.
void tcodeStep();
// The same for an instruction the careful way (executeTCode's own step, with
// the Back-Ctrl line and the tracer served around it), which costs more: on
// the chip the mark is listed a second time, as careful (sim/emu/elf_image.hpp).
void carefulStep();
// The kernel op gfParsed, named on a typed line (the prompt or the Back-Ctrl
// line), is about to run or be compiled: costs time on the host; on the chip,
// as tcodeStep, only a mark.
void promptStep();
// No interrupt is taken between these two (PRIMASK on the chip). Only for a
// few instructions that must not be split by a handler.
void interruptsOff();
void interruptsOn();

// Every wait for what an interrupt brings (a console byte) tests and sleeps in
// this one form: interrupts masked, the test, WFI only if `ready()` failed,
// unmasked. A byte that arrives between the test and WFI leaves its interrupt
// pending, which keeps the core awake; tested with interrupts on, it would sit
// in the ring until the next tick.
template <typename Ready>
inline void sleepUnless(Ready ready) {
  interruptsOff();
  if (!ready()) waitForInput();
  interruptsOn();
}
}  // namespace hal
