// From reset to the main loop: clock tree, ports, status LED, tick, console,
// banner and the restore of the saved project.
#include "board/board.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "core/forth.hpp"

namespace {
constexpr uint32_t kHsiPolls = 0x5000;
constexpr uint32_t kBannerVersionMajor = 1;
constexpr uint32_t kBannerVersionMinor = 1;
const char* const kNotice = " - type OPS for the words, ? for the status";

void portsToInputs() {
  mmio::set32(reg::RCC_AHBENR, reg::RCC_AHBENR_IOPAEN);
  mmio::set32(reg::RCC_AHBENR, reg::RCC_AHBENR_IOPBEN);
  mmio::write32(reg::GPIOA_MODER, 0);
  mmio::write32(reg::GPIOB_MODER, 0);
  mmio::write32(reg::GPIOA_PUPDR, 0x02A6AA8Au);
  mmio::write32(reg::GPIOB_PUPDR, 0xAAAAAAAAu);
  mmio::clear32(reg::GPIOB_PUPDR, 3u << (2 * 3));
  mmio::modify32(reg::GPIOB_MODER, 3u << (2 * 3), 1u << (2 * 3));
  ledOn();
}

void startTick() {
  uint32_t reload = SystemCoreClock / 1000 - 1;
  if (reload <= 0xFFFFFFu) mmio::write32(reg::SYST_RVR, reload);
  mmio::modify32(reg::SCB_SHPR3, 0xFFu << 24, 0xC0u << 24);
  mmio::write32(reg::SYST_CVR, 0);
  mmio::write32(reg::SYST_CSR, 7);
}

void banner() {
  sendCR();
  sendString("Vantix for NucleoF042 v");
  sendNS32(kBannerVersionMajor);
  sendTB('.');
  sendNS32(kBannerVersionMinor);
  sendString(kNotice);
}
}  // namespace

// The reset configuration of the clock tree; runs before RAM is initialised.
extern "C" void SystemInit() {
  mmio::set32(reg::RCC_CR, 0x00000001u);
  mmio::write32(reg::RCC_CFGR, mmio::read32(reg::RCC_CFGR) & 0xF8FFB80Cu);
  mmio::write32(reg::RCC_CR, mmio::read32(reg::RCC_CR) & 0xFEF6FFFFu);
  mmio::write32(reg::RCC_CR, mmio::read32(reg::RCC_CR) & 0xFFFBFFFFu);
  mmio::write32(reg::RCC_CFGR, mmio::read32(reg::RCC_CFGR) & 0xFFC0FFFFu);
  mmio::clear32(reg::RCC_CFGR2, 0xFu);
  mmio::write32(reg::RCC_CFGR3, mmio::read32(reg::RCC_CFGR3) & 0xFFFFFEACu);
  mmio::clear32(reg::RCC_CR2, 0x1u);
  mmio::write32(reg::RCC_CIR, 0);
}

// HSI/2 x 12 = 48 MHz for the core and both buses.
void SetSysClock() {
  mmio::modify32(reg::RCC_CR, reg::RCC_CR_HSEON, reg::RCC_CR_HSION);
  for (uint32_t i = 0; i < kHsiPolls && !(mmio::read32(reg::RCC_CR) & reg::RCC_CR_HSIRDY); ++i) {
  }
  mmio::write32(reg::FLASH_ACR, 0x00000011u);
  mmio::clear32(reg::RCC_CFGR, reg::RCC_CFGR_HPRE_MASK);
  mmio::write32(reg::RCC_CFGR, mmio::read32(reg::RCC_CFGR) & 0xFFC07FFFu);
  mmio::set32(reg::RCC_CFGR, 0x00280000u);
  mmio::set32(reg::RCC_CR, reg::RCC_CR_PLLON);
  while (!(mmio::read32(reg::RCC_CR) & reg::RCC_CR_PLLRDY)) hal::idlePass();
  mmio::modify32(reg::RCC_CFGR, reg::RCC_CFGR_SW_MASK, reg::RCC_CFGR_SW_PLL);
  while ((mmio::read32(reg::RCC_CFGR) & reg::RCC_CFGR_SWS_MASK) != reg::RCC_CFGR_SWS_PLL)
    hal::idlePass();
  mmio::write32(reg::RCC_CFGR3, 0x00010000u);
}

void firmwareMain() {
  portsToInputs();
  SetSysClock();
  gLEDCOUNT = 0;
  gDELAYCOUNT = 0;
  gfNumBase = gfTempNumBase = 10;
  gfAuto = 0;
  gLedBusy = 2;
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
