// The shared interpreter state and the operations every room uses.
#pragma once
#include <cstdint>

#include "core/config.hpp"
#include "core/kernel_ops.hpp"

// Error bits of gfErrors, in report order.
namespace err {
constexpr uint32_t NOT_FOUND = 0x001;    // "_not found"
constexpr uint32_t SYNTAX = 0x002;       // "_Syntax Err"
constexpr uint32_t STACK = 0x004;        // "_Stack Err"
constexpr uint32_t COMPILE_ONLY = 0x008; // "_Compile only"
constexpr uint32_t CODE_ACCESS = 0x020;  // "_Invalid Code access"
constexpr uint32_t CONTEXT = 0x080;      // "_out of Context"
constexpr uint32_t CANCELLED = 0x100;    // "_Thread cancelled"
constexpr uint32_t RUNTIME_ONLY = 0x200; // "_Runtime only"
constexpr uint32_t RANGE = 0x400;        // "_Number out of Range"
constexpr uint32_t DIV_ZERO = 0x800;     // "_Div.by Zero"
}  // namespace err

// One user dictionary record (16 bytes, stored as it lies in RAM).
struct UserHeader {
  char name[8];       // upper case, NUL terminated; first byte 0 = empty entry
  int32_t codeAddr;   // colon word: code address; VARCON: the value
  uint32_t attribute; // kind bits 26..27, start code index bits 0..11
};
static_assert(sizeof(UserHeader) == cfg::kUserRecordSize, "record layout is stored in flash");

namespace kind {
constexpr uint32_t COLON = 0;
constexpr uint32_t VARCON = 0x0C000000u;
constexpr uint32_t MASK = 0x0C000000u;
constexpr uint32_t START_MASK = 0xFFFu;
}  // namespace kind

// The predefined entries as the empty project writes them: VARCONs with start code index 0.
struct PredefinedEntry {
  char name[8];
  int32_t value;
};
inline constexpr PredefinedEntry kPredefined[cfg::kPredefinedEntries] = {
    {"V1", 0}, {"V2", 0}, {"V3", 0}, {"V4", 0}, {"NSTP", -1}};
static_assert(kPredefined[cfg::kNstpEntry].name[0] == 'N', "NSTP is entry 4");

// The three tables at their fixed RAM addresses (placed by the chip's linker
// script, or inside the simulated chip's SRAM image on the host).
extern uint8_t gfTCode[cfg::kCodeSize];
// The code byte at a code address of the area, unchecked: for the fetch loop
// and the run-time ops, whose gfIP lies in the area (see executeTCode);
// tcode::byteAt is the bounded read. The chip's linker script puts the area at
// its code address (VX_CODE_IN_PLACE), so there the address is the byte's
// pointer and no offset has to be loaded and added.
[[gnu::always_inline]] inline uint8_t* codeByteAt(uint32_t addr) {
#ifdef VX_CODE_IN_PLACE
  return reinterpret_cast<uint8_t*>(addr);
#else
  return &gfTCode[addr - cfg::kCodeAddr];
#endif
}
extern UserHeader gfUserHeader[cfg::kUserEntries];
extern int32_t array[cfg::kArrayCells];

