// The third line of the status report: SPI, frequency, PWM and motor settings,
// as the console shows them (the firmware's output captured from the model).
#include <gtest/gtest.h>

#include <string>

#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/listings.hpp"
#include "debug/maintain.hpp"
#include "sim/host/host.hpp"
#include "words/io/io_words.hpp"

namespace {

std::string reportLine3() {
  std::string out;
  // The callback holds a reference to the local string, so it must be removed again before this
  // function returns.
  hostChip().onTransmit = [&out](uint8_t b, uint64_t) { out += static_cast<char>(b); };
  op_QUEST();
  hostChip().onTransmit = nullptr;
  size_t first = out.find('\r');
  size_t second = out.find('\r', first + 1);
  // Keeps what follows the second carriage return and drops the last character of the output, the
  // line's own end.
  return out.substr(second + 1, out.size() - second - 2);
}

// A PWM value of -1 prints as OFF and a step count of -1 selects the DC motor text; a step count
// of 0 already counts as stepper mode.
struct Settings {
  int32_t freq, pwm1, pwm2, steps;
  uint32_t base, odr;
  const char* line;
};

}  // namespace

TEST(StatusReport, SettingsLine) {
  initUsart2();
  emptyForth();
  const Settings cases[] = {
      {0, -1, -1, -1, 10, 0, "SPI=0,8,50     FREQ=0Hz PWM1=OFF PWM2=OFF     MOT:DC/PWM1"},
      {24, 0, 2000, -1, 10, 0, "SPI=0,8,50     FREQ=1000.00Hz PWM1=0 PWM2=2000     MOT:DC/PWM1"},
      {49, 1000, -1, -1, 16, 1, "SPI=0,0x8,0x32     FREQ=489.80Hz PWM1=0x3E8 PWM2=OFF     MOT:-DC/PWM1"},
      {65535, -1, 7, 0, 10, 1, "SPI=0,8,50     FREQ=0.37Hz PWM1=OFF PWM2=7     MOT:Step=12ms NSTP=0"},
      {1, -1, -1, -20, 16, 0,
       "SPI=0,0x8,0x32     FREQ=24000.00Hz PWM1=OFF PWM2=OFF     MOT:Step=12ms NSTP=-20"},
  };
  // Base 16 changes the SPI and PWM numbers but leaves frequency, step time and NSTP decimal.
  // PA0's latch shows as the minus sign before DC; in stepper mode it leaves no trace. A frequency
  // setting of 49 prints 24000 / 49 = 489.796, rounded to 489.80.
  for (const Settings& c : cases) {
    gfFreq = c.freq;
    gfPWM1 = c.pwm1;
    gfPWM2 = c.pwm2;
    gfUserHeader[4].codeAddr = c.steps;
    gfStepSpeed = 12;
    gfTempNumBase = c.base;
    mmio::write32(reg::GPIOA + reg::GPIO_ODR, c.odr);  // PA0's output latch
    EXPECT_EQ(reportLine3(), c.line);
  }
  // These globals and the chip outlive the test, so the number base, PA0's latch and the Forth
  // state are put back for whatever runs next in this process.
  gfTempNumBase = gfNumBase;
  mmio::write32(reg::GPIOA + reg::GPIO_ODR, 0);
  emptyForth();
}
