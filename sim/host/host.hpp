// The host side of the board seam: the one simulated chip the firmware sources
// run against, how its console is connected, and how a run ends.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "sim/model/chip.hpp"

// The chip behind mmio::*. Created on first use with its SRAM image pointed at
// the buffer that holds the firmware's fixed tables (sram_host.cpp).
model::Chip& hostChip();

namespace host {

// The 6 KB buffer that is the chip's SRAM on the host; the firmware's buffers
// at fixed addresses (stacks, input and token buffers, code area, dictionary,
// ARRAY store) are aliases into it.
uint8_t* sramBuffer();

// Exit statuses of a run.
constexpr int kExitDone = 0;       // input exhausted while the firmware waits for it
constexpr int kExitLineError = 1;  // a source line was refused (vantix FILE...)
constexpr int kExitUsage = 2;      // bad command line or file
constexpr int kExitFault = 3;      // the chip faulted (bus error, flash misuse, interrupt storm)
constexpr int kExitPowerCut = 4;   // --cut-power-after: the power went during a flash step
constexpr int kExitInputLost = 5;  // console input was lost (source files, --paced)

// How many times in a row one exception may be taken without the code it
// interrupted running in between before the run is ended as a storm: the real
// chip would never leave the handler again.
constexpr uint32_t kStormLimit = 10000;

// Where the run ends. The hook is called with the exit status and a message
// (empty for a normal end); a unit test may leave through it (exception or
// longjmp) to keep its process. Then the console output is flushed, and a
// runner (setExitOnStop(true), as `vantix` does) prints "vantix: <why>" on
// stderr and exits with `status`; anything else aborts, so that a test binary
// never ends early with a status that looks like success.
using StopHook = std::function<void(int status, const std::string& why)>;
void setStopHook(StopHook hook);
void setExitOnStop(bool exit);
// vantix --stats: the clock, the T-code steps and the bytes the receive ring
// dropped, on stderr when the run ends (a runner with setExitOnStop only).
void setStatsAtExit(bool on);
[[noreturn]] void stopRun(int status, const std::string& why);

// Console input lost on its way into the chip is told when the run ends,
// after the reason: `dropped` is the firmware's count of what its receive ring
// dropped (bytes that found it full, and each overrun once), `overruns` the
// bytes that came while the receiver still held one unread. A run whose input
// was meant to arrive whole (source files, --paced: `setLostInputFails`) then
// ends with kExitInputLost where it would have ended with kExitDone. Returns
// the status to exit with. (Inline: the stop paths of both runners use it,
// and vantix-emu links none of the host's seam.)
void setLostInputFails(bool on);
inline int reportLostInput(const char* program, int status, bool fails, uint32_t dropped, uint32_t overruns) {
  if (dropped == 0 && overruns == 0) return status;
  std::fprintf(stderr, "%s: input was lost:", program);
  if (dropped != 0)
    std::fprintf(stderr, " %u byte%s dropped by the receive ring (the firmware's count)%s",
                 static_cast<unsigned>(dropped), dropped == 1 ? "" : "s", overruns ? "," : "");
  if (overruns != 0)
    std::fprintf(stderr, " %u byte%s overran the receiver", static_cast<unsigned>(overruns),
                 overruns == 1 ? "" : "s");
  std::fputc('\n', stderr);
  return fails && status == kExitDone ? kExitInputLost : status;
}

// Called when the firmware would sleep until console input arrives, with the
// ring empty and the chip told (inputWait). Returns false when no input will
// ever come (the run is over in batch mode). Batch mode (the default) needs no
// set-up; the live console (console_host.cpp) installs its own.
using InputWaitHook = std::function<bool()>;
void setInputWaitHook(InputWaitHook hook);

// Called whenever the virtual clock has passed the cycle set by
// `setServiceAt`: the interactive console paces time and polls the terminal
// there. Cheap when not set.
using ServiceHook = std::function<void()>;
void setServiceHook(ServiceHook hook);
void setServiceAt(uint64_t cycle);

// Takes every exception the chip would take at this point (between two
// instructions), preempting only by priority, and ends the run on a chip fault.
void dispatchExceptions();

// A reset of the chip (its watchdog ran out): the hook leaves the firmware's
// frames (by an exception) for the runner's loop, which starts the firmware
// again after restoreFirmwareData and resetSeam. Without a hook the run ends
// with status 3.
using ResetHook = std::function<void()>;
void setResetHook(ResetHook hook);
// The seam as at power-up: thread mode, interrupts unmasked, the start-up's
// first part being charged.
void resetSeam();
// firmware_data.cpp: keeps the start-up values of the firmware's data (before
// the first power-up; false where the build cannot give them back), and
// gives them back, the fixed tables in SRAM cleared, as the reset code does.
bool keepFirmwareData();
void restoreFirmwareData();

}  // namespace host
