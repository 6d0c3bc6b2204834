// The Cortex-M0 of `vantix-emu`: the firmware image runs in the CPU emulator
// against the chip model, which supplies every peripheral, the clock and the
// interrupt lines. This side adds what the core itself does: exception entry
// and return, the cycle count, sleeping in WFI, and the faults the chip would
// take, each of which ends the run.
#pragma once
#include <string>

#include "sim/emu/elf_image.hpp"
#include "sim/model/chip.hpp"

namespace emu {

// Maps the memory, loads `image` into the chip's flash and resets the core.
// False with a one-line `error` when the image cannot run (no stack region
// symbol, unicorn refuses the set-up).
bool prepare(model::Chip& chip, const FirmwareImage& image, std::string* error);

// Runs from reset until the run ends through host::stopRun: input exhausted
// while the firmware waits for it (status 0) or a fault (status 3).
[[noreturn]] void run();

// --stats: instructions, cycles and the C stack's high-water mark on stderr
// when the run ends.
void setStatsAtExit(bool on);

// --spin: run every pass of the firmware's busy-wait loops instead of skipping
// the alike ones to the next event. Slow; output and clock are the same.
// Before `prepare`.
void setSpin(bool on);

// --profile FILE: where the cycles of the run go, interval by interval
// between the firmware's marks (the format is in machine.cpp), for the cost
// table of the host build (sim/host/cost_table.py). Before `prepare`.
bool setProfile(const std::string& path, std::string* error);

}  // namespace emu
