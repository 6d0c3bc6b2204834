// Control structures: the compiling words (marks on the data stack, branch
// operands patched through the tcode helpers) and their run-time ops.
#include "compiler/tcode.hpp"
#include "core/forth.hpp"

namespace {
const uint8_t kConditionals[] = {tc::doIF, tc::doCASE, tc::doLTCASE, tc::doGTCASE};
const uint8_t kThenTargets[] = {tc::doIF, tc::doCASE, tc::doLTCASE, tc::doGTCASE, tc::doELSE};
const uint8_t kDoLoops[] = {tc::doDO};
const uint8_t kForLoops[] = {tc::doFOR};

// The top mark, when it is the open operand of one of `ops` in this definition.
// Anything else (no mark, another structure's mark, a stray number) is refused:
// an unbalanced structure is an error and no patch lands outside the definition.
template <uint32_t N>
bool takeMark(const uint8_t (&ops)[N], uint32_t& mark) {
  if (stackDepth() < 1 || top() < 0 ||
      !tcode::isOpenOperand(static_cast<uint32_t>(top()), ops, N)) {
    raise(err::CONTEXT);
    return false;
  }
  mark = static_cast<uint32_t>(pop());
  return true;
}

uint32_t lastCodeAddr() { return codeAddrOf(gfCodeIndex - 1); }

void openStructure(uint8_t op) { push(static_cast<int32_t>(tcode::emitBranch(op))); }

// UNTIL, WHILE, AGAIN and LOOP: closer byte, back operand to the opener's last
// byte, opener patched with the exit address, then the frame-dropping byte.
template <uint32_t N>
void closeLoop(const uint8_t (&openers)[N], uint8_t closer, uint8_t drop) {
  uint32_t mark;
  if (!takeMark(openers, mark)) return;
  compileTCode(closer);
  tcode::appendBranchOperand(codeAddrOf(mark + 1));
  if (gfCodeIndex <= cfg::kCodeSize) tcode::patchBranch(mark, lastCodeAddr());
  compileTCode(drop);
}

// Run side: continue leaves gfIP on the operand's last byte, a jump on the byte
// before the target (a branch operand holds the low 16 bits of its address).
[[gnu::always_inline]] inline void jump(uint32_t operand) {
  tcode::continueAt(cfg::kSramBase | operand);
}

// When the conditional branches jump: selector `sel` below the value `val`,
// or the flag on top. The run-time ops and the tracer's preview both ask here.
inline bool zeroJumps(int32_t flag) { return flag == 0; }
inline bool nonZeroJumps(int32_t flag) { return flag != 0; }
inline bool caseJumps(int32_t sel, int32_t val) { return sel != val; }
inline bool ltCaseJumps(int32_t sel, int32_t val) { return !(sel < val); }
inline bool gtCaseJumps(int32_t sel, int32_t val) { return !(sel > val); }

// Leaves a loop whose closer starts at `at`: skip the frame-dropping byte.
[[gnu::always_inline]] inline void leaveLoop(uint32_t at, uint32_t cells) {
  rdrop(cells);
  tcode::continueAt(at + 3);
}

// The jump of the branch op at gfIP to its operand's target, shared by the
// branch ops. The op lies before the area's two ERROR bytes (cfg::kCodeLimit),
// so its operand lies inside; only the target needs a test. A branch that does
// not jump steps over its operand without reading it.
[[gnu::always_inline]] inline void branchJump() {
  const uint8_t* b = codeByteAt(gfIP);
  uint32_t high = b[1];
  __asm__("" : "+r"(high));  // keeps the compiler from assembling a byte-swapped load
  uint32_t operand = high << 8 | b[2];
  // The target's code address, tested on its low half (the high half is the SRAM's).
  gfIP = cfg::kSramBase | operand;
  if (operand - (cfg::kCodeAddr & 0xFFFFu) >= cfg::kCodeSize - 1) needAttention();
}
__attribute__((noinline)) void jumpToOperand() { branchJump(); }

// The exit address that DO and FOR keep in their frame.
__attribute__((noinline)) uint32_t loopExit() { return cfg::kSramBase | tcode::nextBranch(); }
}  // namespace

void op_IF() { openStructure(tc::doIF); }
void op_CASE() { openStructure(tc::doCASE); }
void op_LTCASE() { openStructure(tc::doLTCASE); }
void op_GTCASE() { openStructure(tc::doGTCASE); }
void op_DO() { openStructure(tc::doDO); }
void op_FOR() { openStructure(tc::doFOR); }

void op_ELSE() {
  uint32_t mark;
  if (!takeMark(kConditionals, mark)) return;
  uint32_t own = tcode::emitBranch(tc::doELSE);
  if (gfCodeIndex <= cfg::kCodeSize) tcode::patchBranch(mark, lastCodeAddr());
  push(static_cast<int32_t>(own));
}

