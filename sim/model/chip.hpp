// The STM32F042 as the firmware sees it: SRAM, flash with its programming
// interface, RCC, GPIOA/B, USART2, TIM3, ADC, SysTick, NVIC and SCB, on a
// deterministic cycle clock at 48 MHz with a queue of events. Shared by
// `vantix` (firmware sources run natively) and `vantix-emu` (the image on an
// emulated Cortex-M0); neither keeps a peripheral of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace model {

constexpr uint64_t kCoreHz = 48000000;
// Virtual time is counted in cycles of the core clock.
constexpr uint64_t cyclesToNs(uint64_t cycles) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(cycles) * 1000000000u / kCoreHz);
}
constexpr uint64_t usToCycles(uint64_t us) { return us * (kCoreHz / 1000000); }
constexpr uint64_t msToCycles(uint64_t ms) { return ms * (kCoreHz / 1000); }
// One console byte at 115200 baud, 10 bit times, as it arrives from the terminal.
constexpr uint64_t kRxByteCycles = (kCoreHz * 10 + 115200 / 2) / 115200;  // 4167

// Exception numbers the model raises.
constexpr int kExcPendSv = 14;
constexpr int kExcSysTick = 15;
constexpr int kExcUsart2 = 16 + 28;

// The peripheral that decodes `addr` in the bus and GPIO windows, by the
// reference manual's memory map (1 KB slots), or nullptr where an access is a
// bus error.
const char* peripheralAt(uint32_t addr);

// Pin numbering of the model: 0..15 PA0..PA15, 16..23 PB0..PB7.
constexpr int kPins = 24;
// Parses "PA9", "pb3" into 0..23; -1 when it is not such a pin.
int parsePin(const std::string& name);
std::string pinName(int pin);

enum class Fault {
  NONE,
  BUS,          // access to an address the chip would fault on
  UNALIGNED,    // half-word or word access at an odd address
  FLASH_WRITE,  // write to flash outside the programming sequence
  FLASH_RANGE,  // erase or program outside the store pages 25..31
  FLASH_KEY,    // wrong unlock sequence
  IRQ_STORM,    // an interrupt line that never goes low (reported by the CPU side)
  CLOCK,        // the clock tree leaves the 48 MHz the model runs at
};

class Chip {
 public:
  Chip();
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // ---- Memory
  // The 6 KB SRAM image at 0x20000000. The host build points it at the buffer
  // that holds the firmware's fixed tables; the emulator maps it for the CPU.
  uint8_t* sram() { return sram_; }
  void attachSram(uint8_t* buffer);  // 6144 bytes, zeroed by the caller
  // 32 KB of flash at 0x08000000 (pages 0..24 program, 25..31 store).
  uint8_t* flash() { return flash_.data(); }
  void loadProgram(const uint8_t* image, size_t size);  // pages 0..24
  // Store pages 25..31 backed by a file: created erased (7168 x 0xFF) when
  // missing, used as it is when it has that size, an error otherwise. Every
  // erase and program is written through. Returns false with `error` set.
  bool attachStoreFile(const std::string& path, std::string* error);
  // Fault tests: after `n` more half-word programs or page erases the power is
  // cut: the operation does not happen, `powerCut()` becomes true and
  // `onPowerCut` is called. Setting a new count brings the power back; a
  // negative one never cuts it.
  void cutPowerAfter(long n) {
    powerCutAfter_ = n;
    powerCut_ = false;
  }
  bool powerCut() const { return powerCut_; }
  std::function<void()> onPowerCut;

  // ---- Bus. Sizes 1, 2, 4. Covers SRAM, flash (read; program through the
  // interface), peripherals 0x40000000.., GPIO 0x48000000.. and the system
  // control space 0xE000E000... Every access costs `kAccessCycles`, but a read
  // of the flash costs its wait state, `kFlashReadCycles` (one wait state, as
  // the firmware sets FLASH_ACR, and no more: the CPU side has charged the
  // load itself).
  uint32_t read(uint32_t addr, unsigned size);
  void write(uint32_t addr, uint32_t value, unsigned size);
  static constexpr uint64_t kAccessCycles = 2;
  static constexpr uint64_t kFlashReadCycles = 1;
  // The first fault since power-up (an access the chip would fault on, a
  // refused flash operation); the CPU side ends the run with this message.
  Fault fault() const { return fault_; }
  const std::string& faultText() const { return faultText_; }
  void reportFault(Fault f, const std::string& text);

