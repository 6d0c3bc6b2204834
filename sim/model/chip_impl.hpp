// The private state of the chip model, shared by the peripheral files of
// sim/model. Each peripheral keeps its registers and the time of its next
// event; Chip::advance() visits them in a fixed order, so runs are repeatable.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "sim/model/chip.hpp"

namespace model {

constexpr uint64_t kNever = UINT64_MAX;

std::string hex32(uint32_t v);  // "0x0800641A"

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kPageSize = 1024;
constexpr uint32_t kStoreFirstPage = 25;
constexpr uint32_t kStoreOffset = kStoreFirstPage * kPageSize;  // 0x6400
constexpr uint32_t kStoreSize = kFlashSize - kStoreOffset;      // 7168
constexpr uint32_t kSramBase = 0x20000000u;
constexpr uint32_t kSramSize = 6144;

constexpr uint32_t kPeriphBase = 0x40000000u;
constexpr uint32_t kTim3Base = 0x40000400u;
constexpr uint32_t kUsart2Base = 0x40004400u;
constexpr uint32_t kAdcBase = 0x40012400u;
constexpr uint32_t kRccBase = 0x40021000u;
constexpr uint32_t kFlashIfBase = 0x40022000u;
constexpr uint32_t kGpioABase = 0x48000000u;
constexpr uint32_t kGpioBBase = 0x48000400u;
constexpr uint32_t kScsBase = 0xE000E000u;
constexpr uint32_t kIwdgBase = 0x40003000u;

// Flash timing (the CPU is stalled for as long as the interface is busy).
constexpr uint64_t kEraseCycles = msToCycles(20);
constexpr uint64_t kProgramCycles = usToCycles(50);
constexpr uint64_t kPllLockCycles = 200;

struct Rcc {
  uint32_t cr = 0x00000083;  // HSION, HSIRDY, HSITRIM 16
  uint32_t cfgr = 0;         // SWS kept here; PLLXTPRE lives in cfgr2 bit 0
  uint32_t cir = 0;
  uint32_t apb2rstr = 0;
  uint32_t apb1rstr = 0;
  uint32_t ahbenr = 0x00000014;
  uint32_t apb2enr = 0;
  uint32_t apb1enr = 0;
  uint32_t bdcr = 0x00000018;
  uint32_t csr = 0x0C000000;  // PORRSTF, PINRSTF: a power-on reset
  uint32_t ahbrstr = 0;
  uint32_t cfgr2 = 0;
  uint32_t cfgr3 = 0;
  uint32_t cr2 = 0x00000080;
  uint64_t pllReadyAt = kNever;
  bool clockReached = false;  // the clock tree has been at the model's 48 MHz
};

// The independent watchdog, on the LSI: its counter is `loaded` at `loadAt`
// and goes down by one every prescaler period; it resets the chip at
// `expireAt`, when it would go below 0.
struct Iwdg {
  uint32_t pr = 0, rlr = 0xFFF, winr = 0xFFF;
  bool running = false;
  bool unlocked = false;  // 0x5555 written: PR, RLR and WINR take writes
  uint32_t loaded = 0;
  uint64_t loadAt = 0;
  uint64_t expireAt = kNever;
  // A new PR, RLR or WINR value takes a few LSI periods to reach the
  // watchdog's domain (PVU, RVU, WVU in SR), and no other is taken meanwhile.
  uint64_t busyUntil[3] = {0, 0, 0};
};

struct FlashIf {
  uint32_t acr = 0;
  uint32_t sr = 0;
  uint32_t cr = 0x00000080;  // LOCK
  uint32_t ar = 0;
  int keyStep = 0;         // 1 once KEY1 has been written
  bool keyFailed = false;  // a wrong sequence locks until reset
};

struct Gpio {
  uint32_t moder = 0, otyper = 0, ospeedr = 0, pupdr = 0, odr = 0, lckr = 0;
  uint32_t afr[2] = {0, 0};
};

struct Usart {
  uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, gtpr = 0, rtor = 0;
  uint32_t isr = 0x000000C0;  // TXE, TC
  uint32_t rdr = 0;
  uint64_t txDoneAt = kNever;
  // The frame in the shift register, on the transmit line: start bit, 8 data
  // bits LSB first, stop bit, each `txBit` cycles long from `txStart`, while
  // `txStart` < txDoneAt.
  uint64_t txStart = 0;
  uint64_t txBit = 0;
  uint8_t txByte = 0;
  // TDR holds the next byte while the shift register sends (TXE clear).
  bool tdrFull = false;
  uint8_t tdr = 0;
  uint64_t rxAt = kNever;        // arrival of stream.front()
  std::deque<uint8_t> stream;    // bytes on their way at the line rate
  std::deque<std::string> held;  // paced chunks not yet released
};

// The counter is 0 from a zero crossing until loadAt, then counts down from
// the value loaded there and reaches 0 again at zeroAt (the expiry).
struct SysTick {
  uint32_t csr = 0;  // ENABLE, TICKINT, CLKSOURCE
  uint32_t rvr = 0;
  bool countFlag = false;
  bool pending = false;
  uint32_t frozen = 0;  // the counter while disabled
  uint64_t loadAt = 0;
  uint64_t zeroAt = kNever;
};

struct Nvic {
  uint32_t iser = 0;
  uint32_t ispr = 0;  // pending latches; level lines are added on top
  uint32_t ipr[8] = {};
  uint32_t shpr2 = 0, shpr3 = 0, scr = 0;
  bool pendSv = false;
  bool nmi = false;
};

struct Tim3 {
  uint32_t cr1 = 0, cr2 = 0, smcr = 0, dier = 0, sr = 0, ccmr1 = 0, ccmr2 = 0, ccer = 0;
  uint32_t psc = 0, arr = 0, dcr = 0;
  uint32_t pscActive = 0;  // PSC is preloaded: a new value counts from the next update event
  uint32_t ccr[4] = {0, 0, 0, 0};
  uint32_t cnt0 = 0;   // counter value at `start`
  uint64_t start = 0;  // while counting: time the counter held cnt0
};

// Where the counter counts from at some time: the value it held at `start`
// and the cycles per count.
struct TimBase {
  uint64_t start;
  uint32_t cnt0;
  uint64_t pace;
};

struct Adc {
  enum Action { NONE, READY, CONVERT, CALIBRATE };
  uint32_t isr = 0, ier = 0, cr = 0, cfgr1 = 0, cfgr2 = 0, smpr = 0, tr = 0x0FFF0000;
  uint32_t chselr = 0, dr = 0, ccr = 0;
  Action action = NONE;
  uint64_t at = kNever;
  bool ready = false;  // enabled and stable (ADRDY is only the flag that says so)
  int channel = -1;    // the channel being converted
};

struct Chip::Impl {
  explicit Impl(Chip& chip) : c(chip) {}
  ~Impl();
  Chip& c;

