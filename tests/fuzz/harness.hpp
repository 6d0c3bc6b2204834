// The fuzz harness shared by the libFuzzer target and the corpus replay.
#pragma once
#include <cstddef>
#include <cstdint>

// Types `data` at the console of the running firmware and checks the state it
// is left in; traps on a violation. Returns 0.
int fuzzOneInput(const uint8_t* data, size_t size);

// Cuts the power at every erase and program step of one SAVE into slot 1 over
// a store that holds older projects: each time the store must hold what the
// SAVE had written up to there and, everywhere else, what it held before; the
// next power-up must reach the prompt with consistent tables, and each word it
// brings back must be the saved word with exactly its own code (in slot 1
// before, an older project of the same shape). Traps on a violation; returns
// the number of cuts made.
int powerCutSweep();

// Cuts the run of a short input off at every step it takes (the budget of
// steps ends there): each time the console must take the rest of the input,
// and the next input must answer exactly as after a fresh start. Traps on a
// violation; returns the number of cuts made.
int budgetCutSweep();
