// The clock tree: its reset configuration and the 48 MHz set-up.
#include "board/clock.hpp"

#include "board/hal.hpp"
#include "board/regs.hpp"

namespace {
using namespace reg;

// Bounds the wait for HSIRDY to 20480 reads; when they run out, SetSysClock carries on without the
// flag.
constexpr uint32_t kHsiPolls = 0x5000;
}  // namespace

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
  // SW = 00 puts the core back on HSI first, because the PLL cannot be switched off while it
  // drives the system clock.
  mmio::write32(RCC_CFGR, mmio::read32(RCC_CFGR) & ~kCfgrClocks);
  mmio::write32(RCC_CR, mmio::read32(RCC_CR) & ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON));
  // A separate write after HSEON is cleared, since the bypass bit can only change with HSE off.
  mmio::write32(RCC_CR, mmio::read32(RCC_CR) & ~RCC_CR_HSEBYP);
  // The PLL fields accept changes only while the PLL is off, so this follows the PLLON clear.
  mmio::write32(RCC_CFGR, mmio::read32(RCC_CFGR) & ~kCfgrPll);
  mmio::clear32(RCC_CFGR2, RCC_CFGR2_PREDIV_MASK);
  mmio::write32(RCC_CFGR3, mmio::read32(RCC_CFGR3) & ~kCfgr3Clocks);
  mmio::clear32(RCC_CR2, RCC_CR2_HSI14ON);
  mmio::write32(RCC_CIR, 0);
}

void busClockUndivided() { mmio::clear32(RCC_CFGR, RCC_CFGR_HPRE_MASK); }

void SetSysClock() {
  mmio::modify32(RCC_CR, RCC_CR_HSEON, RCC_CR_HSION);
  for (uint32_t i = 0; i < kHsiPolls && !(mmio::read32(RCC_CR) & RCC_CR_HSIRDY); ++i) {
  }
  // The wait state must be in place before the switch to 48 MHz, as zero wait states serve only up
  // to 24 MHz.
  mmio::write32(FLASH_ACR, FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY_1);
  busClockUndivided();
  mmio::write32(RCC_CFGR,
                mmio::read32(RCC_CFGR) & ~(RCC_CFGR_PLLSRC_MASK | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK));
  mmio::set32(RCC_CFGR, RCC_CFGR_PLLMUL_X12);
  mmio::set32(RCC_CR, RCC_CR_PLLON);
  while (!(mmio::read32(RCC_CR) & RCC_CR_PLLRDY)) hal::idlePass();
  // Switched only once PLLRDY is set; SWS then confirms the change. Neither wait has a timeout.
  mmio::modify32(RCC_CFGR, RCC_CFGR_SW_MASK, RCC_CFGR_SW_PLL);
  while ((mmio::read32(RCC_CFGR) & RCC_CFGR_SWS_MASK) != RCC_CFGR_SWS_PLL) hal::idlePass();
  // Writes the whole register, so every other clock selection in it becomes 0.
  mmio::write32(RCC_CFGR3, RCC_CFGR3_USART2SW_SYSCLK);
}
