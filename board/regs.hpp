// Register addresses and bits of the STM32F042 that the firmware programs,
// written from the chip's reference manual.
#pragma once
#include <cstdint>

namespace reg {

// Register names are absolute addresses, passed directly to the mmio calls. Names ending in MASK
// cover a whole field, and the matching values are already shifted into place, so the pair fits
// modify32(addr, mask, value).
constexpr uint32_t RCC = 0x40021000u;
constexpr uint32_t RCC_CR = RCC + 0x00;
constexpr uint32_t RCC_CFGR = RCC + 0x04;
constexpr uint32_t RCC_CIR = RCC + 0x08;
constexpr uint32_t RCC_APB2RSTR = RCC + 0x0C;
constexpr uint32_t RCC_APB1RSTR = RCC + 0x10;
constexpr uint32_t RCC_AHBENR = RCC + 0x14;
constexpr uint32_t RCC_APB2ENR = RCC + 0x18;
constexpr uint32_t RCC_APB1ENR = RCC + 0x1C;
constexpr uint32_t RCC_CFGR2 = RCC + 0x2C;
constexpr uint32_t RCC_CFGR3 = RCC + 0x30;
constexpr uint32_t RCC_CR2 = RCC + 0x34;
constexpr uint32_t RCC_CR_HSION = 1u << 0;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
constexpr uint32_t RCC_CR_HSEON = 1u << 16;
constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
constexpr uint32_t RCC_CR_CSSON = 1u << 19;
constexpr uint32_t RCC_CR_PLLON = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;
constexpr uint32_t RCC_CFGR_SW_MASK = 3u << 0;
// SW requests a system clock and SWS, two bits higher, reports the one in use. The switch to the
// PLL is complete only when the SWS field reads 2u << 2, not when SW is written.
constexpr uint32_t RCC_CFGR_SW_PLL = 2u << 0;
constexpr uint32_t RCC_CFGR_SWS_MASK = 3u << 2;
constexpr uint32_t RCC_CFGR_SWS_PLL = 2u << 2;
constexpr uint32_t RCC_CFGR_HPRE_MASK = 0xFu << 4;
constexpr uint32_t RCC_CFGR_PPRE_MASK = 7u << 8;
constexpr uint32_t RCC_CFGR_ADCPRE = 1u << 14;
constexpr uint32_t RCC_CFGR_PLLSRC_MASK = 3u << 15;  // 00: HSI/2
constexpr uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;
constexpr uint32_t RCC_CFGR_PLLMUL_MASK = 0xFu << 18;
// The field holds the multiplier less two, so 0xA is 12. Fed with HSI/2, which is 4 MHz, the PLL
// gives 48 MHz.
constexpr uint32_t RCC_CFGR_PLLMUL_X12 = 0xAu << 18;
constexpr uint32_t RCC_CFGR_MCO_LOW = 7u << 24;  // MCO bits 24..26
constexpr uint32_t RCC_CFGR2_PREDIV_MASK = 0xFu;
constexpr uint32_t RCC_CFGR3_USART1SW_MASK = 3u << 0;
constexpr uint32_t RCC_CFGR3_I2C1SW = 1u << 4;
constexpr uint32_t RCC_CFGR3_CECSW = 1u << 6;
constexpr uint32_t RCC_CFGR3_ADCSW = 1u << 8;
constexpr uint32_t RCC_CFGR3_USART2SW_SYSCLK = 1u << 16;
constexpr uint32_t RCC_CR2_HSI14ON = 1u << 0;
// A peripheral's registers do not respond until its clock is enabled, which is why initUsart2 sets
// this bit and USART2EN before it touches the pins or the USART.
constexpr uint32_t RCC_AHBENR_IOPAEN = 1u << 17;
constexpr uint32_t RCC_AHBENR_IOPBEN = 1u << 18;
constexpr uint32_t RCC_APB1ENR_TIM3EN = 1u << 1;
constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB2ENR_ADCEN = 1u << 9;
constexpr uint32_t RCC_APB2RSTR_ADCRST = 1u << 9;

constexpr uint32_t FLASH_R = 0x40022000u;
constexpr uint32_t FLASH_ACR = FLASH_R + 0x00;
constexpr uint32_t FLASH_KEYR = FLASH_R + 0x04;
constexpr uint32_t FLASH_SR = FLASH_R + 0x0C;
constexpr uint32_t FLASH_CR = FLASH_R + 0x10;
constexpr uint32_t FLASH_AR = FLASH_R + 0x14;
// The wait state must be in force before the core clock rises above 24 MHz, or instruction fetches
// from flash can fail.
constexpr uint32_t FLASH_ACR_LATENCY_1 = 1u << 0;  // one wait state, 24 to 48 MHz
constexpr uint32_t FLASH_ACR_PRFTBE = 1u << 4;
// The keys unlock FLASH_CR only when written as KEY1 then KEY2. A wrong sequence keeps it locked
// until the next reset.
constexpr uint32_t FLASH_KEY1 = 0x45670123u;
constexpr uint32_t FLASH_KEY2 = 0xCDEF89ABu;
constexpr uint32_t FLASH_SR_BSY = 1u << 0;
// The error flags, like EOP, clear when written as 1, so clearEop's write-back of the whole status
// value also clears any error flag set in it.
constexpr uint32_t FLASH_SR_PGERR = 1u << 2;
constexpr uint32_t FLASH_SR_WRPRTERR = 1u << 4;
constexpr uint32_t FLASH_SR_EOP = 1u << 5;
constexpr uint32_t FLASH_CR_PG = 1u << 0;
constexpr uint32_t FLASH_CR_PER = 1u << 1;
// STRT begins the erase of the page in FLASH_AR, so PER and the address must be set first. The
// hardware clears it when the erase ends, so erasePage clears only PER.
constexpr uint32_t FLASH_CR_STRT = 1u << 6;
constexpr uint32_t FLASH_CR_LOCK = 1u << 7;

// A GPIO register is addressed one way: its port's base and its offset
// (GPIOA + GPIO_BSRR), so that a port chosen at run time reads the same.
constexpr uint32_t GPIOA = 0x48000000u;
constexpr uint32_t GPIOB = 0x48000400u;
constexpr uint32_t GPIO_MODER = 0x00;
constexpr uint32_t GPIO_OTYPER = 0x04;
constexpr uint32_t GPIO_OSPEEDR = 0x08;
constexpr uint32_t GPIO_PUPDR = 0x0C;
constexpr uint32_t GPIO_IDR = 0x10;
constexpr uint32_t GPIO_ODR = 0x14;
constexpr uint32_t GPIO_BSRR = 0x18;
constexpr uint32_t GPIO_AFRL = 0x20;
constexpr uint32_t GPIO_AFRH = 0x24;
constexpr uint32_t GPIO_BRR = 0x28;
// GPIO fields. MODER and PUPDR hold two bits per pin (pin m at bits 2m, 2m+1),
// AFRL and AFRH four (pins 0..7 and 8..15); IDR and ODR one; BSRR sets pin m
// with bit m and resets it with bit m + 16.
constexpr uint32_t GPIO_MODE_INPUT = 0;
constexpr uint32_t GPIO_MODE_OUTPUT = 1;
constexpr uint32_t GPIO_MODE_ALTERNATE = 2;
constexpr uint32_t GPIO_MODE_ANALOG = 3;
constexpr uint32_t GPIO_PULL_NONE = 0;
constexpr uint32_t GPIO_PULL_UP = 1;
constexpr uint32_t GPIO_PULL_DOWN = 2;
// The value is not masked: one above 3 would spill into the next pin's field. Pin 7 with
// GPIO_PULL_DOWN gives 2 << 14, or 0x8000.
constexpr uint32_t gpioField(uint32_t pin, uint32_t value) { return value << (2 * pin); }
constexpr uint32_t gpioFieldMask(uint32_t pin) { return gpioField(pin, 3); }
// The result is the same for pins 8 apart, so the caller must choose AFRL or AFRH. Pin 15 with
// function 1 gives 1 << 28, for AFRH.
constexpr uint32_t gpioAf(uint32_t pin, uint32_t af) { return af << (4 * (pin % 8)); }
constexpr uint32_t gpioAfMask(uint32_t pin) { return gpioAf(pin, 0xF); }
constexpr uint32_t gpioBit(uint32_t pin) { return 1u << pin; }
// Zero bits in BSRR change nothing, so a plain write drives one pin without a read-modify-write
// that an interrupt could split. Values for several pins may be ORed.
constexpr uint32_t gpioSet(uint32_t pin) { return 1u << pin; }           // BSRR: drive high
// The pin must be 0..15, since a larger one shifts past bit 31. Port B callers therefore reduce
// the pin index with io::bitOf first.
constexpr uint32_t gpioReset(uint32_t pin) { return 1u << (pin + 16); }  // BSRR: drive low

constexpr uint32_t USART2 = 0x40004400u;
constexpr uint32_t USART2_CR1 = USART2 + 0x00;
constexpr uint32_t USART2_CR2 = USART2 + 0x04;
constexpr uint32_t USART2_CR3 = USART2 + 0x08;
constexpr uint32_t USART2_BRR = USART2 + 0x0C;
constexpr uint32_t USART2_ISR = USART2 + 0x1C;
constexpr uint32_t USART2_ICR = USART2 + 0x20;
constexpr uint32_t USART2_RDR = USART2 + 0x24;
constexpr uint32_t USART2_TDR = USART2 + 0x28;
constexpr uint32_t USART_CR1_UE = 1u << 0;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
// This enables the interrupt for an overrun as well as for a received byte, so the handler has to
// test both flags.
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_ISR_ORE = 1u << 3;
constexpr uint32_t USART_ISR_RXNE = 1u << 5;
constexpr uint32_t USART_ISR_TC = 1u << 6;
// TXE means the data register can take another byte, while TC means the last bit has left the pin.
// sendTB waits only for TXE.
constexpr uint32_t USART_ISR_TXE = 1u << 7;
constexpr uint32_t USART_ICR_ORECF = 1u << 3;
// BRR with 16-fold oversampling: the kernel clock divided by the baud rate.
constexpr uint32_t usartBrr(uint32_t clockHz, uint32_t baud) { return clockHz / baud; }

constexpr uint32_t TIM3 = 0x40000400u;
constexpr uint32_t TIM3_CR1 = TIM3 + 0x00;
constexpr uint32_t TIM3_SR = TIM3 + 0x10;
constexpr uint32_t TIM3_CCMR1 = TIM3 + 0x18;
constexpr uint32_t TIM3_CCER = TIM3 + 0x20;
constexpr uint32_t TIM3_CNT = TIM3 + 0x24;
// The counter clock is divided by PSC + 1, so subFREQ writes gfFreq - 1: a setting of 24 is stored
// as 23.
constexpr uint32_t TIM3_PSC = TIM3 + 0x28;
constexpr uint32_t TIM3_ARR = TIM3 + 0x2C;
constexpr uint32_t TIM3_CCR1 = TIM3 + 0x34;
constexpr uint32_t TIM3_CCR2 = TIM3 + 0x38;
constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
constexpr uint32_t TIM_CCER_CC2E = 1u << 4;
// CC1S and CC2S 00 (outputs), OC1M and OC2M 110 (PWM mode 1), no preload.
constexpr uint32_t TIM_CCMR1_PWM1_BOTH = (6u << 4) | (6u << 12);
constexpr uint32_t TIM_AF_CH = 1;  // PA6 and PA7: AF1 is TIM3_CH1 and TIM3_CH2

constexpr uint32_t ADC = 0x40012400u;
constexpr uint32_t ADC_ISR = ADC + 0x00;
constexpr uint32_t ADC_CR = ADC + 0x08;
constexpr uint32_t ADC_CFGR1 = ADC + 0x0C;
constexpr uint32_t ADC_CFGR2 = ADC + 0x10;
constexpr uint32_t ADC_SMPR = ADC + 0x14;
constexpr uint32_t ADC_CHSELR = ADC + 0x28;
constexpr uint32_t ADC_DR = ADC + 0x40;
constexpr uint32_t ADC_CCR = ADC + 0x308;
constexpr uint32_t ADC_ISR_ADRDY = 1u << 0;
constexpr uint32_t ADC_ISR_EOC = 1u << 2;
constexpr uint32_t ADC_ISR_ALL = 0x7FFu;  // every flag, written back to clear them
// Writing 0 to the ADC_CR command bits has no effect. The hardware clears them, so ADEN is ended
// through ADDIS and not by clear32.
constexpr uint32_t ADC_CR_ADEN = 1u << 0;
constexpr uint32_t ADC_CR_ADDIS = 1u << 1;
constexpr uint32_t ADC_CR_ADSTART = 1u << 2;
constexpr uint32_t ADC_CFGR2_CKMODE_PCLK4 = 2u << 30;  // peripheral clock divided by 4
constexpr uint32_t ADC_SMPR_13_5 = 2;                  // 13.5 ADC clocks of sampling

constexpr uint32_t SYST_CSR = 0xE000E010u;
constexpr uint32_t SYST_RVR = 0xE000E014u;
constexpr uint32_t SYST_CVR = 0xE000E018u;
constexpr uint32_t SYST_CSR_ENABLE = 1u << 0;
constexpr uint32_t SYST_CSR_TICKINT = 1u << 1;
constexpr uint32_t SYST_CSR_CLKSOURCE = 1u << 2;  // the processor clock
constexpr uint32_t NVIC_ISER = 0xE000E100u;
constexpr uint32_t NVIC_ICER = 0xE000E180u;
constexpr uint32_t NVIC_IPR7 = 0xE000E41Cu;
constexpr uint32_t SCB_ICSR = 0xE000ED04u;
constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;
constexpr uint32_t SCB_SHPR3 = 0xE000ED20u;
// SysTick's priority (PRI_15) and PendSV's (PRI_14), both the lowest.
constexpr uint32_t SCB_SHPR3_PRI15_PRI14_MASK = 0xFFFFu << 16;
constexpr uint32_t SCB_SHPR3_PRI15_PRI14_LOWEST = 0xC0C0u << 16;
constexpr uint32_t USART2_IRQ = 28;

// The window that REGW and REGR may reach.
constexpr uint32_t PERIPH_FIRST = 0x40000000u;
constexpr uint32_t PERIPH_LAST = 0x50060C00u;

// The 1 KB slots of the bus and GPIO windows that hold a peripheral of the
// STM32F042; an access anywhere else in them is a bus error (HardFault).
constexpr uint32_t kPeripheralBlocks[] = {
    0x40000000, 0x40000400, 0x40002000, 0x40002800, 0x40002C00, 0x40003000, 0x40003800,
    0x40004400, 0x40005400, 0x40005C00, 0x40006000, 0x40006400, 0x40006C00, 0x40007000,
    0x40007800, 0x40010000, 0x40010400, 0x40012400, 0x40012C00, 0x40013000, 0x40013800,
    0x40014400, 0x40014800, 0x40015800, 0x40020000, 0x40021000, 0x40022000, 0x40023000,
    0x40024000, 0x48000000, 0x48000400, 0x48000800, 0x48001400,
};
constexpr uint32_t kBlockBits = 10;
constexpr uint32_t kBusSlots = 160;  // 0x40000000..0x40027FFF: APB and AHB1
constexpr uint32_t kGpioSlots = 32;  // 0x48000000..0x48007FFF

// A bit per slot, built from the list above when compiled.
struct BlockMap {
  // Slot s is bit s % 32 of word s / 32. The ADC at 0x40012400 is slot 73, so word 2, bit 9.
  uint32_t bus[kBusSlots / 32];
  uint32_t gpio;
};
constexpr BlockMap blockMap() {
  BlockMap map{};
  for (uint32_t base : kPeripheralBlocks) {
    uint32_t slot = (base - PERIPH_FIRST) >> kBlockBits;
    // GPIO bases lie far beyond the bus slots: 0x48000000 gives slot 131072 and takes the other
    // branch.
    if (slot < kBusSlots) {
      map.bus[slot / 32] |= 1u << (slot % 32);
    } else {
      // A listed base outside both windows would shift by 32 or more here, which is not a constant
      // expression, so the build stops.
      map.gpio |= 1u << ((base - GPIOA) >> kBlockBits);
    }
  }
  return map;
}

inline constexpr BlockMap kBlockMap = blockMap();

// Whether an access at `addr` reaches a peripheral rather than a hole.
constexpr bool decodesPeripheral(uint32_t addr) {
  const BlockMap& map = kBlockMap;
  // An address below the window wraps to a huge unsigned slot and fails both range tests:
  // 0x3FFFFFFC gives 0x3FFFFF.
  uint32_t slot = (addr - PERIPH_FIRST) >> kBlockBits;
  if (slot < kBusSlots) return (map.bus[slot / 32] >> (slot % 32)) & 1u;
  slot = (addr - GPIOA) >> kBlockBits;
  // The range test must come first, as it keeps the shift below 32.
  return slot < kGpioSlots && ((map.gpio >> slot) & 1u);
}
// These cover an offset inside a slot in each window, a hole in each, and the window's excluded
// end.
static_assert(decodesPeripheral(0x48000014u) && decodesPeripheral(0x40012708u) &&
                  !decodesPeripheral(0x40000800u) && !decodesPeripheral(0x48001800u) &&
                  !decodesPeripheral(0x50060C00u),
              "the slot map matches the list");

}  // namespace reg
