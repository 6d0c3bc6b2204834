// The Cortex-M0 system control space: SysTick, NVIC and SCB, and the choice
// of the exception the CPU takes next. SysTick is not stepped per cycle: its
// next expiry is an event, and CVR is computed from the clock when read.
#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr uint32_t kEnable = 1u << 0, kTickint = 1u << 1;
constexpr uint32_t kCpuid = 0x410CC200;
constexpr uint32_t kCalib = 6000;  // 1 ms at HCLK/8
constexpr uint32_t kPendStSet = 1u << 26, kPendStClr = 1u << 25;
constexpr uint32_t kPendSvSet = 1u << 28, kPendSvClr = 1u << 27, kNmiPendSet = 1u << 31;
constexpr int kExcNmi = 2;
}  // namespace

uint32_t Chip::Impl::stValue() const {
  if (!(st.csr & kEnable)) return st.frozen;
  uint64_t now = c.now_;
  // For one tick after reaching zero, until loadAt, the counter reads 0. It also stays 0 when RVR
  // is 0, as no expiry is scheduled.
  if (st.zeroAt == kNever || now < st.loadAt) return 0;
  uint64_t div = stDiv();
  // Rounds up, because a tick in progress has not yet been counted off. With div 8 and zeroAt 80,
  // cycles 72 to 79 read 1 and cycle 71 reads 2.
  return static_cast<uint32_t>((st.zeroAt - now + div - 1) / div);
}

// Counting on from `from`; from 0 the counter reloads RVR at the next tick.
void Chip::Impl::stStart(uint32_t from) {
  uint64_t now = c.now_;
  uint64_t div = stDiv();
  if (from == 0) {
    st.loadAt = now + div;
    // One tick loads RVR and RVR more count it down. With RVR 5, div 1 and now 100, loadAt is 101
    // and zeroAt 106.
    st.zeroAt = st.rvr ? now + (st.rvr + 1ull) * div : kNever;
  } else {
    st.loadAt = now;
    st.zeroAt = now + from * div;
  }
}

// The next expiry is counted from the old zeroAt, not from the current time, so the period stays
// RVR + 1 ticks without drift. COUNTFLAG is set even when TICKINT is off; only the exception
// depends on it.
void Chip::Impl::stEvent() {
  uint64_t div = stDiv();
  uint64_t zero = st.zeroAt;
  st.countFlag = true;
  if (st.csr & kTickint) st.pending = true;
  st.loadAt = zero + div;
  st.zeroAt = st.rvr ? zero + (st.rvr + 1ull) * div : kNever;
}

// The NVIC's pending latches plus the level-triggered lines of the model.
uint32_t Chip::Impl::pendingIrqs() const { return nvic.ispr | (usartLine() ? 1u << (kExcUsart2 - 16) : 0); }

// With effects false this is a pure look: COUNTFLAG survives and an unknown offset returns 0
// without a fault.
uint32_t Chip::Impl::scsRead(uint32_t off, bool effects) {
  if (off >= 0x400 && off < 0x420 && !(off & 3)) return nvic.ipr[(off - 0x400) / 4];
  switch (off) {
    case 0x010: {
      uint32_t v = st.csr | (st.countFlag ? 1u << 16 : 0);
      if (effects) st.countFlag = false;
      return v;
    }
    case 0x014: return st.rvr;
    case 0x018: return stValue();
    case 0x01C: return kCalib;
    case 0x100:
    case 0x180: return nvic.iser;
    case 0x200:
    case 0x280: {
      return pendingIrqs();
    }
    case 0xD00: return kCpuid;
    case 0xD04: {
      uint32_t v = 0;
      if (st.pending) v |= kPendStSet;
      if (nvic.pendSv) v |= kPendSvSet;
      if (nvic.nmi) v |= kNmiPendSet;
      if (pendingIrqs()) v |= 1u << 22;
      // VECTPENDING: what would be taken from thread mode.
      return v | (static_cast<uint32_t>(bestPending(256)) << 12);
    }
    case 0xD0C: return 0xFA050000;  // VECTKEYSTAT, little-endian
    case 0xD10: return nvic.scr;
    case 0xD14: return 0x00000208;  // UNALIGN_TRP, STKALIGN
    case 0xD1C: return nvic.shpr2;
    case 0xD20: return nvic.shpr3;
    case 0xD24:
    case 0xD2C:
    case 0xD30: return 0;  // debugger-only or absent on ARMv6-M
    default:
      if (effects) fault(Fault::BUS, "bus fault: read of 32 bits at " + hex32(kScsBase + off));
      return 0;
  }
}

