// Flash interface sequences for the project store: unlock, page erase,
// half-word programming and lock. Error flags are not examined and nothing is
// read back; the caller programs only erased locations.
#include "board/flash.hpp"

#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/tick.hpp"

namespace flash {

namespace {
constexpr uint32_t kSettleMs = 10;

// EOP is cleared by writing the status register back with it set.
void clearEop() {
  uint32_t sr = mmio::read32(reg::FLASH_SR);
  if (sr & reg::FLASH_SR_EOP) mmio::write32(reg::FLASH_SR, sr);
}
}  // namespace

void waitReady() {
  while (mmio::read32(reg::FLASH_SR) & reg::FLASH_SR_BSY) hal::idlePass();
}

void unlock() {
  if (!(mmio::read32(reg::FLASH_CR) & reg::FLASH_CR_LOCK)) return;
  mmio::write32(reg::FLASH_KEYR, reg::FLASH_KEY1);
  mmio::write32(reg::FLASH_KEYR, reg::FLASH_KEY2);
}

void erasePage(uint32_t pageAddr) {
  mmio::set32(reg::FLASH_CR, reg::FLASH_CR_PER);
  mmio::write32(reg::FLASH_AR, pageAddr);
  mmio::set32(reg::FLASH_CR, reg::FLASH_CR_STRT);
  waitReady();
  clearEop();
  mmio::clear32(reg::FLASH_CR, reg::FLASH_CR_PER);
}

void beginProgram() { mmio::set32(reg::FLASH_CR, reg::FLASH_CR_PG); }

void program16(uint32_t addr, uint16_t value) {
  mmio::write16(addr, value);
  waitReady();
  clearEop();
}

void endProgram() { mmio::clear32(reg::FLASH_CR, reg::FLASH_CR_PG); }

void finish() {
  endProgram();
  mmio::set32(reg::FLASH_CR, reg::FLASH_CR_LOCK);
  msDelay(kSettleMs);
}

}  // namespace flash
