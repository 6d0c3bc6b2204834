// The outer interpreter: the main loop, the token scanner, number reading, the
// two lookups, running or compiling a token and ABORT (core/outer.cpp).
#pragma once
#include <cstdint>

#include "core/config.hpp"

// The token buffer, at its fixed low-RAM address (the fixed map:
// board/chip/fixed_ram.cpp on the chip, sim/host/sram_host.cpp on the host).
extern char gfTokenstr[cfg::kTokenBuf];

void quit();
void eval();
void scanNext();
int interpretNumber();
int string2Int(const char* text, uint32_t base);
int checkDigit(char c, uint32_t base);
int findUserToken();
// Whether gfTokenstr, folded to upper case, equals the name of user entry k.
bool tokenNames(uint32_t k);
// Takes the next name from the line (the scanner from gfTibPos on) and moves
// gfTokenStart behind it, so that the error column and eval go on there.
// Returns the column at which the name began.
uint32_t takeNextName();
// The user entry named next on the line, newest first, or kNoEntry: among every
// named entry (ANY, which sees a definition still open) or among the finished
// ones (FINISHED). Leaves gfTokenStart behind the name; `nameColumn`, when
// given, receives the column at which the name began.
enum class NameScope { ANY, FINISHED };
constexpr uint32_t kNoEntry = cfg::kUserEntries;
uint32_t lookupNextName(NameScope scope = NameScope::ANY, uint32_t* nameColumn = nullptr);
int findKernelToken();
void interpretKernelToken();
uint32_t interpretUserToken();
void initTop();
// ABORT, LOAD, : and FORGET, which end or replace what a running program
// stands on, can only be reached by a program that jumped into data (they are
// immediate and never compiled). There they stop it with "_out of Context"
// instead of acting: true, and the caller returns.
bool refusedWhileRunning();
void abortState();  // ABORT without dropping an open definition's record
void mainLoop();    // the main loop, never returns

void op_ABORT();  // also the start-up's first reset of the interpreter
