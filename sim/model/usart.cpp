// USART2, the console. A byte written to TDR (onTransmit) goes to the shift
// register at once if that is idle, else when the frame before it has left;
// there it takes its line time, 10 bit times of BRR cycles, during which the
// transmit line shows its frame bit by bit. TXE is set while TDR is free, so
// that a sender that keeps up sends frame after frame.
// Received bytes come from a stream at the terminal's line rate while the
// receiver is on, each shown bit by bit on PA15 as it comes; one that
// completes while RXNE is still set is lost (ORE).
#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3, kRxneie = 1u << 5;
constexpr uint32_t kTcie = 1u << 6, kTxeie = 1u << 7;
constexpr uint32_t kEie = 1u << 0, kOvrdis = 1u << 12;
constexpr uint32_t kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7;
constexpr uint32_t kTeack = 1u << 21, kReack = 1u << 22;
constexpr uint32_t kIcrMask = 0x00121B5F;  // the flags ICR clears
constexpr uint32_t kMinBrr = 16;
constexpr uint64_t kFrameBits = 10;  // start bit, 8 data bits, stop bit

// The line level during bit `bit` of the frame of `byte`: the start bit, the
// data bits from bit 0 on, then the stop bit and idle.
int frameBit(uint8_t byte, uint64_t bit) {
  if (bit == 0) return 0;
  return bit <= 8 ? (byte >> (bit - 1)) & 1 : 1;
}
}  // namespace

int Chip::Impl::txLevel() const {
  if ((us.cr1 & (kUe | kTe)) != (kUe | kTe)) return -1;
  if (us.txDoneAt == kNever || c.now_ < us.txStart) return 1;
  return frameBit(us.txByte, (c.now_ - us.txStart) / us.txBit);
}

// The terminal's transmit line into PA15: the frame of the byte on its way,
// in the byte time before it arrives; idle high otherwise.
int Chip::Impl::rxLevel() const {
  if (us.rxAt == kNever || us.stream.empty() || c.now_ + kRxByteCycles < us.rxAt) return 1;
  return frameBit(us.stream.front(), (c.now_ + kRxByteCycles - us.rxAt) * kFrameBits / kRxByteCycles);
}

uint64_t Chip::Impl::rxNextEdge() const {
  if (us.rxAt == kNever || us.stream.empty()) return kNever;
  uint64_t start = us.rxAt - kRxByteCycles;
  if (c.now_ < start) return start;
  uint64_t next = (c.now_ - start) * kFrameBits / kRxByteCycles + 1;
  return start + (next * kRxByteCycles + kFrameBits - 1) / kFrameBits;
}

uint64_t Chip::Impl::txNextEdge() const {
  if (us.txDoneAt == kNever || c.now_ < us.txStart) return kNever;
  uint64_t bit = (c.now_ - us.txStart) / us.txBit;
  return bit + 1 < kFrameBits ? us.txStart + (bit + 1) * us.txBit : kNever;
}

void Chip::Impl::resetUsart() {
  bool wasOn = receiverOn();
  std::deque<uint8_t> stream = std::move(us.stream);
  std::deque<std::string> held = std::move(us.held);
  us = Usart();
  us.stream = std::move(stream);
  us.held = std::move(held);
  receiverChanged(wasOn);
  updatePins();
}

bool Chip::Impl::usartLine() const {
  uint32_t isr = us.isr;
  return ((us.cr1 & kRxneie) && (isr & (kRxne | kOre))) || ((us.cr3 & kEie) && (isr & kOre)) ||
         ((us.cr1 & kTxeie) && (isr & kTxe)) || ((us.cr1 & kTcie) && (isr & kTc));
}

// The stream runs only while the receiver is on: it pauses when the
// receiver goes off and resumes one byte time after it comes on again.
void Chip::Impl::receiverChanged(bool wasOn) {
  bool on = receiverOn();
  if (on == wasOn) return;
  us.rxAt = (on && !us.stream.empty()) ? c.now_ + kRxByteCycles : kNever;
}

uint32_t Chip::Impl::usartRead(uint32_t off, bool effects) {
  switch (off) {
    case 0x00: return us.cr1;
    case 0x04: return us.cr2;
    case 0x08: return us.cr3;
    case 0x0C: return us.brr;
    case 0x10: return us.gtpr;
    case 0x14: return us.rtor;
    case 0x1C: {
      uint32_t isr = us.isr;
      if ((us.cr1 & (kUe | kTe)) == (kUe | kTe)) isr |= kTeack;
      if ((us.cr1 & (kUe | kRe)) == (kUe | kRe)) isr |= kReack;
      return isr;
    }
    case 0x24:
      if (effects) us.isr &= ~kRxne;
      return us.rdr;
    default: return 0;  // RQR, ICR and TDR are write-only here
  }
}

