// GPIOA and GPIOB. The level of a pin is decided in one place (levelOf) for
// the node it belongs to (a pin alone, or pins joined by a solder bridge or a
// wire): the chip's outputs on the node (GPIO, USART transmit, TIM3 channel),
// else an outside driver (a held pin, the ST-LINK's transmit line on PA15,
// idle high between the frames of the bytes it sends),
// else a pull resistor, else nothing (-1). IDR reads that level, 0 in
// analogue mode. Registers read 0 and ignore writes while the port's clock is
// off or its reset held.
#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr int kPa5 = 5, kPa6 = 6, kPb6 = 22, kPb7 = 23;
constexpr uint32_t kIopEnBit = 17;  // AHBENR.IOPAEN, AHBRSTR.IOPARST; port B one above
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

bool Chip::Impl::gpioClocked(int port) const {
  uint32_t bit = 1u << (kIopEnBit + port);
  return (rcc.ahbenr & bit) && !(rcc.ahbrstr & bit);
}

int Chip::Impl::driveOf(int pin) const {
  int port = pin / 16, bit = pin % 16;
  const Gpio& g = gpio[port];
  uint32_t mode = (g.moder >> (2 * bit)) & 3;
  int drive = -1;
  if (mode == 1) {
    drive = (g.odr >> bit) & 1;
  } else if (mode == 2) {
    uint32_t af = (g.afr[bit / 8] >> (4 * (bit % 8))) & 0xF;
    if (af == 1) {
      if (port == 0 && (bit == 2 || bit == 14)) {
        drive = txLevel();  // USART2 TX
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
  return drive;
}

int Chip::Impl::pullOf(int pin) const {
  const Gpio& g = gpio[pin / 16];
  int bit = pin % 16;
  if (((g.moder >> (2 * bit)) & 3) == 3) return -1;  // analogue: no pull
  switch ((g.pupdr >> (2 * bit)) & 3) {
    case 1: return 1;
    case 2: return 0;
    default: return -1;
  }
}

int Chip::Impl::nodeDrive(int pin, int* pull) const {
  if (pin >= kPins) {  // PB8..PB15: not on this package's pins, never joined or held
    *pull = pullOf(pin);
    return driveOf(pin);
  }
  uint32_t pins = node[pin];
  int drive = -1, outside = -1;
  *pull = -1;
  for (; pins != 0; pins &= pins - 1) {
    int p = __builtin_ctz(pins);
    int d = driveOf(p);
    if (d >= 0) drive = (drive >= 0 && drive != d) ? Chip::kClash : d;
    int h = held[p];
    if (h < 0 && p == 15) h = rxLevel();  // the ST-LINK's transmit line
    if (outside < 0) outside = h;
    if (*pull < 0) *pull = pullOf(p);
  }
  return drive >= 0 ? drive : outside;
}

int Chip::Impl::levelOf(int pin) const {
  int pull = -1;
  int drive = nodeDrive(pin, &pull);
  return drive >= 0 ? drive : pull;
}

void Chip::Impl::updatePins() {
  for (int pin = 0; pin < kPins; ++pin) {
    int l = levelOf(pin);
    if (l == level[pin]) continue;
    level[pin] = static_cast<int8_t>(l);
    if (c.onPinChange) c.onPinChange(c.now_, pin, l);
  }
}

void Chip::Impl::join(int a, int b) {
  uint32_t joined = node[a] | node[b];
  for (int p = 0; p < kPins; ++p) {
    if ((joined >> p) & 1) node[p] = joined;
  }
}

void Chip::Impl::joinBoardBridges() {
  for (int p = 0; p < kPins; ++p) node[p] = 1u << p;
  join(kPa6, kPb6);
  join(kPa5, kPb7);
}

void Chip::wire(int a, int b) {
  if (a < 0 || a >= kPins || b < 0 || b >= kPins) return;
  impl_->join(a, b);
  impl_->updatePins();
}

uint32_t Chip::Impl::gpioRead(int port, uint32_t off) const {
  if (!gpioClocked(port)) return 0;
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
        if (!analogue && levelOf(pinIndex(port, bit)) == 1) idr |= 1u << bit;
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
  if (!gpioClocked(port)) return;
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
  return impl_->levelOf(pin);
}

}  // namespace model
