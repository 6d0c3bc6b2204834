// The interpreter's stacks and text buffers, the code area, the dictionary and
// the ARRAY store at their fixed SRAM addresses: the linker script places each
// section, and the image check tests the addresses. They are cleared at reset
// with the rest of RAM.
#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

// Each is declared by the header of the room that owns it: the stacks by
// core/stack.hpp, the input buffer by core/console.hpp, the token buffer by
// core/outer.hpp, the code area, the dictionary and the ARRAY store by
// compiler/dictionary.hpp.
__attribute__((section(".lowram.dstack"))) int32_t gfDataStack[cfg::kStackCells];
__attribute__((section(".lowram.rstack"))) uint32_t gfReturnStack[cfg::kReturnCells];
__attribute__((section(".lowram.tib"))) char gfTib[cfg::kTibSize];
__attribute__((section(".lowram.token"))) char gfTokenstr[cfg::kTokenBuf];
__attribute__((section(".fixed.tcode"))) uint8_t gfTCode[cfg::kCodeSize];
__attribute__((section(".fixed.dict"))) UserHeader gfUserHeader[cfg::kUserEntries];
__attribute__((section(".fixed.array"))) int32_t array[cfg::kArrayCells];

static_assert(cfg::kCodeSize == 0x7F4 - 0x1F4, "the dictionary follows the code area");
static_assert(sizeof(gfUserHeader) == 0xDE4 - 0x7F4, "the ARRAY store follows the dictionary");

// The fields of the interpreter state that vantix-emu --profile reads by name
// (sim/emu/machine.cpp), as symbols of their own at the fields' addresses.
extern "C" __attribute__((naked, used)) void vxStateNames() {
  __asm__(
      ".global gfBackProcess\n.set gfBackProcess, %c0\n"
      ".global gfCompiState\n.set gfCompiState, %c1\n"
      ".global gfNextNameCompi\n.set gfNextNameCompi, %c2\n"
      ".global gfParsed\n.set gfParsed, %c3\n"
      ".global gfExecUser\n.set gfExecUser, %c4\n"
      ".global gfErrors\n.set gfErrors, %c5\n"
      :
      : "i"(&interpreterState.backProcess), "i"(&interpreterState.compiState),
        "i"(&interpreterState.nextNameCompi), "i"(&interpreterState.parsed), "i"(&interpreterState.execUser),
        "i"(&interpreterState.errors));
}
