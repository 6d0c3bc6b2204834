// GPIOA and GPIOB. The level of a pin is decided in one place (levelOf): the
// chip's output (GPIO, USART transmit, TIM3 channel) if it drives the pin, else
// an outside driver (a held pin, the ST-LINK's transmit line on PA15), else the
// pull resistor, else nothing (-1). IDR reads that level, 0 in analogue mode.
#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
int pinIndex(int port, int bit) { return port * 16 + bit; }
}  // namespace

void Chip::Impl::resetGpio(int port) {
  gpio[port] = Gpio();
  if (port == 0) {
    // PA13/PA14 are SWDIO/SWCLK after reset.
    gpio[0].moder = 0x28000000;
    gpio[0].ospeedr = 0x0C000000;
    gpio[0].pupdr = 0x24000000;
  }
}

int Chip::Impl::levelOf(int port, int bit) const {
  const Gpio& g = gpio[port];
  int pin = pinIndex(port, bit);
  int outside = pin < kPins ? held[pin] : -1;
  if (outside < 0 && pin == 15) outside = 1;  // the ST-LINK's transmit line idles high
  uint32_t mode = (g.moder >> (2 * bit)) & 3;
  if (mode == 3) return outside;  // analogue: no output, no pull
  int drive = -1;
  if (mode == 1) {
    drive = (g.odr >> bit) & 1;
  } else if (mode == 2) {
    uint32_t af = (g.afr[bit / 8] >> (4 * (bit % 8))) & 0xF;
    if (af == 1) {
      if (port == 0 && (bit == 2 || bit == 14)) {
        drive = (us.cr1 & 0x9) == 0x9 ? 1 : -1;  // USART2 TX, idle high while UE and TE
      } else if (port == 0 && (bit == 6 || bit == 7)) {
        drive = timOutput(bit - 6);
      } else if (port == 1 && (bit == 4 || bit == 5)) {
        drive = timOutput(bit - 4);
      } else if (port == 1 && (bit == 0 || bit == 1)) {
        drive = timOutput(bit + 2);
      }
    }
  }
  if (drive == 1 && ((g.otyper >> bit) & 1)) drive = -1;  // open drain lets go
  if (drive >= 0) return drive;
  if (outside >= 0) return outside;
  switch ((g.pupdr >> (2 * bit)) & 3) {
    case 1: return 1;
    case 2: return 0;
    default: return -1;
  }
}

void Chip::Impl::updatePins() {
  for (int pin = 0; pin < kPins; ++pin) {
    int l = levelOf(pin / 16, pin % 16);
    if (l == level[pin]) continue;
    level[pin] = static_cast<int8_t>(l);
    if (c.onPinChange) c.onPinChange(c.now_, pin, l);
  }
}

uint32_t Chip::Impl::gpioRead(int port, uint32_t off) const {
  const Gpio& g = gpio[port];
  switch (off) {
    case 0x00: return g.moder;
    case 0x04: return g.otyper;
    case 0x08: return g.ospeedr;
    case 0x0C: return g.pupdr;
    case 0x10: {
      uint32_t idr = 0;
      for (int bit = 0; bit < 16; ++bit) {
        bool analogue = ((g.moder >> (2 * bit)) & 3) == 3;
        if (!analogue && levelOf(port, bit) == 1) idr |= 1u << bit;
      }
      return idr;
    }
    case 0x14: return g.odr;
    case 0x1C: return g.lckr;
    case 0x20: return g.afr[0];
    case 0x24: return g.afr[1];
    default: return 0;  // BSRR and BRR are write-only
  }
}

void Chip::Impl::gpioWrite(int port, uint32_t off, uint32_t v) {
  Gpio& g = gpio[port];
  switch (off) {
    case 0x00: g.moder = v; break;
    case 0x04: g.otyper = v & 0xFFFF; break;
    case 0x08: g.ospeedr = v; break;
    case 0x0C: g.pupdr = v; break;
    case 0x14: g.odr = v & 0xFFFF; break;
    case 0x18: g.odr = ((g.odr & ~(v >> 16)) | v) & 0xFFFF; break;  // set wins over reset
    case 0x1C: g.lckr = v & 0x1FFFF; break;
    case 0x20: g.afr[0] = v; break;
    case 0x24: g.afr[1] = v; break;
    case 0x28: g.odr &= ~v & 0xFFFF; break;
    default: return;
  }
  updatePins();
}

void Chip::holdPin(int pin, int level) {
  if (pin < 0 || pin >= kPins) return;
  impl_->held[pin] = static_cast<int8_t>(level < 0 ? -1 : (level ? 1 : 0));
  impl_->updatePins();
}

int Chip::pinLevel(int pin) const {
  if (pin < 0 || pin >= kPins) return -1;
  return impl_->levelOf(pin / 16, pin % 16);
}

}  // namespace model
