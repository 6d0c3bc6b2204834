// The interpreter's state block, its error bits and the attention word that
// asks the fetch loop to look up from its work (core/state.cpp).
#pragma once
#include <cstdint>

// Error bits of gfErrors, in report order.
namespace err {
constexpr uint32_t NOT_FOUND = 0x001;     // "_not found"
constexpr uint32_t SYNTAX = 0x002;        // "_Syntax Err"
constexpr uint32_t STACK = 0x004;         // "_Stack Err"
constexpr uint32_t COMPILE_ONLY = 0x008;  // "_Compile only"
constexpr uint32_t CODE_ACCESS = 0x020;   // "_Invalid Code access"
constexpr uint32_t CONTEXT = 0x080;       // "_out of Context"
constexpr uint32_t CANCELLED = 0x100;     // "_Thread cancelled"
constexpr uint32_t RUNTIME_ONLY = 0x200;  // "_Runtime only"
constexpr uint32_t RANGE = 0x400;         // "_Number out of Range"
constexpr uint32_t DIV_ZERO = 0x800;      // "_Div.by Zero"
}  // namespace err

// gfTermInput: set by the receive interrupt on Ctrl-C, taken back by MS and DS.
namespace term {
enum Input : uint32_t { NONE = 0, CTRL_C = 3 };
}  // namespace term

// States of background control, gfBackProcess.
namespace back {
enum State : uint32_t {
  OFF = 0,          // a running program does not read the console
  ON = 1,           // the Back-Ctrl line is collected and evaluated between instructions
  STEP_OUT = 2,     // as ON; tracing waits until the word at gfBackNestLevel returns
  SINGLE_STEP = 3,  // as ON; every instruction is shown and waits for a key
};
}  // namespace back

