// The single-step tracer's lines around a traced instruction (debug/tracer.cpp).
#pragma once
#include <cstdint>

// Before the instruction at gfIP (k: 0 for a kernel op, user entry k - 1 for
// a reference): its line, then the wait for the step key.
void showPreStep(uint32_t k);
// After it: the stack.
void showPostStep();
