// The inner interpreter: running T-code from gfIP (compiler/inner.cpp).
#pragma once
#include <cstdint>

// Runs the program at gfIP until it ends, fails or is cancelled.
void executeTCode();
// Nests into the word referenced at gfIP and dispatches its first instruction.
void intoUserCode();
// A user reference at gfIP to entry k: a VARCON's value pushed (0), or a call
// to make (1); the tracer's step around it while single-stepping.
int checkVarcon(uint32_t k);
// The traced step of the instruction at gfIP.
void execNext();