// The interpreter state that its functions use most, in one block. On the chip
// one register holds the block's address for the whole program (r7: every
// function is compiled with it reserved, and the reset handler sets it before
// anything else runs), so that a function reaches any of it with one load
// from that register, where a variable of its own would take its address from
// a literal first; the fetch loop's assembly finds it there too. On the host
// it is an ordinary object. The code uses the names of the variables (the
// macros below the block stand for the fields); the chip's image names the
// fields that the emulator's profile reads as symbols of their own
// (board/chip/fixed_ram.cpp).
struct InterpreterState {
  volatile uint32_t attention;    // the attention word, see needAttention
  uint32_t ip;                    // gfIP
  int32_t* sp;                    // gfSP: the top cell of gfDataStack
  uint32_t* rp;                   // gfRP: the top cell of gfReturnStack
  uint32_t errors;                // gfErrors
  uint32_t nestLevel;             // gfNestLevel
  uint32_t stackEscaped;          // see stackClamp
  volatile uint32_t backProcess;  // gfBackProcess
  uint32_t backNestLevel;         // gfBackNestLevel
  uint32_t numBase;               // gfNumBase
  uint32_t tempNumBase;           // gfTempNumBase
  // stackFloor, stackTop and returnFloor: &gfDataStack[0],
  // &gfDataStack[27] (where a push stops) and &gfReturnStack[0], constants in
  // all but their storage, reached through the block's address where the
  // addresses themselves would take a literal each. The start-up ABORT sets
  // them, and every later ABORT or FS sets them to the same values again.
  int32_t* stackFloor;
  int32_t* stackTop;
  uint32_t* returnFloor;
  uint32_t compiState;          // gfCompiState
  uint32_t execUser;            // gfExecUser
  uint32_t comment;             // gfComment
  uint32_t tibPos;              // gfTibPos
  uint32_t tibMax;              // gfTibMax
  uint32_t tokenStart;          // gfTokenStart
  int32_t tokenNum;             // gfTokenNum
  uint32_t parsed;              // gfParsed
  uint32_t termChar;            // gfTermChar
  uint32_t termCheck;           // gfTermCheck
  uint32_t codeIndex;           // gfCodeIndex
  uint32_t codeStartIndex;      // gfCodeStartIndex
  uint32_t nextNameCompi;       // gfNextNameCompi
  uint32_t backNumValid;        // gfBackNumValid
  uint32_t autoEntry;           // gfAuto
  volatile uint32_t termInput;  // gfTermInput
  uint32_t ipOld;               // gfIPold
  int32_t backProcData;         // gfBackProcData
  uint32_t project;             // gProject
};
extern InterpreterState interpreterState;
#ifdef VX_GLOBAL_REGISTERS
register InterpreterState* stateBase asm("r7");
#define VX_STATE (*stateBase)
// The first thing the start-up does (firmwareMain): no interrupt runs before.
inline void bindInterpreterState() { stateBase = &interpreterState; }
#else
#define VX_STATE interpreterState
inline void bindInterpreterState() {}
#endif
#define gfIP (VX_STATE.ip)
#define gfSP (VX_STATE.sp)
#define gfRP (VX_STATE.rp)
#define gfErrors (VX_STATE.errors)
#define gfNestLevel (VX_STATE.nestLevel)
#define gfBackProcess (VX_STATE.backProcess)
#define gfBackNestLevel (VX_STATE.backNestLevel)
#define gfNumBase (VX_STATE.numBase)
#define gfTempNumBase (VX_STATE.tempNumBase)
#define gfCompiState (VX_STATE.compiState)
#define gfExecUser (VX_STATE.execUser)
#define gfComment (VX_STATE.comment)
#define gfTibPos (VX_STATE.tibPos)
#define gfTibMax (VX_STATE.tibMax)
#define gfTokenStart (VX_STATE.tokenStart)
#define gfTokenNum (VX_STATE.tokenNum)
#define gfParsed (VX_STATE.parsed)
#define gfTermChar (VX_STATE.termChar)
#define gfTermCheck (VX_STATE.termCheck)
#define gfCodeIndex (VX_STATE.codeIndex)
#define gfCodeStartIndex (VX_STATE.codeStartIndex)
#define gfNextNameCompi (VX_STATE.nextNameCompi)
#define gfBackNumValid (VX_STATE.backNumValid)
#define gfAuto (VX_STATE.autoEntry)
#define gfTermInput (VX_STATE.termInput)
#define gfIPold (VX_STATE.ipOld)
#define gfBackProcData (VX_STATE.backProcData)
#define gProject (VX_STATE.project)
// The block's own bookkeeping, which the gf names above do not cover, by accessors.
[[gnu::always_inline]] inline uint32_t& stackEscaped() { return VX_STATE.stackEscaped; }
[[gnu::always_inline]] inline int32_t*& stackFloor() { return VX_STATE.stackFloor; }
[[gnu::always_inline]] inline int32_t*& stackTop() { return VX_STATE.stackTop; }
[[gnu::always_inline]] inline uint32_t*& returnFloor() { return VX_STATE.returnFloor; }

// The fetch loop tests one word, the attention word, after each instruction
// instead of every source of a stop or a detour: needAttention sets it (it is
// never cleared elsewhere) for whatever may need one, the error raise,
// background control or the tracer switched on (also by the receive
// interrupt, on Ctrl-B), the stepper's countdown run out (the tick), its
// settings written, and gfIP put outside the code area, on its last byte or
// at 0, the program's end (a jump inside the area needs none). Only the fetch
// loop clears it, with a plain store, and then reads every source again
// itself, so that whatever is set after that keeps it set: no
// read-modify-write is shared with an interrupt. (The chip's loop tests a
// register instead, which an interrupt's entry clears after its handler set
// the word: board/chip/fetch_loop.S.)
inline void needAttention() { VX_STATE.attention = 1; }
inline void clearAttention() { VX_STATE.attention = 0; }
inline bool attentionAsked() { return VX_STATE.attention != 0; }
inline void raise(uint32_t bits) {
  gfErrors |= bits;
  needAttention();
}

// needAttention in an interrupt's handler: PendSV, pended with it, runs last
// before the thread goes on and stops the fetch loop there after its
// instruction (on the host it does nothing; the host's loop reads the word).
void needAttentionFromInterrupt();
