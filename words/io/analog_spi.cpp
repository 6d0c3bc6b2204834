// Analogue input (RADC) and the bit-banged SPI master on PA11/PB5/PB4
// (INI-SPI, SPI).
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "core/format.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "words/io/io_calc.hpp"
#include "words/io/io_words.hpp"

// Set by the empty project at start-up (emptyForth) like the other settings;
// zero-initialised, so that the code reaches them through the base address it
// uses for most of the state (a variable with a start value has a literal of
// its own in each function that uses it).
uint32_t gfSpiMode;
uint32_t gfSpiBits;
uint32_t gfSpiClock;

namespace {
constexpr uint32_t kWait5usPasses = 51;  // 255 cycles of hal::busyWait and the notice test: 5.5 us
constexpr uint32_t kAdcInitPauses = 4;
constexpr uint32_t kSckPin = 11;  // PA11
constexpr uint32_t kMosiPin = 5;  // PB5
constexpr uint32_t kMisoPin = 4;  // PB4

void wait5us() { busyPause(kWait5usPasses); }

void initADC() {
  mmio::clear32(reg::RCC_APB2RSTR, reg::RCC_APB2RSTR_ADCRST);
  mmio::set32(reg::RCC_APB2ENR, reg::RCC_APB2ENR_ADCEN);
  for (uint32_t i = 0; i < kAdcInitPauses; ++i) wait5us();
  mmio::write32(reg::ADC_CFGR1, 0);
  mmio::write32(reg::ADC_CFGR2, reg::ADC_CFGR2_CKMODE_PCLK4);
  mmio::write32(reg::ADC_SMPR, reg::ADC_SMPR_13_5);
  mmio::write32(reg::ADC_CCR, 0);
  mmio::set32(reg::ADC_CR, reg::ADC_CR_ADEN);
  while (!(mmio::read32(reg::ADC_ISR) & reg::ADC_ISR_ADRDY)) {
  }
  wait5us();
}

// The ADC is left switched off and held in reset.
void disableADC() {
  mmio::set32(reg::ADC_ISR, reg::ADC_ISR_ADRDY);
  mmio::set32(reg::ADC_CR, reg::ADC_CR_ADDIS);
  while (mmio::read32(reg::ADC_CR) & reg::ADC_CR_ADEN) {
  }
  mmio::clear32(reg::RCC_APB2ENR, reg::RCC_APB2ENR_ADCEN);
  mmio::set32(reg::RCC_APB2RSTR, reg::RCC_APB2RSTR_ADCRST);
}

void sckLevel(bool high) {
  mmio::write32(reg::GPIOA + reg::GPIO_BSRR, high ? reg::gpioSet(kSckPin) : reg::gpioReset(kSckPin));
}

void halfPeriod() {
  if (gfSpiClock != 0) busyPause(gfSpiClock);
}

bool spiSettingsValid() { return io::spiSettingsValid(gfSpiMode, gfSpiBits, gfSpiClock); }

bool pinIsOutput(uint32_t moder, uint32_t m) {
  return (moder & reg::gpioFieldMask(m)) == reg::gpioField(m, reg::GPIO_MODE_OUTPUT);
}

// Clock and data out become outputs, data in an input with pull-down; the
// clock goes to its idle level. Prints GPIOA_MODER.
void subInitSpi() {
  if (!spiSettingsValid()) return raise(err::RANGE);
  mmio::modify32(reg::GPIOA + reg::GPIO_MODER, reg::gpioFieldMask(kSckPin),
                 reg::gpioField(kSckPin, reg::GPIO_MODE_OUTPUT));
  mmio::clear32(reg::GPIOA + reg::GPIO_PUPDR, reg::gpioFieldMask(kSckPin));
  mmio::modify32(reg::GPIOB + reg::GPIO_MODER, reg::gpioFieldMask(kMisoPin) | reg::gpioFieldMask(kMosiPin),
                 reg::gpioField(kMosiPin, reg::GPIO_MODE_OUTPUT));
  mmio::modify32(reg::GPIOB + reg::GPIO_PUPDR, reg::gpioFieldMask(kMisoPin),
                 reg::gpioField(kMisoPin, reg::GPIO_PULL_DOWN));
  sckLevel(io::spiIdleHigh(gfSpiMode));
  send0X32(mmio::read32(reg::GPIOA + reg::GPIO_MODER));
  sendTB(' ');
}

}  // namespace

void op_READADC() {
  int32_t ch = top();
  if (ch == -1) {
    pop();
    disableADC();
    sendString("  (ADC off) ");
    return;
  }
  int32_t k = io::adcChannel(ch);
  if (k < 0) return raise(err::RANGE);
  if (!(mmio::read32(reg::RCC_APB2ENR) & reg::RCC_APB2ENR_ADCEN)) {
    initADC();
    sendString("  (ADC init) ");
  }
  mmio::write32(reg::ADC_ISR, reg::ADC_ISR_ALL);
  if (k == 2) return raise(err::RANGE);  // PA2 is the console's transmit line
  uint32_t m = static_cast<uint32_t>(k);
  checkPWM(m);
  mmio::set32(reg::GPIOA + reg::GPIO_MODER, reg::gpioField(m, reg::GPIO_MODE_ANALOG));
  mmio::clear32(reg::GPIOA + reg::GPIO_PUPDR, reg::gpioFieldMask(m));
  mmio::write32(reg::ADC_CHSELR, 1u << m);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < io::kAdcSamples; ++i) {
    mmio::set32(reg::ADC_CR, reg::ADC_CR_ADSTART);
    while (!(mmio::read32(reg::ADC_ISR) & reg::ADC_ISR_EOC)) {
    }
    sum += mmio::read32(reg::ADC_DR);
    wait5us();
  }
  top() = static_cast<int32_t>(io::adcMean(sum));
}

// Rejected values leave the settings in force (and the pins) as they were,
// so SPI never runs with a bit count or delay out of range.
void op_INITSPI() {
  uint32_t clock = static_cast<uint32_t>(pop());
  uint32_t bits = static_cast<uint32_t>(pop());
  uint32_t mode = static_cast<uint32_t>(pop());
  if (!io::spiSettingsValid(mode, bits, clock)) return raise(err::RANGE);
  gfSpiClock = clock;
  gfSpiBits = bits;
  gfSpiMode = mode;
  subInitSpi();
}

// Data out changes before the clock's first level of each bit; data in is
// sampled before its second.
void op_SPI() {
  if (!pinIsOutput(mmio::read32(reg::GPIOA + reg::GPIO_MODER), kSckPin) ||
      !pinIsOutput(mmio::read32(reg::GPIOB + reg::GPIO_MODER), kMosiPin))
    subInitSpi();
  if (!spiSettingsValid()) return;
  bool idle = io::spiIdleHigh(gfSpiMode);
  bool first = io::spiFirstHigh(gfSpiMode);
  uint32_t data = static_cast<uint32_t>(top());
  uint32_t received = 0;
  sckLevel(idle);
  for (uint32_t i = gfSpiBits; i-- > 0;) {
    bool one = (data >> i) & 1u;
    mmio::write32(reg::GPIOB + reg::GPIO_BSRR, one ? reg::gpioSet(kMosiPin) : reg::gpioReset(kMosiPin));
    sckLevel(first);
    halfPeriod();
    received = (received << 1) | ((mmio::read32(reg::GPIOB + reg::GPIO_IDR) >> kMisoPin) & 1u);
    sckLevel(!first);
    halfPeriod();
  }
  sckLevel(idle);
  top() = static_cast<int32_t>(received);
}
