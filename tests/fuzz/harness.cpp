// Random console input typed at the firmware on the simulated chip. After each
// input the interpreter must come back to its prompt with its stacks, its
// dictionary and its code area consistent; the sanitizers watch every access
// on the way. Built as a libFuzzer target and as a replay tool for a corpus.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/hal.hpp"
#include "board/io_calc.hpp"
#include "board/regs.hpp"
#include "compiler/tcode.hpp"
#include "core/forth.hpp"
#include "sim/host/host.hpp"
#include "store/slot_check.hpp"
#include "tests/fuzz/harness.hpp"

#if defined(VX_FUZZ_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// How a run leaves the firmware: the stop hook and the service hook throw.
struct RunEnded {
  int status;
  std::string why;
};
struct OverBudget {};

// A run is cut off after this many steps of the simulation (register
// accesses, T-code instructions, passes of a wait loop), which is what it costs
// here; chip time would cut off long output first. Enough for OPS, a full USER
// or a SAVE; endless loops and long MS waits are legal programs.
constexpr uint64_t kStepsPerRun = 60000;
constexpr uint64_t kStepsPerByte = 100;
constexpr uint64_t kStartUpSteps = 1000000;
// Line ends typed when an input leaves the firmware elsewhere than at the
// prompt: they end a half-typed line and answer a confirmation or a KEY.
constexpr int kSettleLineEnds = 8;
constexpr uint32_t kRandomSeed = 0x12B9B0A1u;

std::string gOutput;
std::string gInput;
bool gEcho = false;
bool gSettled = false;
uint64_t gStepsLeft = 0;

// Called at every step while a run is armed (setServiceAt(0)).
void countStep() {
  if (gStepsLeft == 0) throw OverBudget{};
  --gStepsLeft;
}

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

