// Pin words (OH OL IPU IPD IZ RDIN) and the LED mode.
#include "board/hal.hpp"
#include "board/led.hpp"
#include "board/regs.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "words/io/io_calc.hpp"
#include "words/io/io_words.hpp"

namespace {

// Pops the pin number; the pin index, or kNoPin with the range error set.
int32_t checkValidIO() {
  int32_t index = io::pinIndex(pop());
  if (index == io::kNoPin) raise(err::RANGE);
  return index;
}

// What a pin word makes of its pin: the MODER and PUPDR fields, and for an
// output the level it drives.
struct PinSetup {
  uint8_t mode;
  uint8_t pull;
  bool high;
};

// Outputs lose their pull before they drive; inputs become inputs before
// their pull changes. Each register is changed by one read-modify-write.
void setUpPin(PinSetup s) {
  int32_t index = checkValidIO();
  if (gfErrors) return;
  if (io::pinRefused(static_cast<uint32_t>(index))) return raise(err::RANGE);
  uint32_t port = io::portOf(static_cast<uint32_t>(index));
  uint32_t m = io::bitOf(static_cast<uint32_t>(index));
  if (port == reg::GPIOA) checkPWM(m);
  uint32_t field = reg::gpioFieldMask(m);
  if (s.mode == reg::GPIO_MODE_OUTPUT) {
    mmio::clear32(port + reg::GPIO_PUPDR, field);
    mmio::modify32(port + reg::GPIO_MODER, field, reg::gpioField(m, reg::GPIO_MODE_OUTPUT));
    mmio::write32(port + reg::GPIO_BSRR, s.high ? reg::gpioSet(m) : reg::gpioReset(m));
  } else {
    mmio::clear32(port + reg::GPIO_MODER, field);
    mmio::modify32(port + reg::GPIO_PUPDR, field, reg::gpioField(m, s.pull));
  }
}

}  // namespace

void op_PINOH() { setUpPin({reg::GPIO_MODE_OUTPUT, reg::GPIO_PULL_NONE, true}); }
void op_PINOL() { setUpPin({reg::GPIO_MODE_OUTPUT, reg::GPIO_PULL_NONE, false}); }
void op_PINIPU() { setUpPin({reg::GPIO_MODE_INPUT, reg::GPIO_PULL_UP, false}); }
void op_PINIPD() { setUpPin({reg::GPIO_MODE_INPUT, reg::GPIO_PULL_DOWN, false}); }
void op_PINIZ() { setUpPin({reg::GPIO_MODE_INPUT, reg::GPIO_PULL_NONE, false}); }

// Reads every pin, the refused ones too.
void op_READDIG() {
  int32_t index = checkValidIO();
  if (gfErrors) return;
  uint32_t idr = mmio::read32(io::portOf(static_cast<uint32_t>(index)) + reg::GPIO_IDR);
  push(static_cast<int32_t>((idr >> io::bitOf(static_cast<uint32_t>(index))) & 1u));
}

// A mode above 3 is refused and the mode in force stays, so the LED never
// behaves by a value the report cannot show as one digit.
void op_LED() {
  uint32_t mode = static_cast<uint32_t>(pop());
  if (mode > 3) return raise(err::RANGE);
  gLedBusy = mode;
  if (mode == 0) ledOff();
  if (mode == 1) ledOn();
}
