// The host side of the board seam: how a run ends. Each case runs in a child
// process, since the chip is one global of the process and its first fault sticks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "board/clock.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/tick.hpp"
#include "sim/host/host.hpp"

TEST(HostSeamDeathTest, WaitingForInputThatNeverComesEndsTheRunWithStatus0) {
  EXPECT_EXIT(
      {
        alarm(10);  // a seam that never ends the run fails instead of hanging
        host::setExitOnStop(true);
        for (;;) hal::sleepUnless([] { return false; });
      },
      testing::ExitedWithCode(host::kExitDone), "");
}

// A transmit-empty interrupt that the firmware's handler never clears keeps the
// line high: on the board the main thread would never run again.
TEST(HostSeamDeathTest, AnInterruptThatNeverClearsEndsTheRunWithStatus3) {
  EXPECT_EXIT(
      {
        alarm(10);
        host::setExitOnStop(true);
        mmio::set32(reg::RCC_APB1ENR, reg::RCC_APB1ENR_USART2EN);
        mmio::write32(reg::USART2_BRR, 416);
        mmio::write32(reg::NVIC_ISER, 1u << reg::USART2_IRQ);
        mmio::write32(reg::USART2_CR1, reg::USART_CR1_UE | reg::USART_CR1_TE | (1u << 7));  // TXEIE
        for (;;) hal::idlePass();
      },
      testing::ExitedWithCode(host::kExitFault), "vantix: interrupt storm: USART2");
}

TEST(HostSeamDeathTest, AChipFaultEndsTheRunWithStatus3AndItsText) {
  EXPECT_EXIT(
      {
        host::setExitOnStop(true);
        mmio::read32(0x60000000u);
        for (;;) hal::idlePass();
      },
      testing::ExitedWithCode(host::kExitFault), "vantix: .*0x60000000");
}

// Outside a runner an end of the run must not pass for a successful exit.
TEST(HostSeamDeathTest, WithoutARunnerTheEndOfTheRunAborts) {
  EXPECT_DEATH(
      {
        host::setExitOnStop(false);
        for (;;) hal::sleepUnless([] { return false; });
      },
      "no stop hook set");
}

// The firmware waits for input only in the race-free form (hal::sleepUnless).
TEST(HostSeamDeathTest, SleepingWithInterruptsEnabledEndsTheRunWithStatus3) {
  EXPECT_EXIT(
      {
        host::setExitOnStop(true);
        hal::waitForInput();
      },
      testing::ExitedWithCode(host::kExitFault), "vantix: the firmware sleeps with interrupts enabled");
}

// WFI with PRIMASK set does not sleep while an interrupt is pending; the
// interrupt is taken when they are unmasked.
TEST(HostSeamDeathTest, APendingInterruptKeepsTheMaskedSleepFromSleeping) {
  EXPECT_EXIT(
      {
        alarm(10);
        mmio::write32(reg::SYST_RVR, 47999);
        mmio::write32(reg::SYST_CVR, 0);
        mmio::write32(reg::SYST_CSR, 7);
        hal::interruptsOff();
        mmio::write32(reg::SCB_ICSR, 1u << 26);  // PENDSTSET
        uint64_t before = hostChip().now();
        gDELAYCOUNT = 5;
        hal::waitForInput();
        unsigned long long slept = hostChip().now() - before;
        hal::interruptsOn();
        std::fprintf(stderr, "slept %llu cycles, tick %s\n", slept, gDELAYCOUNT == 4 ? "taken" : "not taken");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "slept 0 cycles, tick taken");
}

// The model runs at 48 MHz only: a switch of the system clock once it is there
// ends the run, as any fault the model does not follow.
TEST(HostSeamDeathTest, AClockSwitchEndsTheRunWithStatus3) {
  EXPECT_EXIT(
      {
        alarm(10);
        host::setExitOnStop(true);
        SetSysClock();
        mmio::write32(reg::RCC_CFGR, 0);  // SW = HSI, 8 MHz
        for (;;) hal::idlePass();
      },
      testing::ExitedWithCode(host::kExitFault), "vantix: clock switch .*8 MHz.*48 MHz only");
}

// Where the runner cannot start the firmware again (no reset hook: the
// playground), a reset by the watchdog ends the run and says so.
TEST(HostSeamDeathTest, AResetWithoutARestartEndsTheRunWithStatus3) {
  EXPECT_EXIT(
      {
        alarm(10);
        host::setExitOnStop(true);
        mmio::write32(0x40003000u, 0xCCCC);  // IWDG_KR: start
        for (;;) hal::idlePass();
      },
      testing::ExitedWithCode(host::kExitFault), "vantix: the watchdog reset the chip");
}
