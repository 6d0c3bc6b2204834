// The serial console on USART2: blocking transmit and the interrupt-fed receive ring.
#include "board/serial.hpp"

#include "board/hal.hpp"
#include "board/led.hpp"
#include "board/regs.hpp"
#include "core/config.hpp"

volatile uint8_t gUSART_RXBUF[cfg::kRxRingSize];
volatile uint8_t* volatile gUSART_RXHEAD;  // set by initUsart2, see gfSpiMode (words/io)
volatile uint8_t* volatile gUSART_RXTAIL;
volatile uint8_t* const gUSART_RXBUFTOP = gUSART_RXBUF + cfg::kRxRingSize;
volatile uint32_t gRxDropped;

namespace {
// Transmit on PA2, receive on PA15, both alternate function 1 (USART2).
constexpr uint32_t kTxPin = 2;
constexpr uint32_t kRxPin = 15;
constexpr uint32_t kUsartAf = 1;
constexpr uint32_t kBaud = 115200;
constexpr uint32_t kBrr = reg::usartBrr(cfg::kCoreClock, kBaud);
static_assert(kBrr == 416, "115385 baud, the 115200 setting at 48 MHz");
}  // namespace

// The hook goes first (a Ctrl-B notice that came due goes out between two
// whole bytes of any output).
void sendTB(uint8_t byte) {
  beforeByteSent();
  while (!(mmio::read32(reg::USART2_ISR) & reg::USART_ISR_TXE)) hal::idlePass();
  mmio::write32(reg::USART2_TDR, byte);
  if (gLedBusy == led::BLINK_RX_TX) LED_Off();
}

void initUsart2() {
  mmio::set32(reg::RCC_AHBENR, reg::RCC_AHBENR_IOPAEN);
  mmio::set32(reg::RCC_APB1ENR, reg::RCC_APB1ENR_USART2EN);
  mmio::modify32(
      reg::GPIOA + reg::GPIO_MODER, reg::gpioFieldMask(kTxPin) | reg::gpioFieldMask(kRxPin),
      reg::gpioField(kTxPin, reg::GPIO_MODE_ALTERNATE) | reg::gpioField(kRxPin, reg::GPIO_MODE_ALTERNATE));
  mmio::write32(reg::GPIOA + reg::GPIO_AFRL, reg::gpioAf(kTxPin, kUsartAf));
  mmio::write32(reg::GPIOA + reg::GPIO_AFRH, reg::gpioAf(kRxPin, kUsartAf));
  gUSART_RXHEAD = gUSART_RXBUF;
  gUSART_RXTAIL = gUSART_RXBUF;
  mmio::write32(reg::USART2_BRR, kBrr);
  mmio::write32(reg::USART2_CR2, 0);
  mmio::write32(reg::USART2_CR3, 0);
  mmio::write32(reg::USART2_CR1,
                reg::USART_CR1_UE | reg::USART_CR1_RE | reg::USART_CR1_TE | reg::USART_CR1_RXNEIE);
  mmio::write32(reg::NVIC_ISER, 1u << reg::USART2_IRQ);
}

namespace {
// Ctrl-C and Ctrl-B are taken out of the stream; Ctrl-B's notice is left to the
// main thread, so the interrupt never waits for the transmitter. An overrun (a
// byte lost while the CPU could not take interrupts, e.g. during a flash erase)
// is cleared here: ORE keeps the interrupt line high and reading RDR does not
// clear it. A full ring (511 unread bytes) drops the new byte instead of
// overwriting unread ones.
inline void receiveByte() {
  uint32_t isr = mmio::read32(reg::USART2_ISR);
  if (isr & reg::USART_ISR_ORE) {
    mmio::write32(reg::USART2_ICR, reg::USART_ICR_ORECF);
    ++gRxDropped;
  }
  if (!(isr & reg::USART_ISR_RXNE)) return;
  uint8_t c = static_cast<uint8_t>(mmio::read32(reg::USART2_RDR));
  if (c == 0x03) return ctrlCReceived();
  if (c == 0x02) return ctrlBReceived();
  volatile uint8_t* head = gUSART_RXHEAD;
  volatile uint8_t* next = head + 1;
  if (next >= gUSART_RXBUFTOP) next = gUSART_RXBUF;
  if (next == gUSART_RXTAIL) {
    ++gRxDropped;
    return;
  }
  *head = c;
  gUSART_RXHEAD = next;
}
}  // namespace

extern "C" __attribute__((used)) void receiveInterrupt() {
  receiveByte();
  receiveDone();
}