[[noreturn]] void violation(const std::string& what) {
  std::fprintf(stderr,
               "vantix-fuzz: %s\n  gfCompiState %u gfExecUser %u gfErrors 0x%X gfCodeIndex %u "
               "gfNextNameCompi %u depth %d gfTibPos %u gfTibMax %u\n--- input\n%s\n--- output\n%s\n---\n",
               what.c_str(), gfCompiState, gfExecUser, gfErrors, gfCodeIndex, gfNextNameCompi,
               static_cast<int>(gfSP - gfDataStack) - static_cast<int>(cfg::kStackEmpty), gfTibPos,
               gfTibMax, escaped(gInput).c_str(), escaped(gOutput).c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// `entry`, when given, names the dictionary entry the check is about.
void check(bool ok, const char* what, int entry = -1) {
  if (ok) return;
  violation(entry < 0 ? std::string(what) : "entry " + std::to_string(entry) + " " + what);
}

void onTransmit(uint8_t byte, uint64_t) {
  gOutput += static_cast<char>(byte);
  if (gEcho) std::putc(byte, stdout);
}

// Runs the firmware from `enter` until it waits for input that will not come
// (true) or uses up its steps (false). A chip fault is a finding.
template <typename Enter>
bool runUntilWait(Enter enter, size_t bytesComing, uint64_t steps) {
  model::Chip& chip = hostChip();
  gStepsLeft = steps + bytesComing * kStepsPerByte;
  host::setServiceAt(0);
  bool waited = false;
  try {
    enter();
  } catch (const RunEnded& end) {
    if (end.status != host::kExitDone) violation("the chip faulted: " + end.why);
    waited = true;
  } catch (const OverBudget&) {
  }
  host::setServiceAt(UINT64_MAX);
  if (!waited) {
    // Whatever is still on the line arrives and is thrown away with the ring.
    for (size_t n = 0; !chip.inputExhausted(); ++n) {
      check(n < bytesComing + kSettleLineEnds + 16, "the console stopped taking input");
      chip.advance(model::kRxByteCycles);
      try {
        host::dispatchExceptions();
      } catch (const RunEnded& end) {
        violation("the chip faulted: " + end.why);
      }
    }
  }
  return waited;
}

// Anything that rebuilds a table must keep the five predefined VARCONs.
void checkPredefined() {
  for (uint32_t k = 0; k < cfg::kPredefinedEntries; ++k) {
    const UserHeader& e = gfUserHeader[k];
    check(std::strncmp(e.name, kPredefined[k].name, 8) == 0 && e.attribute == kind::VARCON,
          "(predefined) changed", static_cast<int>(k));
  }
}

// The code of closed colon word `k`: whole instructions up to its ";" below
// gfCodeIndex, every branch operand resolved and aimed inside the word.
void checkColonCode(uint32_t k, uint32_t start) {
  const int at = static_cast<int>(k);
  tcode::Instr in{};
  std::vector<uint32_t> operands;
  uint32_t i = start;
  for (;; i += in.length) {
    check(i < gfCodeIndex && tcode::decode(i, in), "has code that runs into the free area", at);
    if (!in.userRef && in.op == tc::SEMI) break;
    if (!in.userRef && in.operand == Operand::BRANCH) operands.push_back(static_cast<uint32_t>(in.value));
  }
  for (uint32_t operand : operands) {
    check(operand != tcode::kPlaceholder, "has an open branch operand", at);
    uint32_t before = operand - (cfg::kCodeAddr & 0xFFFFu);
    check(before >= start && before < i, "has a branch aimed outside the word", at);
  }
}

void checkDictionary() {
  const uint32_t n = gfNextNameCompi;
  check(n <= cfg::kUserEntries, "gfNextNameCompi beyond the dictionary");
  check(n >= cfg::kPredefinedEntries, "a predefined entry was removed");
  checkPredefined();
  // The open definition's record is named already; everything after it is empty.
  uint32_t named = gfCompiState ? n + 1 : n;
  check(!gfCompiState || n < cfg::kUserEntries, "compiling with a full dictionary");
  for (uint32_t k = 0; k < cfg::kUserEntries; ++k) {
    const UserHeader& e = gfUserHeader[k];
    const int at = static_cast<int>(k);
    if (k >= named) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
      for (uint32_t i = 0; i < sizeof e; ++i) check(bytes[i] == 0, "beyond the last is not empty", at);
      continue;
    }
    uint32_t len = 0;
    while (len < 8 && e.name[len]) ++len;
    check(len >= 1 && len <= 7, "has no name of 1 to 7 characters", at);
    for (uint32_t i = 0; i < len; ++i)
      check(!(e.name[i] >= 'a' && e.name[i] <= 'z') && e.name[i] != ' ', "has a bad name character", at);
    check((e.attribute & ~(kind::MASK | kind::START_MASK)) == 0, "has stray attribute bits", at);
    uint32_t start = e.attribute & kind::START_MASK;
    check(start <= cfg::kCodeSize, "starts beyond the code area", at);
    if ((e.attribute & kind::MASK) != 0) continue;
    if (k == n) {
      check(start == gfCodeStartIndex, "is open elsewhere than at gfCodeStartIndex", at);
      continue;
    }
    // A closed colon word runs into code of its own or of a newer word (REPLACE).
    uint32_t target = static_cast<uint32_t>(e.codeAddr) - cfg::kCodeAddr;
    check(target < gfCodeIndex, "has a code address outside the used code area", at);
    checkColonCode(k, start);
  }
}

void checkCodeArea() {
  check(gfCodeIndex <= cfg::kCodeSize, "gfCodeIndex beyond the code area");
  for (uint32_t i = gfCodeIndex; i < cfg::kCodeSize; ++i)
    if (gfTCode[i] != 0) violation("free code byte " + std::to_string(i) + " is not zero");
}

// What SAVE would write now must pass the check of a loaded project whole:
// every finished entry and its code, the code no entry owns included; only a
// definition still open goes, with its code. The tables are put back after.
void checkSlotCheckKeepsAll() {
  UserHeader dict[cfg::kUserEntries];
  uint8_t code[cfg::kCodeSize];
  std::memcpy(dict, gfUserHeader, sizeof dict);
  std::memcpy(code, gfTCode, sizeof code);
  uint32_t kept = store::trimDictionary();
  uint32_t ownCode = gfCompiState ? std::min(gfCodeStartIndex, cfg::kCodeSize) : cfg::kCodeSize;
  bool same = kept == gfNextNameCompi && std::memcmp(gfUserHeader, dict, kept * sizeof(UserHeader)) == 0 &&
              std::memcmp(gfTCode, code, ownCode) == 0;
  std::memcpy(gfUserHeader, dict, sizeof dict);
  std::memcpy(gfTCode, code, sizeof code);
  if (!same)
    violation("the check of a loaded project keeps " + std::to_string(kept) + " of " +
              std::to_string(gfNextNameCompi) + " entries or changes the tables");
}

void checkStacks() {
  check(gfSP >= &gfDataStack[0] && gfSP <= &gfDataStack[cfg::kStackCells - 1], "gfSP outside gfDataStack");
  check(gfRP >= &gfReturnStack[0] && gfRP <= &gfReturnStack[cfg::kReturnCells - 1],
        "gfRP outside gfReturnStack");
}

// Whether the last answer of the console was `tail`. Ctrl-B prints its
// notice from the interrupt, into whatever is being sent: it is left out.
bool answeredWith(const char* tail) {
  static const std::string kNotice = " ->BackOP ";
  std::string s = gOutput;
  for (size_t at; (at = s.find(kNotice)) != std::string::npos;) s.erase(at, kNotice.size());
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// At the start of a prompt line: both line positions 0, the answer to the
// last line sent (it always ends with CR). A running word's waits keep the
// positions at the Back-Ctrl line, a word typed at the prompt behind its token.
bool atPrompt() { return gfTibPos == 0 && gfTibMax == 0 && !gOutput.empty() && gOutput.back() == '\r'; }

void checkPrompt() {
  checkStacks();
  check(gfErrors == 0, "an error is pending at the prompt");
  check(gfExecUser == 0, "gfExecUser set at the prompt");
  check(gfNestLevel == 0, "gfNestLevel not 0 at the prompt");
  check(!stackInError(), "the data stack is out of range at the prompt");
  check(gfBackProcess <= back::SINGLE_STEP, "gfBackProcess in no state of its own");
  check((gfNumBase == 10 || gfNumBase == 16) && (gfTempNumBase == 10 || gfTempNumBase == 16),
        "a number base other than 10 or 16");
  check(gfCompiState == 0 || answeredWith("  compiling..\r"),
        "compiling at a prompt not answered with compiling..");
  checkDictionary();
  checkCodeArea();
  checkSlotCheckKeepsAll();
  if (gfCompiState) {
    // Only a definition opened beyond the limit (ABORT may leave the end of
    // the area behind an abandoned literal 100) has no byte of its own there.
    check(gfCodeIndex <= cfg::kCodeLimit || gfCodeIndex == gfCodeStartIndex,
          "an open definition has run past the code limit");
    return;
  }
  // Idle, ABORT recovers the fill levels from the tables: it keeps every
  // entry and may only give back code that no entry owns.
  uint32_t entries = gfNextNameCompi;
  abortState();
  checkCodeArea();
  if (gfNextNameCompi != entries)
    violation("ABORT recounts the dictionary from " + std::to_string(entries) + " to " +
              std::to_string(gfNextNameCompi));
  checkDictionary();
}

void resetForInput() {
  model::Chip& chip = hostChip();
  std::memset(chip.flash() + (cfg::kStoreAddr - cfg::kFlashBase), 0xFF, cfg::kStoreSize);
  // A SAVE cut off by the budget leaves the flash interface unlocked.
  mmio::write32(reg::FLASH_CR, reg::FLASH_CR_LOCK);
  gUSART_RXTAIL = gUSART_RXHEAD;
  gfTermInput = term::NONE;
  gDELAYCOUNT = gSYSCOUNT = gfMSCOUNT = gfTIXCOUNT = 0;
  gfSTEPCOUNT = 0;
  gfRandom = kRandomSeed;
  gLedBusy = led::BLINK_RX;
  gLEDCOUNT = 0;
  gfNumBase = gfTempNumBase = 10;
  emptyForth();
  gOutput.clear();
}

// Starting points near the limits, which a short input could not reach by
// typing: a code area filled up to kFillCode bytes by one word, a dictionary
// filled up to kFillEntries entries. Written as the compiler would leave them,
// then recounted by ABORT.
constexpr uint32_t kFillCode = 1480;
constexpr uint32_t kFillEntries = 90;

void fillCodeArea() {
  UserHeader& e = gfUserHeader[gfNextNameCompi++];
  e = UserHeader{{'F', 'I', 'L', 'L'}, static_cast<int32_t>(cfg::kCodeAddr + gfCodeIndex), gfCodeIndex};
  while (gfCodeIndex + 4 <= kFillCode) {  // 0 DROP, and the closing ;
    gfTCode[gfCodeIndex++] = tc::doLIT8;
    gfTCode[gfCodeIndex++] = 0;
    gfTCode[gfCodeIndex++] = 1;
  }
  gfTCode[gfCodeIndex++] = tc::SEMI;
}

void fillDictionary() {
  for (uint32_t n = 0; gfNextNameCompi < kFillEntries; ++n) {
    UserHeader& e = gfUserHeader[gfNextNameCompi++];
    e = UserHeader{{'E', static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)},
                   static_cast<int32_t>(n), kind::VARCON | gfCodeIndex};
  }
}

// Leading 0x01 bytes (which the line input ignores) choose the fixture: one
// fills the code area, two the dictionary, three both. They are not typed.
size_t applyFixture(const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < size && n < 3 && data[n] == 0x01) ++n;
  if (n & 1) fillCodeArea();
  if (n & 2) fillDictionary();
  abortState();
  return n;
}