void Chip::Impl::usartWrite(uint32_t off, uint32_t v) {
  switch (off) {
    case 0x00: {
      bool wasOn = receiverOn();
      uint32_t old = us.cr1;
      us.cr1 = v & 0x1FFFFFFF;
      if ((old & kUe) && !(us.cr1 & kUe)) {
        us.isr = 0x000000C0;  // disabling the USART resets its status
        us.txDoneAt = kNever;
        us.tdrFull = false;
      }
      receiverChanged(wasOn);
      updatePins();
      return;
    }
    case 0x04: us.cr2 = v & 0xFFFFBF10; return;
    case 0x08: us.cr3 = v & 0x0000FFFF; return;
    case 0x0C:
      if (!(us.cr1 & kUe)) us.brr = v & 0xFFFF;  // writable only while disabled
      return;
    case 0x10: us.gtpr = v & 0xFFFF; return;
    case 0x14: us.rtor = v; return;
    case 0x18:
      if (v & (1u << 3)) us.isr &= ~kRxne;  // RXFRQ
      if (v & (1u << 4)) us.isr |= kTxe;    // TXFRQ
      return;
    case 0x20: us.isr &= ~(v & kIcrMask); return;
    case 0x28:
      // A write while TXE is clear finds TDR full: the byte is lost.
      if ((us.cr1 & (kUe | kTe)) != (kUe | kTe) || !(us.isr & kTxe)) return;
      us.isr &= ~kTc;
      if (c.onTransmit) c.onTransmit(static_cast<uint8_t>(v), c.now_);
      if (us.txDoneAt != kNever) {
        us.tdr = static_cast<uint8_t>(v);
        us.tdrFull = true;
        us.isr &= ~kTxe;
        return;
      }
      startFrame(static_cast<uint8_t>(v), c.now_);
      return;
    default: return;
  }
}

// The shift register takes `byte` and sends it from `at`.
void Chip::Impl::startFrame(uint8_t byte, uint64_t at) {
  us.txBit = us.brr < kMinBrr ? kMinBrr : us.brr;
  us.txStart = at;
  us.txByte = byte;
  us.txDoneAt = at + kFrameBits * us.txBit;
  updatePins();
}

void Chip::Impl::usartEvents() {
  uint64_t now = c.now_;
  if (us.txDoneAt <= now) {
    uint64_t done = us.txDoneAt;
    us.txDoneAt = kNever;
    if (us.tdrFull) {
      us.tdrFull = false;
      us.isr |= kTxe;
      startFrame(us.tdr, done);
    } else {
      us.isr |= kTc;
    }
  }
  if (us.rxAt <= now && !us.stream.empty()) {
    uint8_t byte = us.stream.front();
    us.stream.pop_front();
    if ((us.isr & kRxne) && !(us.cr3 & kOvrdis)) {
      us.isr |= kOre;
      ++c.overruns_;
    } else {
      us.rdr = byte;
      us.isr |= kRxne;
    }
    us.rxAt = us.stream.empty() ? kNever : us.rxAt + kRxByteCycles;
  } else if (us.rxAt <= now) {
    us.rxAt = kNever;
  }
}

void Chip::inputBytes(const std::string& bytes) {
  Usart& us = impl_->us;
  if (bytes.empty()) return;
  us.stream.insert(us.stream.end(), bytes.begin(), bytes.end());
  if (us.rxAt == kNever && impl_->receiverOn()) us.rxAt = now_ + kRxByteCycles;
  if (onPinChange) impl_->updatePins();  // a start bit may begin now
}

void Chip::inputChunk(const std::string& bytes) { impl_->us.held.push_back(bytes); }

void Chip::inputWait() {
  Usart& us = impl_->us;
  if (us.held.empty() || !us.stream.empty() || (us.isr & kRxne)) return;
  std::string chunk = std::move(us.held.front());
  us.held.pop_front();
  inputBytes(chunk);
}

bool Chip::inputExhausted() const {
  const Usart& us = impl_->us;
  return us.stream.empty() && us.held.empty() && !(us.isr & kRxne) && !impl_->iwdg.running;
}

}  // namespace model
