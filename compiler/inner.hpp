// The inner interpreter: running T-code from gfIP (compiler/inner.cpp).
#pragma once
#include <cstdint>

// Runs kernel op `op` once: the prompt, the Back-Ctrl line, the tracer and the
// fetch loop's careful path run ops only through it.
extern "C" void runKernelOp(uint32_t op);
// Once at start-up, before any op runs: what the fetch loop keeps for the whole
// program (on the chip its dispatch table and the code area's bounds in r10
// and r11, board/chip/fetch_loop.S; nothing in the C++ reference).
extern "C" void prepareFetchLoop();
// Runs the program at gfIP until it ends, fails or is cancelled.
void executeTCode();
// Nests into the word referenced at gfIP and dispatches its first instruction.
void intoUserCode();
// A user reference at gfIP to entry k: a VARCON's value pushed (0), or a call
// to make (1); the tracer's step around it while single-stepping.
int checkVarcon(uint32_t k);
// The traced step of the instruction at gfIP.
void execNext();
