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
void jump(uint32_t operand) { tcode::continueAt(cfg::kSramBase | operand); }

// When the conditional branches jump: selector `sel` below the value `val`,
// or the flag on top. The run-time ops and the tracer's preview both ask here.
inline bool zeroJumps(int32_t flag) { return flag == 0; }
inline bool nonZeroJumps(int32_t flag) { return flag != 0; }
inline bool caseJumps(int32_t sel, int32_t val) { return sel != val; }
inline bool ltCaseJumps(int32_t sel, int32_t val) { return !(sel < val); }
inline bool gtCaseJumps(int32_t sel, int32_t val) { return !(sel > val); }

template <typename Taken>
void conditionalBranch(Taken taken) {
  uint32_t operand = tcode::nextBranch();
  if (taken()) jump(operand);
}

// Leaves a loop whose closer starts at `at`: skip the frame-dropping byte.
void leaveLoop(uint32_t at, uint32_t cells) {
  rdrop(cells);
  tcode::continueAt(at + 3);
}

// The FOR frame's cells: step, limit, index below the exit address.
uint32_t* forCell(uint32_t below) {
  if (gfRP - &gfReturnStack[0] < 4) return nullptr;
  return gfRP - below;
}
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
  int32_t sel = gfSP > &gfDataStack[0] ? gfSP[-1] : val;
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
  int32_t flag = pop();
  conditionalBranch([flag] { return zeroJumps(flag); });
}

void op_doCASE() {
  int32_t value = pop();
  conditionalBranch([value] { return caseJumps(top(), value); });
}

void op_doLTCASE() {
  int32_t value = pop();
  conditionalBranch([value] { return ltCaseJumps(top(), value); });
}

void op_doGTCASE() {
  int32_t value = pop();
  conditionalBranch([value] { return gtCaseJumps(top(), value); });
}

void op_doELSE() { jump(tcode::nextBranch()); }

void op_doDO() {
  uint32_t operand = tcode::nextBranch();
  rpush(cfg::kSramBase | operand);
}

void op_doUNTIL() {
  uint32_t at = gfIP;
  uint32_t operand = tcode::nextBranch();
  if (zeroJumps(pop()))
    jump(operand);
  else
    leaveLoop(at, 1);
}

void op_doWHILE() {
  uint32_t at = gfIP;
  uint32_t operand = tcode::nextBranch();
  if (nonZeroJumps(pop()))
    jump(operand);
  else
    leaveLoop(at, 1);
}

void op_doAGAIN() { jump(tcode::nextBranch()); }

void op_doFOR() {
  uint32_t exit = cfg::kSramBase | tcode::nextBranch();
  int32_t step = pop();
  int32_t limit = pop();
  int32_t start = pop();
  if (rpush(static_cast<uint32_t>(step)) && rpush(static_cast<uint32_t>(limit)) &&
      rpush(static_cast<uint32_t>(start)))
    rpush(exit);
}

void op_doLOOP() {
  uint32_t at = gfIP;
  uint32_t operand = tcode::nextBranch();
  uint32_t* index = forCell(1);
  if (!index) return raise(err::CODE_ACCESS);  // no FOR frame on the return stack
  int32_t i = static_cast<int32_t>(*index);
  int32_t limit = static_cast<int32_t>(*forCell(2));
  int32_t step = static_cast<int32_t>(*forCell(3));
  if (step < 0 ? i <= limit : i >= limit) return leaveLoop(at, 4);
  *index = static_cast<uint32_t>(i) + static_cast<uint32_t>(step);
  jump(operand);
}

void op_I() { push(static_cast<int32_t>(rcell(1))); }

// Next pass of the innermost loop: LOOP does the step and test; the other loops
// jump back to their start without testing their condition.
void op_CONTI() {
  uint32_t exit = rtop();
  uint8_t closer = tcode::byteAtAddr(exit - 2);
  if (gfErrors) return;
  if (closer == tc::doLOOP) return tcode::continueAt(exit - 3);
  gfIP = exit - 2;
  jump(tcode::nextBranch());
}

void op_BREAK() { tcode::continueAt(rtop()); }
void op_RP1() { rdrop(1); }
void op_RP4() { rdrop(4); }
void op_RETURN() { returnFromWord(); }
