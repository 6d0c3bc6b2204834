// The fuzz harness shared by the libFuzzer target and the corpus replay.
#pragma once
#include <cstddef>
#include <cstdint>

// Types `data` at the console of the running firmware and checks the state it
// is left in; traps on a violation. Returns 0.
int fuzzOneInput(const uint8_t* data, size_t size);
