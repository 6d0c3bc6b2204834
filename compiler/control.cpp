// Control structures: the compiling words (marks on the data stack, branch
// operands patched through the tcode helpers) and their run-time ops.
#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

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
  if (stackDepth() < 1 || top() < 0 || !tcode::isOpenOperand(static_cast<uint32_t>(top()), ops, N)) {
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
void jump(uint32_t operand) { tcode::continueAt(cfg::kSramBase | operand); }

// When the conditional branches jump: selector `sel` below the value `val`,
// or the flag on top. The run-time ops and the tracer's preview both ask here.
inline bool zeroJumps(int32_t flag) { return flag == 0; }
inline bool nonZeroJumps(int32_t flag) { return flag != 0; }
inline bool caseJumps(int32_t sel, int32_t val) { return sel != val; }
inline bool ltCaseJumps(int32_t sel, int32_t val) { return !(sel < val); }
inline bool gtCaseJumps(int32_t sel, int32_t val) { return !(sel > val); }

// The jump of the branch op at gfIP to its operand's target. The op lies
// before the area's two ERROR bytes (cfg::kCodeLimit), so its operand lies
// inside; only the target needs a test. A branch that does not jump steps
// over its operand without reading it.
void jumpToOperand() {
  const uint8_t* b = codeByteAt(gfIP);
  jump(uint32_t{b[1]} << 8 | b[2]);
}
void pastOperand() { tcode::stepOver(2); }

// The exit address that DO and FOR keep in their frame.
uint32_t loopExit() { return cfg::kSramBase | tcode::nextBranch(); }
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
  int32_t sel = gfSP > stackFloor() ? gfSP[-1] : val;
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

VX_REPLACEABLE void op_doIF() {
  if (zeroJumps(pop()))
    jumpToOperand();
  else
    pastOperand();
}

namespace {
// Selector and value: the value goes, the selector stays for the next CASE.
template <typename Jumps>
void caseBranch(Jumps jumps) {
  int32_t value = pop();
  if (jumps(top(), value))
    jumpToOperand();
  else
    pastOperand();
}

// UNTIL and WHILE: back to the loop's start, or out of it past the closer's
// frame-dropping byte (RP-1), with the frame dropped.
template <typename Jumps>
void closeDo(Jumps jumps) {
  if (jumps(pop())) return jumpToOperand();
  rdrop(1);
  tcode::stepOver(3);
}
}  // namespace

VX_REPLACEABLE void op_doCASE() { caseBranch(caseJumps); }
VX_REPLACEABLE void op_doLTCASE() { caseBranch(ltCaseJumps); }
VX_REPLACEABLE void op_doGTCASE() { caseBranch(gtCaseJumps); }
VX_REPLACEABLE void op_doELSE() { jumpToOperand(); }
VX_REPLACEABLE void op_doDO() { rpush(loopExit()); }
VX_REPLACEABLE void op_doUNTIL() { closeDo(zeroJumps); }
VX_REPLACEABLE void op_doWHILE() { closeDo(nonZeroJumps); }
VX_REPLACEABLE void op_doAGAIN() { jumpToOperand(); }

void op_doFOR() {
  uint32_t exit = loopExit();
  int32_t step = pop();
  int32_t limit = pop();
  int32_t start = pop();
  if (rpush(static_cast<uint32_t>(step)) && rpush(static_cast<uint32_t>(limit)) &&
      rpush(static_cast<uint32_t>(start)))
    rpush(exit);
}

// The FOR frame from the top of the return stack down: exit address, index,
// limit, step. Leaving skips the frame-dropping byte (RP-4) behind the closer.
VX_REPLACEABLE void op_doLOOP() {
  if (gfRP - returnFloor() < 4) return raise(err::CODE_ACCESS);  // no FOR frame
  int32_t step = static_cast<int32_t>(rcell(3));
  int32_t limit = static_cast<int32_t>(rcell(2));
  int32_t i = static_cast<int32_t>(rcell(1));
  if (step < 0 ? i <= limit : i >= limit) {
    rdrop(4);
    return tcode::stepOver(3);
  }
  gfRP[-1] = static_cast<uint32_t>(i) + static_cast<uint32_t>(step);
  jumpToOperand();
}

VX_REPLACEABLE void op_I() { push(static_cast<int32_t>(rcell(1))); }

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

VX_REPLACEABLE void op_BREAK() { tcode::continueAt(rtop()); }
VX_REPLACEABLE void op_RP1() { rdrop(1); }
VX_REPLACEABLE void op_RP4() { rdrop(4); }
VX_REPLACEABLE void op_RETURN() { tcode::returnFromWord(); }