// The input is used up and the firmware waits. Away from the prompt (in a
// half-typed line, a confirmation, a KEY) it gets line ends once, with time of
// their own, and the run goes on where it stands.
bool inputWait() {
  model::Chip& chip = hostChip();
  if (chip.inputExhausted()) {
    if (gSettled || atPrompt()) return false;
    gSettled = true;
    chip.inputBytes(std::string(kSettleLineEnds, '\r'));
    gStepsLeft = kStepsPerRun + kSettleLineEnds * kStepsPerByte;
  }
  chip.idle();
  return true;
}

void startUp() {
  gEcho = std::getenv("VX_FUZZ_ECHO") != nullptr;
  host::setStopHook([](int status, const std::string& why) { throw RunEnded{status, why}; });
  host::setServiceHook(countStep);
  host::setInputWaitHook(inputWait);
  model::Chip& chip = hostChip();
  chip.onTransmit = onTransmit;
  bool waited = runUntilWait([] { firmwareMain(); }, 0, kStartUpSteps);
  if (!waited) violation("the start-up did not reach the prompt");
  if (!atPrompt()) violation("the start-up did not end at the prompt");
#if defined(VX_FUZZ_POISON)
  // SRAM that no firmware buffer occupies on the host: an access from the
  // firmware is an overrun of the token buffer or the ARRAY store. The model
  // reads SRAM uninstrumented, so MEM may still show these bytes. Poisoning
  // goes by 8-byte granules: the gap is rounded inwards.
  uint8_t* sram = host::sramBuffer();
  const uint32_t gapStart = (cfg::kTokenBufAddr + cfg::kTokenBuf - cfg::kSramBase + 7u) & ~7u;
  const uint32_t gapEnd = (cfg::kCodeAddr - cfg::kSramBase) & ~7u;
  ASAN_POISON_MEMORY_REGION(sram + gapStart, gapEnd - gapStart);
  ASAN_POISON_MEMORY_REGION(sram + (cfg::kArrayEnd - cfg::kSramBase),
                            cfg::kSramSize - (cfg::kArrayEnd - cfg::kSramBase));
#endif
}