  Rcc rcc;
  FlashIf fl;
  Gpio gpio[2];
  Usart us;
  SysTick st;
  Nvic nvic;
  Tim3 tim;
  Adc adc;
  Iwdg iwdg;
  uint16_t adcValue[19] = {};
  int8_t held[kPins];                            // -1 = not held
  int8_t level[kPins];                           // last reported levels
  uint32_t node[kPins];                          // the pins joined with each pin, itself included (bit mask)
  std::unordered_map<uint32_t, uint32_t> plain;  // blocks kept as storage
  int storeFd = -1;
  std::string storePath;
  bool storeErrorShown = false;

  // chip.cpp: bus
  uint32_t busRead(uint32_t addr, unsigned size);
  void busWrite(uint32_t addr, uint32_t value, unsigned size);
  uint32_t regRead(uint32_t addr, bool effects);
  void regWrite(uint32_t addr, uint32_t value);
  bool decodes(uint32_t addr) const;
  void fault(Fault f, const std::string& text) { c.reportFault(f, text); }
  void processDue();
  void systemReset(uint32_t flag);  // every peripheral to its reset value; flag: RCC_CSR's

  // rcc.cpp
  uint32_t rccRead(uint32_t off) const;
  void rccWrite(uint32_t off, uint32_t v);
  void rccEvent();
  void switchClock();
  bool adcClocked() const { return (rcc.apb2enr & (1u << 9)) && !(rcc.apb2rstr & (1u << 9)); }
  void checkClock();

  // iwdg.cpp
  uint32_t iwdgRead(uint32_t off) const;
  void iwdgWrite(uint32_t off, uint32_t v);
  void iwdgEvent();

  // flash.cpp
  uint32_t flashIfRead(uint32_t off) const;
  void flashIfWrite(uint32_t off, uint32_t v);
  void flashMemWrite(uint32_t off, uint32_t v, unsigned size);
  bool powerStep();
  void writeThrough(uint32_t off, uint32_t len);

  // gpio.cpp
  uint32_t gpioRead(int port, uint32_t off) const;
  void gpioWrite(int port, uint32_t off, uint32_t v);
  void resetGpio(int port);
  bool gpioClocked(int port) const;
  int driveOf(int pin) const;  // what the chip drives on the pin, or -1
  int pullOf(int pin) const;
  int levelOf(int pin) const;  // the level of the pin's node (Chip::pinLevel)
  // What drives the pin's node (levelOf without the pulls, which it gives in
  // `pull`): 0 or 1, kClash, or -1 when nothing does.
  int nodeDrive(int pin, int* pull) const;
  void join(int a, int b);
  void joinBoardBridges();
  void updatePins();

  // usart.cpp
  uint32_t usartRead(uint32_t off, bool effects);
  void usartWrite(uint32_t off, uint32_t v);
  bool receiverOn() const { return (us.cr1 & 0x5) == 0x5; }
  bool usartLine() const;
  int txLevel() const;  // the transmit line: the frame's bit, else idle high (-1 while off)
  uint64_t txNextEdge() const;
  int rxLevel() const;  // the terminal's line into PA15: the frame's bit, else idle high
  uint64_t rxNextEdge() const;
  void usartEvents();
  void startFrame(uint8_t byte, uint64_t at);
  void receiverChanged(bool wasOn);
  void resetUsart();

  // systick_nvic.cpp
  uint32_t scsRead(uint32_t off, bool effects);
  void scsWrite(uint32_t off, uint32_t v);
  uint64_t stDiv() const { return (st.csr & 4) ? 1 : 8; }
  uint32_t stValue() const;
  void stStart(uint32_t from);
  void stEvent();
  uint32_t pendingIrqs() const;
  int bestPending(int activePriority) const;

  // tim3_adc.cpp
  uint32_t timRead(uint32_t off) const;
  void timWrite(uint32_t off, uint32_t v);
  bool timClocked() const;
  bool timCounting() const;
  TimBase timBase(uint64_t t) const;
  void timSettle();  // the base of now, before a change of the counter's pace or range
  uint32_t timCount(uint64_t t) const;
  int timOutput(int channel) const;  // -1 when the channel does not drive its pin
  uint64_t timNextEdge() const;
  void resetTim();
  uint32_t adcRead(uint32_t off, bool effects);
  void adcWrite(uint32_t off, uint32_t v);
  void adcEvent();
  uint16_t adcInput(int channel) const;  // what the channel's pin carries, 12 bits
  void adcStartConversion(int after);
  uint64_t adcConversionCycles() const;
};

}  // namespace model
