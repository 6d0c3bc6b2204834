// Dictionary maintenance (temporary stand-ins until written).
#include "core/forth.hpp"
#include "board/board.hpp"
void op_FORGET() {}
void op_REPLACE() {}
void op_RESTORE() {}
void emptyForth() {
  gProject = 0; gfAuto = 0; gfBackProcess = 0;
  gfSpiMode = 0; gfSpiBits = 8; gfSpiClock = 50; gfFreq = 0; gfPWM1 = -1; gfPWM2 = -1; gfStepSpeed = 0;
  const char* names[5] = {"V1", "V2", "V3", "V4", "NSTP"};
  for (int i = 0; i < 5; ++i) {
    gfUserHeader[i] = UserHeader{};
    for (int k = 0; names[i][k]; ++k) gfUserHeader[i].name[k] = names[i][k];
    gfUserHeader[i].codeAddr = i == 4 ? -1 : 0;
    gfUserHeader[i].attribute = kind::VARCON;
  }
  gfNextNameCompi = 5;
  gfUserHeader[5].name[0] = 0;
  gfCodeIndex = 0;
  for (uint32_t i = 0; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  abortState();
}
