// The peripherals of the STM32F042 in the bus and GPIO windows, one 1 KB slot
// each, as the reference manual's memory map places them. The model keeps its
// own copy of the map, so that the firmware's (board/regs.hpp), which decides
// what REGW and REGR refuse, can be held against it.
#include <cstdint>

#include "sim/model/chip.hpp"

namespace model {

namespace {
struct Slot {
  uint32_t base;
  const char* name;
};
constexpr Slot kSlots[] = {
    {0x40000000, "TIM2"},   {0x40000400, "TIM3"},  {0x40002000, "TIM14"},    {0x40002800, "RTC"},
    {0x40002C00, "WWDG"},   {0x40003000, "IWDG"},  {0x40003800, "SPI2"},     {0x40004400, "USART2"},
    {0x40005400, "I2C1"},   {0x40005C00, "USB"},   {0x40006000, "USB SRAM"}, {0x40006400, "CAN"},
    {0x40006C00, "CRS"},    {0x40007000, "PWR"},   {0x40007800, "CEC"},      {0x40010000, "SYSCFG"},
    {0x40010400, "EXTI"},   {0x40012400, "ADC"},   {0x40012C00, "TIM1"},     {0x40013000, "SPI1"},
    {0x40013800, "USART1"}, {0x40014400, "TIM16"}, {0x40014800, "TIM17"},    {0x40015800, "DBGMCU"},
    {0x40020000, "DMA"},    {0x40021000, "RCC"},   {0x40022000, "FLASH"},    {0x40023000, "CRC"},
    {0x40024000, "TSC"},    {0x48000000, "GPIOA"}, {0x48000400, "GPIOB"},    {0x48000800, "GPIOC"},
    {0x48001400, "GPIOF"},
};
constexpr uint32_t kSlotSize = 0x400;
}  // namespace

const char* peripheralAt(uint32_t addr) {
  uint32_t base = addr & ~(kSlotSize - 1);
  for (const Slot& s : kSlots)
    if (s.base == base) return s.name;
  return nullptr;
}

}  // namespace model
