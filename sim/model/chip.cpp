// The chip's bus, its clock and event loop, and fault reporting. Peripherals
// live in their own files; this one decides which of them an address reaches.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/model/chip_impl.hpp"

namespace model {

// The 12 bytes leave room for "0x", eight digits and the terminating null.
std::string hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

namespace {

// The APB bridge widens 8- and 16-bit writes to 32 bits by repeating the data;
// the AHB blocks (DMA .. TSC, GPIO) take byte lanes.
bool onApb(uint32_t addr) { return addr < 0x40018000u; }

std::string access(const char* kind, unsigned size, uint32_t addr) {
  return std::string(kind) + " of " + std::to_string(size * 8) + " bits at " + hex32(addr);
}

// Builds the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: bytes 34 12 with size 2 give 0x1234.
uint32_t loadLe(const uint8_t* p, unsigned size) {
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void storeLe(uint8_t* p, uint32_t v, unsigned size) {
  for (unsigned i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Letters match in either case, and the port's pin range is checked last: "pb7" gives 16 + 7 = 23,
// while "PB8" and "PA16" give -1.
int parsePin(const std::string& name) {
  if (name.size() < 3 || name.size() > 4) return -1;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'P') return -1;
  char port = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
  if (port != 'A' && port != 'B') return -1;
  int n = 0;
  for (size_t i = 2; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    n = n * 10 + (name[i] - '0');
  }
  // A leading zero is refused, so "PA05" is not a second spelling of "PA5".
  if (name.size() == 4 && name[2] == '0') return -1;
  if (port == 'A') return n <= 15 ? n : -1;
  return n <= 7 ? 16 + n : -1;
}

std::string pinName(int pin) {
  if (pin < 0 || pin >= kPins) return "?";
  return pin < 16 ? "PA" + std::to_string(pin) : "PB" + std::to_string(pin - 16);
}

// The order matters: held[] and level[] have no initial values of their own, so the pins are
// released and the bridges joined before pinLevel() works out the first levels from them.
Chip::Chip() : impl_(new Impl(*this)), sram_(ownSram_), flash_(kFlashSize, 0xFF) {
  std::memset(ownSram_, 0, sizeof ownSram_);
  impl_->resetGpio(0);
  impl_->resetGpio(1);
  for (int pin = 0; pin < kPins; ++pin) impl_->held[pin] = -1;
  impl_->joinBoardBridges();
  for (int pin = 0; pin < kPins; ++pin) impl_->level[pin] = static_cast<int8_t>(pinLevel(pin));
}

Chip::~Chip() = default;

Chip::Impl::~Impl() {
  if (storeFd >= 0) ::close(storeFd);
}

// Only the pointer changes and no bytes are copied, so what was written to the earlier buffer is
// not seen through the new one. Null goes back to the chip's own array.
void Chip::attachSram(uint8_t* buffer) { sram_ = buffer ? buffer : ownSram_; }

void Chip::reportFault(Fault f, const std::string& text) {
  // The first fault is kept, as later ones are often only its consequences.
  if (fault_ != Fault::NONE || f == Fault::NONE) return;
  fault_ = f;
  faultText_ = text;
}

uint32_t Chip::read(uint32_t addr, unsigned size) {
  uint32_t v = impl_->busRead(addr, size);
  // The subtraction is unsigned, so an address below kFlashBase wraps to a huge offset and one
  // comparison checks both ends. Flash answers at 0 as well as at its base.
  bool flash = addr < kFlashSize || addr - kFlashBase < kFlashSize;
  // Time moves after the value is taken, so an event falling within this access shows only in the
  // next one.
  advance(flash ? kFlashReadCycles : kAccessCycles);
  return v;
}

void Chip::write(uint32_t addr, uint32_t value, unsigned size) {
  impl_->busWrite(addr, value, size);
  // The hook gets the value as passed in, before any masking or lane merging, and is called even
  // when the bus refused the access.
  if (onRegisterWrite && addr >= kPeriphBase) onRegisterWrite(addr, value);
  advance(kAccessCycles);
}

uint32_t Chip::peek(uint32_t addr) const {
  addr &= ~3u;
  if (addr < kFlashSize) return loadLe(flash_.data() + addr, 4);
  if (addr - kFlashBase < kFlashSize) return loadLe(flash_.data() + (addr - kFlashBase), 4);
  if (addr - kSramBase < kSramSize) return loadLe(sram_ + (addr - kSramBase), 4);
  if (addr - kScsBase < 0x1000) return impl_->scsRead(addr - kScsBase, false);
  if (impl_->decodes(addr)) return impl_->regRead(addr, false);
  return 0;
}

// The slots that hold a peripheral: the model's own map (memory_map.cpp).
bool Chip::Impl::decodes(uint32_t addr) const { return peripheralAt(addr) != nullptr; }

uint32_t Chip::Impl::busRead(uint32_t addr, unsigned size) {
  if (size != 1 && size != 2 && size != 4) {
    fault(Fault::BUS, "bus fault: " + access("read", size, addr));
    return 0;
  }
  // The size is a power of two here, so size - 1 masks the low address bits: a word at an address
  // ending in 2 gives 2 & 3 = 2 and faults. Aligned accesses also cannot run past the end of a
  // memory, which lets the range checks below test the first byte alone.
  if (addr & (size - 1)) {
    fault(Fault::UNALIGNED, "unaligned " + access("read", size, addr));
    return 0;
  }
  if (addr < kFlashSize) return loadLe(c.flash_.data() + addr, size);
  if (addr - kFlashBase < kFlashSize) return loadLe(c.flash_.data() + (addr - kFlashBase), size);
  if (addr - kSramBase < kSramSize) return loadLe(c.sram_ + (addr - kSramBase), size);
  if (addr - kScsBase < 0x1000 && size == 4) return scsRead(addr - kScsBase, true);
  bool flashIf = addr - kFlashIfBase < 0x400;
  // The flash interface takes words only; narrower accesses to it fall through to the bus fault.
  if (decodes(addr) && (size == 4 || !flashIf)) {
    // The whole register is read with its side effects, even for one byte. A byte at offset 1 of
    // 0xAABBCCDD is then shifted down by 8 and gives 0xCC.
    uint32_t word = regRead(addr & ~3u, true);
    uint32_t shift = 8 * (addr & 3);
    // Words are returned before the mask is built, since shifting a 32-bit value by 32 is
    // undefined.
    return size == 4 ? word : (word >> shift) & ((1u << (8 * size)) - 1);
  }
  fault(Fault::BUS, "bus fault: " + access("read", size, addr));
  return 0;
}

void Chip::Impl::busWrite(uint32_t addr, uint32_t value, unsigned size) {
  if (size != 1 && size != 2 && size != 4) {
    fault(Fault::BUS, "bus fault: " + access("write", size, addr));
    return;
  }
  if (addr & (size - 1)) {
    fault(Fault::UNALIGNED, "unaligned " + access("write", size, addr));
    return;
  }
  if (size < 4) value &= (1u << (8 * size)) - 1;
  if (addr < kFlashSize) return flashMemWrite(addr, value, size);
  if (addr - kFlashBase < kFlashSize) return flashMemWrite(addr - kFlashBase, value, size);
  if (addr - kSramBase < kSramSize) return storeLe(c.sram_ + (addr - kSramBase), value, size);
  if (addr - kScsBase < 0x1000 && size == 4) {
    ++c.registerWrites_;
    return scsWrite(addr - kScsBase, value);
  }
  bool flashIf = addr - kFlashIfBase < 0x400;
  if (decodes(addr) && (size == 4 || !flashIf)) {
    ++c.registerWrites_;
    uint32_t reg = addr & ~3u;
    uint32_t word = value;
    if (size < 4) {
      if (onApb(addr)) {
        // A byte 0x5A becomes 0x5A5A5A5A, and a half-word 0x1234 becomes 0x12341234, whatever the
        // address within the register.
        word = size == 1 ? value * 0x01010101u : value * 0x00010001u;
      } else {
        uint32_t shift = 8 * (addr & 3);
        uint32_t lanes = ((1u << (8 * size)) - 1) << shift;
        // The other lanes keep the register's present value, read without side effects. Writing
        // 0x80 at offset 1 gives shift 8 and lanes 0xFF00, so only bits 8 to 15 change.
        word = (regRead(reg, false) & ~lanes) | (value << shift);
      }
    }
    return regWrite(reg, word);
  }
  fault(Fault::BUS, "bus fault: " + access("write", size, addr));
}

uint32_t Chip::Impl::regRead(uint32_t addr, bool effects) {
  uint32_t block = addr & ~0x3FFu;
  uint32_t off = addr & 0x3FFu;
  switch (block) {
    case kRccBase: return rccRead(off);
    case kFlashIfBase: return flashIfRead(off);
    case kGpioABase: return gpioRead(0, off);
    case kGpioBBase: return gpioRead(1, off);
    case kUsart2Base: return usartRead(off, effects);
    case kTim3Base: return timRead(off);
    case kAdcBase: return adcRead(off, effects);
    case kIwdgBase: return iwdgRead(off);
    default: {
      // Looked up with find(), so reading a register never written gives 0 without adding an
      // entry.
      auto it = plain.find(addr);
      return it == plain.end() ? 0 : it->second;
    }
  }
}

void Chip::Impl::regWrite(uint32_t addr, uint32_t value) {
  uint32_t block = addr & ~0x3FFu;
  uint32_t off = addr & 0x3FFu;
  switch (block) {
    case kRccBase: return rccWrite(off, value);
    case kFlashIfBase: return flashIfWrite(off, value);
    case kGpioABase: return gpioWrite(0, off, value);
    case kGpioBBase: return gpioWrite(1, off, value);
    case kUsart2Base: return usartWrite(off, value);
    case kTim3Base: return timWrite(off, value);
    case kAdcBase: return adcWrite(off, value);
    case kIwdgBase: return iwdgWrite(off, value);
    default: plain[addr] = value;
  }
}

uint64_t Chip::nextEvent() const {
  const Impl& m = *impl_;
  uint64_t t = m.st.zeroAt;
  t = std::min(t, m.us.txDoneAt);
  t = std::min(t, m.us.rxAt);
  t = std::min(t, m.rcc.pllReadyAt);
  t = std::min(t, m.adc.at);
  t = std::min(t, m.iwdg.expireAt);
  // Pin edges count as events only while someone listens, so runs without a recorder do not stop
  // at each one.
  if (onPinChange) t = std::min({t, m.timNextEdge(), m.txNextEdge(), m.rxNextEdge()});
  return t;
}

// Sources due at the same time are handled in this fixed order.
void Chip::Impl::processDue() {
  uint64_t now = c.now_;
  if (st.zeroAt <= now) stEvent();
  if (us.txDoneAt <= now || us.rxAt <= now) usartEvents();
  if (rcc.pllReadyAt <= now) rccEvent();
  if (adc.at <= now) adcEvent();
  if (iwdg.expireAt <= now) iwdgEvent();
  if (c.onPinChange) updatePins();
}

// Time stands at a reset until the CPU side has taken it.
void Chip::advance(uint64_t cycles) {
  uint64_t target = now_ + cycles;
  while (!resetPending_) {
    uint64_t t = nextEvent();
    // An event due exactly at the target is still handled in this call. From 100, advance(50) with
    // an event at 120 stops there, handles it, looks again for the next one, and ends at 150.
    if (t > target) break;
    // An event already overdue is handled at the present time; the clock never goes back.
    if (t > now_) now_ = t;
    impl_->processDue();
  }
  if (!resetPending_) now_ = target;
}

void Chip::idle(uint64_t minCycles) {
  uint64_t t = nextEvent();
  uint64_t step = minCycles;
  // With 16 cycles from 100, an event at 500 gives a step of 400, while one at 110 is passed on
  // the way to 116. With nothing scheduled the step stays at the minimum, so a waiting loop still
  // moves time on.
  if (t != kNever && t > now_ + minCycles) step = t - now_;
  advance(step);
}

}  // namespace model
