// The vector table and the reset entry of the STM32F042.
#include <cstdint>

#include "board/chip/interrupt_entry.hpp"
#include "board/clock.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "board/tick.hpp"
#include "start/startup.hpp"

// Symbols of the linker script (vantix.ld).
extern "C" {
extern uint32_t __stack_top;
extern uint32_t __lowram_start;
extern uint32_t __fixed_end;
extern uint32_t __data_start;
extern uint32_t __data_end;
extern const uint32_t __data_load;
extern uint32_t __bss_start;
extern uint32_t __bss_end;

[[noreturn]] void Reset_Handler();
void NMI_Handler();
void HardFault_Handler();
void Default_Handler();
}

namespace {

using Handler = void (*)();

struct VectorTable {
  const void* initialSp;
  Handler handlers[47];  // exceptions 1..15, then IRQ 0..31
};

constexpr int kPendSv = 14;
constexpr int kSysTick = 15;
constexpr int kIrqBase = 16;

// Every vector the firmware does not serve stops in Default_Handler.
constexpr VectorTable makeTable() {
  VectorTable t{&__stack_top, {}};
  for (Handler& h : t.handlers) h = Default_Handler;
  t.handlers[1 - 1] = Reset_Handler;
  t.handlers[2 - 1] = NMI_Handler;
  t.handlers[3 - 1] = HardFault_Handler;
  t.handlers[kPendSv - 1] = PendSV_Handler;
  t.handlers[kSysTick - 1] = tickInterrupt;
  t.handlers[kIrqBase + reg::USART2_IRQ - 1] = receiveInterrupt;
  return t;
}

void zeroWords(uint32_t* from, uint32_t* to) {
  while (from < to) *from++ = 0;
}

}  // namespace

__attribute__((section(".isr_vector"), used)) constexpr VectorTable gVectors = makeTable();
static_assert(sizeof(gVectors) == 48 * 4, "48 vectors on the STM32F042");

// Clock tree to its reset state, RAM initialised, then the firmware. The fixed
// low-RAM buffers and tables (0x20000000..0x20001103) start zeroed like .bss.
extern "C" void Reset_Handler() {
  SystemInit();
  const uint32_t* src = &__data_load;
  for (uint32_t* dst = &__data_start; dst < &__data_end;) *dst++ = *src++;
  zeroWords(&__lowram_start, &__fixed_end);
  zeroWords(&__bss_start, &__bss_end);
  firmwareMain();
  for (;;) {
  }
}

extern "C" void NMI_Handler() {
  for (;;) {
  }
}

extern "C" void Default_Handler() {
  for (;;) {
  }
}