// Stacks, at fixed low-RAM addresses like the input and token buffers.
extern int32_t gfDataStack[cfg::kStackCells];
extern uint32_t gfReturnStack[cfg::kReturnCells];
extern char gfTib[cfg::kTibSize];
extern char gfTokenstr[cfg::kTokenBuf];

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
  volatile uint32_t attention;  // the attention word, see needAttention
  uint32_t ip;                  // gfIP
  int32_t* sp;                  // gfSP: the top cell of gfDataStack
  uint32_t* rp;                 // gfRP: the top cell of gfReturnStack
  uint32_t errors;              // gfErrors
  uint32_t nestLevel;           // gfNestLevel
  uint32_t stackEscaped;        // gfStackEscaped, see stackClamp
  volatile uint32_t backProcess;  // gfBackProcess
  uint32_t backNestLevel;       // gfBackNestLevel
  uint32_t numBase;             // gfNumBase
  uint32_t tempNumBase;         // gfTempNumBase
  // gfStackFloor, gfStackTop and gfReturnFloor: &gfDataStack[0],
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
extern InterpreterState gfState;
#ifdef VX_GLOBAL_REGISTERS
register InterpreterState* gfStateBase asm("r7");
#define VX_STATE (*gfStateBase)
// The first thing the start-up does (firmwareMain): no interrupt runs before.
inline void bindInterpreterState() { gfStateBase = &gfState; }
#else
#define VX_STATE gfState
inline void bindInterpreterState() {}
#endif
#define gfIP (VX_STATE.ip)
#define gfSP (VX_STATE.sp)
#define gfRP (VX_STATE.rp)
#define gfErrors (VX_STATE.errors)
#define gfNestLevel (VX_STATE.nestLevel)
#define gfStackEscaped (VX_STATE.stackEscaped)
#define gfBackProcess (VX_STATE.backProcess)
#define gfBackNestLevel (VX_STATE.backNestLevel)
#define gfNumBase (VX_STATE.numBase)
#define gfTempNumBase (VX_STATE.tempNumBase)
#define gfStackFloor (VX_STATE.stackFloor)
#define gfStackTop (VX_STATE.stackTop)
#define gfReturnFloor (VX_STATE.returnFloor)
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

// User entries from k on are being dropped or given to a new word: an
// auto-start choice among them must not pass to whatever takes the entry next.
inline void dropAutoFrom(uint32_t k) {
  if (gfAuto > k) gfAuto = 0;
}

// Data stack access. Every access stays inside gfDataStack: the pointer is
// clamped to the array (guard zones are part of it). A clamp is remembered
// until the stack is emptied, so a run of under- or overflow longer than the
// guard zones still ends in "_Stack Err" at the end-of-line check, however the
// line goes on. gfSP never leaves the array (every change goes through these
// helpers), so a push has only the top to test and a pop only the bottom.
inline int32_t* stackClamp(int32_t* p) {
  if (p < gfStackFloor) {
    gfStackEscaped = 1;
    return gfStackFloor;
  }
  if (p > gfStackFloor + (cfg::kStackCells - 1)) {
    gfStackEscaped = 1;
    return gfStackFloor + (cfg::kStackCells - 1);
  }
  return p;
}
// A push moves up one cell and stores; a pop reads the top and moves down
// one cell; second() is the cell below the top. On the chip the ops that
// T-code runs most do the same in assembly, with the top cell in a register
// (board/chip/fetch_loop.S).
inline void push(int32_t v) {
  int32_t* p = gfSP;
  if (p < gfStackTop)
    ++p;
  else
    gfStackEscaped = 1;
  gfSP = p;
  *p = v;
}
inline int32_t pop() {
  int32_t* p = gfSP;
  int32_t v = *p;
  if (p > gfStackFloor)
    gfSP = p - 1;
  else
    gfStackEscaped = 1;
  return v;
}
inline int32_t& top() { return *gfSP; }
inline int32_t& second() {
  int32_t* p = gfSP;
  if (p > gfStackFloor) return p[-1];
  gfStackEscaped = 1;
  return *p;
}
int32_t stackDepth();  // may be negative (underflow)
bool stackInError();
void emptyStack();      // FS

// A C++ definition that the chip's assembly replaces (board/chip/fetch_loop.S:
// the fetch loop and the handlers of the ops T-code runs most): the reference
// that the host builds and that the assembly is held to. The assembly's
// definition, of the same name, is the one the chip's linker keeps.
#define VX_REPLACEABLE __attribute__((weak))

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

// Return stack. A push beyond the last cell is refused with an error (returns false).
bool rpush(uint32_t v);
void rdrop(uint32_t cells);
inline uint32_t rtop() { return *gfRP; }
uint32_t rcell(uint32_t below);  // cell `below` positions under the top, 0 at the base

// Outer interpreter.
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
void abortState();    // ABORT without dropping an open definition's record
void mainLoop();      // the main loop, never returns

