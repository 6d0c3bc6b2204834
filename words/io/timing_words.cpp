// MS DS TIX TIME: waits and a countdown in units of the 1 ms tick; the busy
// pause of the words that time themselves by loop passes.
#include "board/hal.hpp"
#include "board/tick.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "words/io/io_words.hpp"

// The serial driver's hook: Ctrl-C ends an MS or DS wait.
void ctrlCReceived() { gfTermInput = term::CTRL_C; }

void op_MS() {
  gfMSCOUNT = static_cast<uint32_t>(pop());
  if (gfMSCOUNT == 0) return;
  for (;;) {
    servSystem();
    sendBackNotice();
    stepperPoll();
    if (gfTermInput == term::CTRL_C) {
      gfTermInput = term::NONE;
      return;
    }
    if (gfBackProcess != back::OFF && gfExecUser != 0 && (!serveBackLine() || gfErrors)) return;
    if (gfMSCOUNT == 0) return;
    hal::waitPass();
  }
}

void op_DECIS() {
  top() = static_cast<int32_t>(static_cast<uint32_t>(top()) * 100u);
  op_MS();
}

// In slices of about 0.2 ms, each followed by the notice.
void busyPause(uint32_t passes) {
  constexpr uint32_t kSlice = 2048;
  while (passes != 0) {
    uint32_t k = passes < kSlice ? passes : kSlice;
    hal::busyWait(k);
    passes -= k;
    sendBackNotice();
  }
}

void op_TIX() { gfTIXCOUNT = static_cast<uint32_t>(pop()) * 100u; }

void op_TIME() { push(static_cast<int32_t>(gfTIXCOUNT / 100u)); }
