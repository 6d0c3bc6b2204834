// From reset to the main loop: clock tree, ports, status LED, tick, console,
// banner and the restore of the saved project.
#include "board/board.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "core/forth.hpp"

namespace {
using namespace reg;

constexpr uint32_t kHsiPolls = 0x5000;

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
  mmio::write32(GPIOA_MODER, 0);
  mmio::write32(GPIOB_MODER, 0);
  mmio::write32(GPIOA_PUPDR, kPortAPulls);
  mmio::write32(GPIOB_PUPDR, kPortBPulls);
  mmio::clear32(GPIOB_PUPDR, gpioFieldMask(led::kPin));
  mmio::modify32(GPIOB_MODER, gpioFieldMask(led::kPin), gpioField(led::kPin, GPIO_MODE_OUTPUT));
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

// The reset configuration of the clock tree; runs before RAM is initialised.
// Of MCO only bits 24..26 are cleared, and of the PLL source only its upper bit.
extern "C" void SystemInit() {
  constexpr uint32_t kPllSrcHigh = 1u << 16;
  constexpr uint32_t kCfgrClocks =
      RCC_CFGR_SW_MASK | RCC_CFGR_HPRE_MASK | RCC_CFGR_PPRE_MASK | RCC_CFGR_ADCPRE | RCC_CFGR_MCO_LOW;
  constexpr uint32_t kCfgrPll = kPllSrcHigh | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK;
  constexpr uint32_t kCfgr3Clocks =
      RCC_CFGR3_USART1SW_MASK | RCC_CFGR3_I2C1SW | RCC_CFGR3_CECSW | RCC_CFGR3_ADCSW;
  static_assert(~kCfgrClocks == 0xF8FFB80Cu && ~kCfgrPll == 0xFFC0FFFFu && ~kCfgr3Clocks == 0xFFFFFEACu,
                "the reset masks of the device support");
  mmio::set32(RCC_CR, RCC_CR_HSION);
  mmio::write32(RCC_CFGR, mmio::read32(RCC_CFGR) & ~kCfgrClocks);
  mmio::write32(RCC_CR, mmio::read32(RCC_CR) & ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON));
  mmio::write32(RCC_CR, mmio::read32(RCC_CR) & ~RCC_CR_HSEBYP);
  mmio::write32(RCC_CFGR, mmio::read32(RCC_CFGR) & ~kCfgrPll);
  mmio::clear32(RCC_CFGR2, RCC_CFGR2_PREDIV_MASK);
  mmio::write32(RCC_CFGR3, mmio::read32(RCC_CFGR3) & ~kCfgr3Clocks);
  mmio::clear32(RCC_CR2, RCC_CR2_HSI14ON);
  mmio::write32(RCC_CIR, 0);
}

void busClockUndivided() { mmio::clear32(RCC_CFGR, RCC_CFGR_HPRE_MASK); }

// HSI/2 x 12 = 48 MHz for the core and both buses.
void SetSysClock() {
  mmio::modify32(RCC_CR, RCC_CR_HSEON, RCC_CR_HSION);
  for (uint32_t i = 0; i < kHsiPolls && !(mmio::read32(RCC_CR) & RCC_CR_HSIRDY); ++i) {
  }
  mmio::write32(FLASH_ACR, FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY_1);
  busClockUndivided();
  mmio::write32(RCC_CFGR, mmio::read32(RCC_CFGR) & ~(RCC_CFGR_PLLSRC_MASK | RCC_CFGR_PLLXTPRE |
                                                     RCC_CFGR_PLLMUL_MASK));
  mmio::set32(RCC_CFGR, RCC_CFGR_PLLMUL_X12);
  mmio::set32(RCC_CR, RCC_CR_PLLON);
  while (!(mmio::read32(RCC_CR) & RCC_CR_PLLRDY)) hal::idlePass();
  mmio::modify32(RCC_CFGR, RCC_CFGR_SW_MASK, RCC_CFGR_SW_PLL);
  while ((mmio::read32(RCC_CFGR) & RCC_CFGR_SWS_MASK) != RCC_CFGR_SWS_PLL) hal::idlePass();
  mmio::write32(RCC_CFGR3, RCC_CFGR3_USART2SW_SYSCLK);
}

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