// The addresses the raw register words would really access.
bool reachesRegister(int32_t addr) { return io::regAccessible(static_cast<uint32_t>(addr)); }

}  // namespace

// Three kernel ops are tamed by the linker (--wrap, see fuzz.cmake). The raw
// register words reach any peripheral: they can stop the clock or the console
// and leave faults that stick to the chip for every later input, so at an
// address they would access they only pop; elsewhere the firmware's own
// refusal runs. XNOP's busy loop takes no simulated time, so its count is
// capped to keep the host from hanging where the step budget cannot see it.
extern "C" {
void __real__Z11op_REGWRITEv();
void __real__Z10op_REGREADv();
void __real__Z7op_XNOPv();

void __wrap__Z11op_REGWRITEv() {
  if (!reachesRegister(top())) return __real__Z11op_REGWRITEv();
  pop();
  pop();
}

void __wrap__Z10op_REGREADv() {
  if (!reachesRegister(top())) return __real__Z10op_REGREADv();
  top() = 0;
}

void __wrap__Z7op_XNOPv() {
  constexpr uint32_t kMaxTurns = 1000;
  if (static_cast<uint32_t>(top()) > kMaxTurns) top() = kMaxTurns;
  __real__Z7op_XNOPv();
}
}

int fuzzOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    startUp();
    started = true;
  }
  resetForInput();
  size_t skip = applyFixture(data, size);
  gInput.assign(reinterpret_cast<const char*>(data) + skip, size - skip);
  model::Chip& chip = hostChip();
  chip.inputBytes(gInput);
  gSettled = false;
  bool waited = runUntilWait([] { mainLoop(); }, gInput.size(), kStepsPerRun);
  // Cut off, or still waiting inside a word (a KEY loop): only the bounds hold.
  checkStacks();
  check(gfNextNameCompi <= cfg::kUserEntries, "gfNextNameCompi beyond the dictionary");
  if (waited && atPrompt()) checkPrompt();
  if (gEcho) std::fflush(stdout);
  return 0;
}
