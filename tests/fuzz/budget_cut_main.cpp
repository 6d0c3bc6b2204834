// The budget-cut sweep of the harness as a test of its own.
#include <cstdio>

#include "tests/fuzz/harness.hpp"

int main() {
  int cuts = budgetCutSweep();
  std::printf("budget cuts: %d steps of one input, each followed by a fresh input, no violation\n", cuts);
  return 0;
}
