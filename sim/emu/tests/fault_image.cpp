// A small image for the emulator's own tests, linked with the real vector
// table, reset code, HardFault handler and linker script: the first console
// byte picks what it does, from clean runs (a breakpoint stepped over, the
// tick interrupt, the chip's division entry) to each fault the emulator must
// report.
#include <cstdint>

#include "board/chip/divide.hpp"
#include "board/clock.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "board/tick.hpp"
#include "start/startup.hpp"

namespace {

volatile uint32_t gTicks;
// Read at run time, so the compiler cannot split the access it does not know.
volatile uint32_t gUnaligned = 0x20000402u;

void send(const char* s) {
  for (; *s; ++s) {
    while (!(mmio::read32(reg::USART2_ISR) & reg::USART_ISR_TXE)) {
    }
    mmio::write32(reg::USART2_TDR, static_cast<uint8_t>(*s));
  }
}

char receive() {
  while (!(mmio::read32(reg::USART2_ISR) & reg::USART_ISR_RXNE)) {
  }
  return static_cast<char>(mmio::read32(reg::USART2_RDR));
}

// Each level keeps 64 bytes on the stack, so 100 levels pass its bottom.
__attribute__((noinline)) uint32_t deep(uint32_t n) {
  volatile uint32_t pad[16];
  pad[n & 15] = n;
  return n ? deep(n - 1) + pad[n & 15] : 0;
}

void eraseProgramPage() {
  mmio::write32(reg::FLASH_KEYR, reg::FLASH_KEY1);
  mmio::write32(reg::FLASH_KEYR, reg::FLASH_KEY2);
  mmio::write32(reg::FLASH_CR, reg::FLASH_CR_PER);
  mmio::write32(reg::FLASH_AR, 0x08000000u);
  mmio::write32(reg::FLASH_CR, reg::FLASH_CR_PER | reg::FLASH_CR_STRT);
}

void startTick() {
  mmio::write32(reg::SYST_RVR, 47999);
  mmio::write32(reg::SYST_CVR, 0);
  mmio::write32(reg::SYST_CSR, 7);
}

// COUNTFLAG: the tick has expired since the last read of SYST_CSR (which clears it).
bool tickExpired() { return mmio::read32(reg::SYST_CSR) & (1u << 16); }

// WFI with an exception pending does not sleep, so no further tick expires;
// the pending tick is then taken.
void reportWake(bool slept, uint32_t ticksBefore) {
  send(slept ? "slept" : "awake");
  send(gTicks == ticksBefore + 1 ? " tick" : " no tick");
}

// One bit per step, for holding the chip's division entry against.
void divideBySteps(uint32_t n, uint32_t d, uint32_t& q, uint32_t& r) {
  q = 0;
  r = 0;
  for (int bit = 31; bit >= 0; --bit) {
    r = r << 1 | ((n >> bit) & 1u);
    if (r >= d) r -= d, q |= 1u << bit;
  }
}

// The chip's division entry (the assembly of board/chip/divide.cpp) and the
// C model of divide.hpp, which takes the same paths, against the bit-serial
// quotient q and remainder r of n / d.
bool entryAgrees(uint32_t n, uint32_t d, uint32_t q, uint32_t r) {
  volatile uint32_t vn = n, vd = d;
  divide::Result model = divide::divide(n, d);
  return vn / vd == q && vn % vd == r && model.quotient == q && model.remainder == r;
}

// Every pair of a small table, with divisors for each of the entry's paths
// (quotients below 4 and below 16, a divisor below 16 by its inverse, powers
// of two, the rounds): quotients
// around 4 and 16, dividends on and next to multiples, the largest values.
bool divisionsAgree() {
  static const uint32_t kValues[] = {
      1,  2,       3,         7,           10,          15,          16,          17,         63,
      64, 1000003, 134217727, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t d : kValues) {
    for (uint32_t n : kValues) {
      for (uint32_t k = 0; k < 3; ++k) {
        uint32_t m = n * (d + k) / 4;  // a spread of dividends of every size
        uint32_t q, r;
        divideBySteps(n, d, q, r);
        const uint32_t dividends[] = {n, m, m - 1, n - r, n - r - 1};
        for (uint32_t v : dividends) {
          divideBySteps(v, d, q, r);
          if (!entryAgrees(v, d, q, r)) return false;
        }
      }
    }
  }
  return true;
}

// Random pairs against the bit-serial division: dividends and divisors of
// every length (a random word shifted right by a random count), so that every
// path of the entry and every number of rounds is taken many times over, and
// the exact multiple just below each dividend and the number before it. (A
// wrong entry of the table of inverses shows only here.) 40000 pairs take
// about 0.6 s on a release vantix-emu.
constexpr uint32_t kRandomPairs = 40000;
bool randomDivisionsAgree() {
  uint32_t x = 0x2545F491u;  // xorshift32
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (uint32_t i = 0; i < kRandomPairs; ++i) {
    uint32_t n = next() >> (next() & 31), d = next() >> (next() & 31);
    if (d == 0) continue;
    uint32_t q, r;
    divideBySteps(n, d, q, r);
    const uint32_t dividends[] = {n, n - r, n - r - 1};
    for (uint32_t v : dividends) {
      divideBySteps(v, d, q, r);
      if (!entryAgrees(v, d, q, r)) return false;
    }
  }
  return true;
}

// Loops of n passes (n in r0), for the cycles of one pass under the flash
// wait state: a taken branch fetches anew, a B to the very next instruction
// too, a literal and a table in flash are read with the wait state, SRAM
// without.
__attribute__((naked, noinline)) void passPlain(uint32_t) {
  __asm__ volatile(".syntax unified\n1: subs r0, #1\n bne 1b\n bx lr\n.syntax divided");
}
__attribute__((naked, noinline)) void passLiteral(uint32_t) {
  __asm__ volatile(
      ".syntax unified\n1: ldr r1, 2f\n subs r0, #1\n bne 1b\n bx lr\n"
      ".align 2\n2: .word 0x12345678\n.syntax divided");
}
__attribute__((naked, noinline)) void passJumpToNext(uint32_t) {
  __asm__ volatile(".syntax unified\n1: subs r0, #1\n b 2f\n2: bne 1b\n bx lr\n.syntax divided");
}
__attribute__((naked, noinline)) void passFlashTable(uint32_t) {
  __asm__ volatile(
      ".syntax unified\n adr r2, 2f\n1: ldr r1, [r2]\n subs r0, #1\n bne 1b\n bx lr\n"
      ".align 2\n2: .word 0x12345678\n.syntax divided");
}
__attribute__((naked, noinline)) void passSram(uint32_t) {
  __asm__ volatile(
      ".syntax unified\n mov r2, sp\n1: ldr r1, [r2]\n subs r0, #1\n bne 1b\n bx lr\n"
      ".syntax divided");
}

// The cycles of `n` passes, by SysTick's counter (one count a cycle, no interrupt).
uint32_t timed(void (*loop)(uint32_t), uint32_t n) {
  mmio::write32(reg::SYST_RVR, 0xFFFFFF);
  mmio::write32(reg::SYST_CVR, 0);
  mmio::write32(reg::SYST_CSR, 5);
  uint32_t start = mmio::read32(reg::SYST_CVR);
  loop(n);
  return start - mmio::read32(reg::SYST_CVR);
}

// One pass, from two runs of different length (what is around the loop cancels out).
char passCycles(void (*loop)(uint32_t)) {
  return static_cast<char>('0' + (timed(loop, 2000) - timed(loop, 1000)) / 1000);
}

}  // namespace

