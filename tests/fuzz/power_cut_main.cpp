// The power-cut sweep of the harness as a test of its own.
#include <cstdio>

#include "tests/fuzz/harness.hpp"

int main() {
  int cuts = powerCutSweep();
  std::printf("power cuts: %d steps of one SAVE, each followed by a power-up, no violation\n", cuts);
  return 0;
}
