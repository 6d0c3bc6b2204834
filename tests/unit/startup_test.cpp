// The start-up sequence as the chip sees it: the register writes from reset to
// the first wait for console input, in order, on the simulated chip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/clock.hpp"
#include "board/regs.hpp"
#include "sim/host/host.hpp"
#include "start/startup.hpp"

namespace {

constexpr uint32_t kAny = 0xFFFFFFFFu;
constexpr uint32_t kTransmit = 0;  // a pseudo address: the first byte sent

struct Access {
  uint32_t addr;
  uint32_t value;
};

// The writes that fix the sequence, as a subsequence of everything written.
const Access kExpected[] = {
    {reg::RCC_CIR, 0},                  // the end of SystemInit
    {reg::RCC_AHBENR, kAny},            // port clocks
    {reg::GPIOA + reg::GPIO_MODER, 0},  // every pin an input
    {reg::GPIOB + reg::GPIO_MODER, 0},
    {reg::GPIOA + reg::GPIO_PUPDR, 0x02A6AA8Au},  // pulls; PA9 pulled up
    {reg::GPIOB + reg::GPIO_PUPDR, 0xAAAAAAAAu},
    {reg::GPIOB + reg::GPIO_PUPDR, 0xAAAAAA2Au},  // PB3 without pull
    {reg::GPIOB + reg::GPIO_MODER, 0x40u},        // PB3 output
    {reg::GPIOB + reg::GPIO_BSRR, 0x8u},          // LED on
    {reg::FLASH_ACR, 0x11u},                      // SetSysClock
    {reg::RCC_CR, kAny},                          // PLL on
    {reg::RCC_CFGR, kAny},                        // PLL as system clock
    {reg::RCC_CFGR3, 0x00010000u},
    {reg::SYST_RVR, 47999u},        // 1 ms tick
    {reg::SCB_SHPR3, 0xC0C00000u},  // SysTick and PendSV lowest
    {reg::SYST_CVR, 0},
    {reg::SYST_CSR, 7},
    {reg::RCC_APB1ENR, kAny},  // initUsart2
    {reg::GPIOA + reg::GPIO_MODER, 0x80000020u},
    {reg::GPIOA + reg::GPIO_AFRL, 0x100u},
    {reg::GPIOA + reg::GPIO_AFRH, 0x10000000u},
    {reg::USART2_BRR, 416},
    {reg::USART2_CR2, 0},
    {reg::USART2_CR3, 0},
    {reg::USART2_CR1, 0x2Du},
    {reg::NVIC_ISER, 0x10000000u},
    {kTransmit, '\r'},                            // the banner's line end
    {reg::GPIOA + reg::GPIO_PUPDR, 0x02AAAA8Au},  // after the restore: PA9 pulled down
};

std::vector<Access>* gLog;

// Index of the first expected access that the log does not contain in order.
size_t firstMissing() {
  size_t k = 0;
  for (const Access& a : *gLog) {
    if (k == std::size(kExpected)) break;
    const Access& e = kExpected[k];
    if (a.addr == e.addr && (e.value == kAny || a.value == e.value)) ++k;
  }
  return k;
}

}  // namespace

TEST(StartupDeathTest, RegisterWritesFollowTheStartUpOrder) {
  EXPECT_EXIT(
      {
        alarm(20);
        gLog = new std::vector<Access>();
        model::Chip& chip = hostChip();
        chip.onRegisterWrite = [](uint32_t addr, uint32_t value) { gLog->push_back({addr, value}); };
        chip.onTransmit = [](uint8_t byte, uint64_t) { gLog->push_back({kTransmit, byte}); };
        host::setInputWaitHook([] {
          size_t k = firstMissing();
          if (k == std::size(kExpected)) std::_Exit(0);
          std::fprintf(stderr, "missing write %zu: 0x%08X = 0x%08X\n", k, kExpected[k].addr,
                       kExpected[k].value);
          std::_Exit(1);
          return false;
        });
        SystemInit();
        firmwareMain();
      },
      testing::ExitedWithCode(0), "");
}