  // ---- Time
  uint64_t now() const { return now_; }
  // Moves the clock forward, handling every event on the way (SysTick expiry,
  // console byte arrival, transmitter free).
  void advance(uint64_t cycles);
  // Time of the next event, or UINT64_MAX when nothing is scheduled.
  uint64_t nextEvent() const;
  // A waiting loop made a pass: jump to the next event (or by `minCycles`).
  void idle(uint64_t minCycles = 16);

  // ---- Reset. The independent watchdog resets the chip when it runs out:
  // every peripheral goes to its reset value (RCC_CSR keeps its reset flags and
  // adds IWDGRSTF); the flash, the store and the SRAM stay as they are, and so
  // do the clock, the pins held from outside and the terminal's input on its
  // way. The clock stops at the reset: the CPU side takes it (true once) and
  // starts the firmware again from its reset vector.
  bool takeReset();

  // ---- Interrupts. The CPU side asks before each point where the chip would
  // take an exception. Returns the exception number of the highest-priority
  // pending and enabled exception whose priority is higher than
  // `activePriority` (256 for thread mode), or 0. Taking it clears SysTick's
  // pending bit; USART2 is level-triggered (RXNEIE and (RXNE or ORE), NVIC
  // enable bit 28).
  int takeException(int activePriority);
  // The exception takeException would take, left pending (what wakes a WFI).
  int pendingException(int activePriority) const;
  int priorityOf(int exception) const;  // 0x00..0xC0

  // ---- Console (USART2). Bytes arrive only while UE and RE are set.
  // Unpaced input: appended to the stream, one byte every kRxByteCycles from
  // when the receiver is enabled (or from now), read or not.
  void inputBytes(const std::string& bytes);
  // Paced input: a chunk is held until the firmware waits for input with an
  // empty ring (`inputWait`), then streams at the line rate.
  void inputChunk(const std::string& bytes);
  // Called by the CPU side where the firmware sleeps for console input.
  void inputWait();
  // True when no more input will come: nothing scheduled, nothing held,
  // nothing in the receiver; and no reset is coming (the watchdog runs), which
  // would start the firmware again. With `inputWait` this ends a batch run.
  bool inputExhausted() const;
  // Every byte the firmware transmits, when it is written to TDR (byte, cycle
  // time); the line shows it from when it reaches the shift register.
  std::function<void(uint8_t, uint64_t)> onTransmit;
  uint32_t overruns() const { return overruns_; }

  // ---- Pins
  // Holds a pin at a level from power-up, as an outside driver would (a
  // negative level lets it go again). An output of the chip overrides it.
  void holdPin(int pin, int level);
  // What channel 0..18 reads (12 bits) while nothing drives its pin.
  void setAdc(int channel, uint16_t value);
  // Joins two pins into one node, as a wire between them on the board does
  // (the board itself joins PA6 with PB6 and PA5 with PB7 by its solder
  // bridges SB16 and SB18). Whatever drives one pin drives the other.
  void wire(int a, int b);
  // The level on the pin now: what drives its node (an output of the chip,
  // then a held pin), else a pull resistor on the node: 1 or 0; kFloating
  // when nothing drives or pulls it (IDR then reads 0), kClash when two
  // outputs of the node drive different levels.
  static constexpr int kFloating = -1;
  static constexpr int kClash = 2;
  int pinLevel(int pin) const;
  // Every change of a pin level (GPIO output, PWM, the console's transmit
  // line bit by bit, pulls), for VCD recording. PWM and transmit edges are
  // scheduled as events only while this is set.
  std::function<void(uint64_t, int, int)> onPinChange;

  // State for tests.
  uint32_t peek(uint32_t addr) const;  // register value without side effects or time
  uint64_t registerWrites() const { return registerWrites_; }
  // Every write to a peripheral or core register (address, value), in order.
  std::function<void(uint32_t, uint32_t)> onRegisterWrite;

 private:
  // Peripheral state; defined in sim/model/chip_impl.hpp.
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint8_t ownSram_[6144];
  uint8_t* sram_;
  std::vector<uint8_t> flash_;
  uint64_t now_ = 0;
  Fault fault_ = Fault::NONE;
  std::string faultText_;
  long powerCutAfter_ = -1;
  bool powerCut_ = false;
  uint32_t overruns_ = 0;
  uint64_t registerWrites_ = 0;
  bool resetPending_ = false;
};

}  // namespace model