void Chip::Impl::scsWrite(uint32_t off, uint32_t v) {
  if (off >= 0x400 && off < 0x420 && !(off & 3)) {
    nvic.ipr[(off - 0x400) / 4] = v & 0xC0C0C0C0;  // two priority bits per interrupt
    return;
  }
  switch (off) {
    case 0x010: {
      uint32_t current = stValue();
      bool wasOn = st.csr & kEnable;
      uint64_t oldDiv = stDiv();
      st.csr = v & 7;
      bool on = st.csr & kEnable;
      if (!on) {
        if (wasOn) st.frozen = current;
        st.zeroAt = kNever;
      } else if (!wasOn) {
        stStart(st.frozen);
      } else if (stDiv() != oldDiv) {
        stStart(current);
      }
      return;
    }
    case 0x014:
      st.rvr = v & 0x00FFFFFF;
      if (!(st.csr & kEnable)) return;
      if (st.zeroAt == kNever) {
        stStart(0);
      } else if (c.now_ < st.loadAt) {
        st.zeroAt = st.rvr ? st.loadAt + st.rvr * stDiv() : kNever;
      }
      return;
    case 0x018:
      st.countFlag = false;
      if (st.csr & kEnable) {
        stStart(0);
      } else {
        st.frozen = 0;
      }
      return;
    case 0x100: nvic.iser |= v; return;
    case 0x180: nvic.iser &= ~v; return;
    case 0x200: nvic.ispr |= v; return;
    case 0x280: nvic.ispr &= ~v; return;
    case 0xD04:
      if (v & kPendStSet) st.pending = true;
      if (v & kPendStClr) st.pending = false;
      if (v & kPendSvSet) nvic.pendSv = true;
      if (v & kPendSvClr) nvic.pendSv = false;
      if (v & kNmiPendSet) nvic.nmi = true;
      return;
    case 0xD10: nvic.scr = v & 0x16; return;
    case 0xD1C: nvic.shpr2 = v & 0xC0000000; return;
    case 0xD20: nvic.shpr3 = v & 0xC0C00000; return;
    case 0xD00:
    case 0xD0C:  // a reset request is not modelled
    case 0xD14:
    case 0xD24:
    case 0xD2C:
    case 0xD30:
    case 0x01C: return;
    default: fault(Fault::BUS, "bus fault: write of 32 bits at " + hex32(kScsBase + off));
  }
}

// A lower number is more urgent. The fixed exceptions are negative, so they beat every
// configurable one, which can only be 0, 64, 128 or 192.
int Chip::priorityOf(int exception) const {
  const Nvic& n = impl_->nvic;
  switch (exception) {
    case 1: return -3;
    case 2: return -2;
    case 3: return -1;
    case 11: return static_cast<int>((n.shpr2 >> 24) & 0xC0);
    case 14: return static_cast<int>((n.shpr3 >> 16) & 0xC0);
    case 15: return static_cast<int>((n.shpr3 >> 24) & 0xC0);
    default:
      if (exception < 16 || exception >= 48) return 0;
      int irq = exception - 16;
      // Four interrupts share each register: exception 21 is interrupt 5, found in ipr[1], bits
      // 15..8.
      return static_cast<int>((n.ipr[irq / 4] >> (8 * (irq % 4))) & 0xC0);
  }
}

// Candidates in exception-number order with a strict comparison, so on equal
// priority the lower number wins.
int Chip::Impl::bestPending(int activePriority) const {
  // Starting from the active priority means only something strictly more urgent can win; 0 is
  // returned when nothing does.
  int best = 0, bestPri = activePriority;
  auto consider = [&](int e, bool pending) {
    if (!pending) return;
    int pri = c.priorityOf(e);
    if (pri < bestPri) best = e, bestPri = pri;
  };
  consider(kExcNmi, nvic.nmi);
  consider(kExcPendSv, nvic.pendSv);
  consider(kExcSysTick, st.pending);
  // A disabled interrupt stays pending but is not a candidate until it is enabled.
  uint32_t irqs = pendingIrqs() & nvic.iser;
  for (int irq = 0; irqs; ++irq, irqs >>= 1) consider(16 + irq, irqs & 1);
  return best;
}

int Chip::pendingException(int activePriority) const { return impl_->bestPending(activePriority); }

// Picks the same exception as pendingException, but also clears its pending latch. A
// level-triggered line that is still active makes its interrupt pending again at once.
int Chip::takeException(int activePriority) {
  Impl& m = *impl_;
  int best = m.bestPending(activePriority);
  if (best == kExcNmi) m.nvic.nmi = false;
  if (best == kExcPendSv) m.nvic.pendSv = false;
  if (best == kExcSysTick) m.st.pending = false;
  if (best >= 16) m.nvic.ispr &= ~(1u << (best - 16));
  return best;
}

}  // namespace model