// Console input and output.
uint32_t pullTermRxBuf();
uint32_t checkTerminal();
// A byte waiting or a Ctrl-B notice to send: what ends a sleep for input.
uint32_t inputPending();
// What one call of the line editor (subQuery) reports.
enum class LineEvent : int {
  NONE = 0,      // nothing complete yet
  LINE = 1,      // a line lies in gfTib up to gfTibMax
  ESCAPE = 2,    // ESC while a program runs: cancel it
  TAB = 3,       // TAB while a program runs: the tracer's step key
  CTRL_R = 4,    // Ctrl-R: the prompt line is abandoned; the tracer's step-out key
};
LineEvent subQuery();
int conFirm();
void query();
void sendTB(uint8_t byte);
void sendString(const char* text);
void sendNibble(uint32_t n);
void sendNS32(int32_t v);
void sendS32(int32_t v);
void sendX8(uint32_t v);
void sendX32(uint32_t v);
void sendNX32(uint32_t v);
void send0X32(uint32_t v);
void sendValue(int32_t v);  // 0x... in base 16, signed decimal otherwise
// Sends `form`, whose bytes 1 to 9 each send the next argument: one text of
// fixed parts and numbers in one call. The codes, for string concatenation:
#define F_NS32 "\1"   // sendNS32
#define F_VALUE "\2"  // sendValue
#define F_0X32 "\3"   // send0X32
#define F_NX32 "\4"   // sendNX32
#define F_X32 "\5"    // sendX32
#define F_NIBBLE "\6" // sendNibble
#define F_TEXT "\7"   // sendString
#define F_SETTING "\10"  // "OFF" for a value below 0 (an output off), else sendValue
#define F_NAME "\11"     // the name of user entry k, nothing for a k beyond the table
void sendForm(const char* form, ...);
void sendName8(const char* name);  // at most 8 bytes, ending early at a NUL
void sendCR();
// The data stack as .S shows it, leaving it as it is; true when it has
// underflowed, which the word .S then repairs (the tracer only shows it).
bool sendStack();

// Compiler (T-code, dictionary, inner interpreter).
void compileTCode(uint8_t byte);
// What compileUserSymbol did with the name it took from the line.
enum class NewEntry : int {
  REFUSED = 0,   // no entry made, an error bit is set
  OPENED = 1,    // entry gfNextNameCompi holds the name
  DECLINED = 2,  // the user kept a kernel op's name from being redefined
};
NewEntry compileUserSymbol(uint32_t kindBits);
void closeDefinition();  // the compiling half of ;
void executeTCode();
void intoUserCode();
int checkVarcon(uint32_t k);
void execNext();
inline uint32_t codeAddrOf(uint32_t index) { return cfg::kCodeAddr + index; }
inline bool isVarcon(uint32_t k) { return (gfUserHeader[k].attribute & kind::MASK) != 0; }
inline uint32_t startIndexOf(uint32_t k) { return gfUserHeader[k].attribute & kind::START_MASK; }

// Background control and tracer hooks used by the inner interpreter and waits.
// switchBackOn is Ctrl-B in the receive interrupt; sendBackNotice sends its
// " ->BackOP " at the main thread's poll points (line input, between
// instructions, the waits and busy pauses), and sendTB between two bytes
// (noticeBetweenBytes) once the first poll point has passed.
void switchBackOn();
void sendBackNotice();
void noticeBetweenBytes();
bool backNoticeDue();
void backControlOff();
void backProcEval();
// While a program runs under background control (between instructions, in the
// MS wait): the Ctrl-B notice, then at most one console byte into the Back-Ctrl
// line, which is evaluated when it ends. False when ESC cancelled the run.
bool serveBackLine();
// Nothing for serveBackLine before the next instruction: the fetch loop may run.
bool backLineIdle();
void checkBackNum();
void showPreStep(uint32_t k);
void showPostStep();
void stepperPoll();

// Name printers of the listings (SEE, the tracer).
void token2String(uint32_t t);
void index2String(uint32_t i);

// Dictionary maintenance.
void emptyForth();
// Every colon word among the first `entries` whose code address names neither
// its own code nor the code of a later colon word among them (REPLACE only ever
// points a word at newer code) runs its own code again, as RESTORE would make it.
void restoreLostReplacements(uint32_t entries);
