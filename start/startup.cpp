// From reset to the main loop: clock tree, ports, status LED, tick, console,
// banner and the restore of the saved project.
#include "start/startup.hpp"

#include "board/clock.hpp"
#include "board/hal.hpp"
#include "board/led.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "board/tick.hpp"
#include "compiler/inner.hpp"
#include "core/format.hpp"
#include "core/outer.hpp"
#include "core/state.hpp"
#include "store/flash_store.hpp"

namespace {
using namespace reg;

// The PUPDR value that gives the pins of one port, pin 0 first, a pull-down
// ('D'), a pull-up ('U') or none ('-').
constexpr uint32_t pulls(const char (&byPin)[17]) {
  uint32_t v = 0;
  for (uint32_t pin = 0; pin < 16; ++pin) {
    if (byPin[pin] == 'D') v |= gpioField(pin, GPIO_PULL_DOWN);
    if (byPin[pin] == 'U') v |= gpioField(pin, GPIO_PULL_UP);
  }
  return v;
}
// Port A: no pull on the console pins PA2 and PA15 and the debug pins PA13 and
// PA14; a pull-up on the auto-start cancel pin PA9. Port B: all pulled down,
// then the LED pin PB3 loses its pull.
constexpr uint32_t kPortAPulls = pulls("DD-DDDDDDUDDD---");
constexpr uint32_t kPortBPulls = pulls("DDDDDDDDDDDDDDDD");
static_assert(kPortAPulls == 0x02A6AA8Au && kPortBPulls == 0xAAAAAAAAu, "pulls at power-up");

void portsToInputs() {
  mmio::set32(RCC_AHBENR, RCC_AHBENR_IOPAEN);
  mmio::set32(RCC_AHBENR, RCC_AHBENR_IOPBEN);
  mmio::write32(GPIOA + GPIO_MODER, 0);
  mmio::write32(GPIOB + GPIO_MODER, 0);
  mmio::write32(GPIOA + GPIO_PUPDR, kPortAPulls);
  mmio::write32(GPIOB + GPIO_PUPDR, kPortBPulls);
  mmio::clear32(GPIOB + GPIO_PUPDR, gpioFieldMask(led::kPin));
  mmio::modify32(GPIOB + GPIO_MODER, gpioFieldMask(led::kPin), gpioField(led::kPin, GPIO_MODE_OUTPUT));
  ledOn();
}

void startTick() {
  uint32_t reload = SystemCoreClock / 1000 - 1;
  if (reload <= 0xFFFFFFu) mmio::write32(SYST_RVR, reload);
  mmio::modify32(SCB_SHPR3, SCB_SHPR3_PRI15_PRI14_MASK, SCB_SHPR3_PRI15_PRI14_LOWEST);
  mmio::write32(SYST_CVR, 0);
  mmio::write32(SYST_CSR, SYST_CSR_ENABLE | SYST_CSR_TICKINT | SYST_CSR_CLKSOURCE);
}

// Version 1.1.
void banner() { sendString("\rVantix for NucleoF042 v1.1 - type OPS for the words, ? for the status"); }
}  // namespace

void firmwareMain() {
  bindInterpreterState();
  prepareFetchLoop();
  portsToInputs();
  SetSysClock();
  gLEDCOUNT = 0;
  gDELAYCOUNT = 0;
  gfNumBase = gfTempNumBase = 10;
  gfAuto = 0;
  gLedBusy = led::BLINK_RX;
  gfRandom = 0x12B9B0A1u;
  startTick();
  msDelay(50);
  op_ABORT();
  popFlashPage25();
  msDelay(2);
  initUsart2();
  msDelay(2);
  banner();
  popFlashProject();
  mainLoop();
}
