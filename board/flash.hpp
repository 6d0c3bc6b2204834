// Flash store programming (board/flash.cpp): the register sequences of the
// flash interface.
#pragma once
#include <cstdint>

namespace flash {
void waitReady();
void unlock();
void erasePage(uint32_t pageAddr);
void beginProgram();
void program16(uint32_t addr, uint16_t value);
void endProgram();  // clear PG
void finish();      // clear PG, lock, wait 10 ms
}  // namespace flash