void op_THEN() {
  uint32_t mark;
  if (!takeMark(kThenTargets, mark)) return;
  tcode::patchBranch(mark, lastCodeAddr());
}

void op_UNTIL() { closeLoop(kDoLoops, tc::doUNTIL, tc::RP1); }
void op_WHILE() { closeLoop(kDoLoops, tc::doWHILE, tc::RP1); }
void op_AGAIN() { closeLoop(kDoLoops, tc::doAGAIN, tc::RP1); }
void op_LOOP() { closeLoop(kForLoops, tc::doLOOP, tc::RP4); }

// The selector is read as second() would, without marking a clamp: looking
// ahead must not change the program's outcome.
bool tcode::branchJumps(uint8_t op) {
  int32_t val = top();
  int32_t sel = gfSP > gfStackFloor ? gfSP[-1] : val;
  switch (op) {
    case tc::doIF:
    case tc::doUNTIL: return zeroJumps(val);
    case tc::doWHILE: return nonZeroJumps(val);
    case tc::doCASE: return caseJumps(sel, val);
    case tc::doLTCASE: return ltCaseJumps(sel, val);
    case tc::doGTCASE: return gtCaseJumps(sel, val);
    case tc::doDO:
    case tc::doFOR: return false;
    default: return true;
  }
}

void op_doIF() {
  if (zeroJumps(inl::pop()))
    jumpToOperand();
  else
    tcode::stepOver(2);
}

// Selector and value: the value goes, the selector stays for the next CASE.
template <typename Jumps>
[[gnu::always_inline]] inline void caseBranch(Jumps jumps) {
  int32_t value = inl::pop();
  if (jumps(top(), value))
    jumpToOperand();
  else
    tcode::stepOver(2);
}

void op_doCASE() { caseBranch(caseJumps); }
void op_doLTCASE() { caseBranch(ltCaseJumps); }
void op_doGTCASE() { caseBranch(gtCaseJumps); }

void op_doELSE() { jumpToOperand(); }

void op_doDO() { rpush(loopExit()); }

// UNTIL and WHILE: back to the loop's start, or out of it past the closer's
// frame-dropping byte (RP-1), with the frame dropped.
template <typename Jumps>
[[gnu::always_inline]] inline void closeDo(Jumps jumps) {
  if (jumps(inl::pop())) return branchJump();
  uint32_t* rp = gfRP;  // rdrop(1)
  if (rp > gfReturnFloor) gfRP = rp - 1;
  tcode::stepOver(3);
}

VX_FAST
void op_doUNTIL() { closeDo(zeroJumps); }
void op_doWHILE() { closeDo(nonZeroJumps); }

void op_doAGAIN() { jumpToOperand(); }

void op_doFOR() {
  uint32_t exit = loopExit();
  int32_t step = pop();
  int32_t limit = pop();
  int32_t start = pop();
  if (rpush(static_cast<uint32_t>(step)) && rpush(static_cast<uint32_t>(limit)) &&
      rpush(static_cast<uint32_t>(start)))
    rpush(exit);
}

// The FOR frame lies below gfRP: step, limit, index (then the exit address).
VX_FAST
void op_doLOOP() {
  uint32_t* rp = gfRP;
  if (rp < gfReturnFloor + 4) return raise(err::CODE_ACCESS);  // no FOR frame
  // f: the cell below the step, so that the frame's cells are reached with
  // positive offsets (the empty asm keeps the compiler from going back to
  // offsets from gfRP, which the core reaches with a subtraction each).
  uint32_t* f = rp - 4;
  __asm__("" : "+r"(f));
  int32_t step = static_cast<int32_t>(f[1]);
  int32_t limit = static_cast<int32_t>(f[2]);
  int32_t i = static_cast<int32_t>(f[3]);
  if (step < 0 ? i <= limit : i >= limit) {
    gfRP = f;
    return tcode::stepOver(3);  // past the frame-dropping byte (RP-4)
  }
  f[3] = static_cast<uint32_t>(i) + static_cast<uint32_t>(step);
  branchJump();
}

void op_I() {
  uint32_t* rp = gfRP;
  inl::push(static_cast<int32_t>(rp > gfReturnFloor ? rp[-1] : 0));  // rcell(1)
}

// Next pass of the innermost loop: LOOP does the step and test; the other loops
// jump back to their start without testing their condition.
void op_CONTI() {
  uint32_t exit = rtop();
  uint8_t closer = tcode::byteAtAddr(exit - 2);
  if (gfErrors) return;
  if (closer == tc::doLOOP) return tcode::continueAt(exit - 3);
  gfIP = exit - 2;  // any byte of the area: the operand read is bounded
  jump(tcode::nextBranch());
}

void op_BREAK() { tcode::continueAt(rtop()); }
void op_RP1() { rdrop(1); }
void op_RP4() { rdrop(4); }
void op_RETURN() { tcode::returnFromWord(); }