extern "C" void SystemInit() {}
extern "C" void tickInterrupt() { gTicks = gTicks + 1; }
// Leaves RXNE set, so with RXNEIE on the line never goes low.
extern "C" void receiveInterrupt() {}
extern "C" void PendSV_Handler() {}

void firmwareMain() {
  mmio::set32(reg::RCC_APB1ENR, reg::RCC_APB1ENR_USART2EN);
  mmio::write32(reg::USART2_BRR, 416);
  mmio::write32(reg::USART2_CR1, reg::USART_CR1_UE | reg::USART_CR1_RE | reg::USART_CR1_TE);
  switch (receive()) {
    case 'b':
      __asm__ volatile("bkpt #1");
      send("stepped over");
      break;
    case 't':
      mmio::write32(reg::SYST_RVR, 47999);
      mmio::write32(reg::SYST_CVR, 0);
      mmio::write32(reg::SYST_CSR, 7);
      while (gTicks < 3) {
      }
      send("3 ticks");
      break;
    case 'w': {
      // The tick pending while PRIMASK masks it: WFI wakes at once.
      startTick();
      hal::interruptsOff();
      while (!tickExpired()) {
      }
      uint32_t before = gTicks;
      hal::waitForInput();
      bool slept = tickExpired();
      hal::interruptsOn();
      reportWake(slept, before);
      break;
    }
    case 'p': {
      // The tick made pending by the store right before WFI, in one block.
      startTick();
      while (gTicks == 0) {
      }
      (void)tickExpired();
      uint32_t before = gTicks;
      __asm__ volatile("str %0, [%1]\n\twfi" ::"l"(1u << 26), "l"(reg::SCB_ICSR) : "memory");
      reportWake(tickExpired(), before);
      break;
    }
    case 'c': {
      char text[] = "pass cycles ? ? ? ? ?";
      void (*const loops[])(uint32_t) = {passPlain, passLiteral, passJumpToNext, passFlashTable, passSram};
      for (uint32_t i = 0; i < 5; ++i) text[12 + 2 * i] = passCycles(loops[i]);
      send(text);
      break;
    }
    case 'd': send(divisionsAgree() ? "divisions agree" : "divisions differ"); break;
    case 'q': send(randomDivisionsAgree() ? "random divisions agree" : "random divisions differ"); break;
    case 'u': (void)*reinterpret_cast<volatile uint32_t*>(gUnaligned); break;
    case 'm': (void)*reinterpret_cast<volatile uint32_t*>(0xA0000000u); break;
    case 'h':
      (void)mmio::read32(0x40000800u);  // a reserved slot of the APB window
      break;
    case 'f': *reinterpret_cast<volatile uint32_t*>(0x08000100u) = 0; break;
    case 'e': eraseProgramPage(); break;
    case 's': send(deep(100) ? "deep" : ""); break;
    case 'i': __asm__ volatile("udf #0"); break;
    case 'n':
      mmio::write32(reg::NVIC_ISER, 1u << 16);  // TIM3, which has no handler here
      mmio::write32(0xE000E200u, 1u << 16);     // ISPR
      break;
    case 'r':
      mmio::write32(reg::NVIC_ISER, 1u << reg::USART2_IRQ);
      mmio::set32(reg::USART2_CR1, reg::USART_CR1_RXNEIE);
      break;
  }
  send(" done");
  for (;;) hal::waitForInput();
}
