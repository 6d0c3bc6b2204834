// Random console input typed at the firmware on the simulated chip. Each input
// starts from a power-up of a new chip, so that it runs alone as it runs in a
// long fuzz run. After each input the interpreter must come back to its prompt
// with its stacks, its dictionary and its code area consistent; the sanitizers
// watch every access on the way. Options at the start of an input also type it
// line by line with the echo checked, start it on a damaged project store, or
// end it with a SAVE and a power-up that must give the project back. Built as a
// libFuzzer target and as a replay tool for a corpus; the power-cut and
// budget-cut sweeps use the same checks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/harness.hpp"

#include "board/hal.hpp"
#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/maintain.hpp"
#include "sim/host/host.hpp"
#include "start/startup.hpp"
#include "store/flash_store.hpp"
#include "store/layout.hpp"
#include "store/slot_check.hpp"
#include "words/io/io_calc.hpp"
#include "words/io/io_words.hpp"

#if defined(VX_FUZZ_POISON)
#include <sanitizer/asan_interface.h>
#endif

// The variables of the firmware and of the board seam's host side, gathered
// between these two symbols by tests/fuzz/state.ld.
extern "C" uint8_t vx_state_start[], vx_state_end[];

namespace {

// How a run leaves the firmware: the stop hook and the service hook throw.
struct RunEnded {
  int status;
  std::string why;
};
struct OverBudget {};
struct PowerGone {};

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
constexpr uint32_t kStoreOffset = cfg::kStoreAddr - cfg::kFlashBase;
constexpr uint32_t kSlotSize = 3 * cfg::kFlashPage;
// The slots' offsets in the store, and the erase and program steps that write
// one (three pages: an erase and 512 half-words each).
constexpr uint32_t kSlot1 = cfg::kSlot1Addr - cfg::kStoreAddr;
constexpr uint32_t kSlot2 = cfg::kSlot2Addr - cfg::kStoreAddr;
constexpr uint32_t kSlotSteps = 3 * (1 + cfg::kFlashPage / 2);
constexpr uint32_t kCancelPin = 9;  // PA9 low at a power-up: no auto-start word

// Those variables before the first start-up, as the reset handler leaves them.
std::vector<uint8_t> gStateAtReset;
std::string gOutput;
std::string gInput;
bool gEcho = false;
bool gSettled = false;
uint64_t gStepsLeft = 0;
bool gForeignNames = false;  // the input began on a damaged store
// Input still to come, one chunk per wait for input with an empty ring.
std::deque<std::string> gChunks;

// The echo expected for the line typed last at the prompt, from `start` on in
// the output; checked only if no byte was dropped on the way.
struct EchoCheck {
  bool armed = false;
  size_t start = 0;
  std::string expected;
  uint32_t drops = 0;
};
EchoCheck gEchoCheck;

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
               static_cast<int>(gfSP - gfDataStack) - static_cast<int>(cfg::kStackEmpty), gfTibPos, gfTibMax,
               escaped(gInput).c_str(), escaped(gOutput).c_str());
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

// The steps a run may take that types `bytes` after a start of `steps`.
constexpr uint64_t budgetFor(size_t bytes, uint64_t steps = kStepsPerRun) {
  return steps + bytes * kStepsPerByte;
}

// Runs the firmware from `enter` until it waits for input that will not come
// (true), uses up its `budget` of steps or loses its power (false). A chip
// fault is a finding.
template <typename Enter>
bool runUntilWait(Enter enter, size_t bytesComing, uint64_t budget) {
  model::Chip& chip = hostChip();
  gStepsLeft = budget;
  host::setServiceAt(0);
  bool waited = false;
  try {
    enter();
  } catch (const RunEnded& end) {
    if (end.status != host::kExitDone) violation("the chip faulted: " + end.why);
    waited = true;
  } catch (const OverBudget&) {
  } catch (const PowerGone&) {
  }
  host::setServiceAt(UINT64_MAX);
  if (!waited) {
    // Whatever is still on the line arrives and is thrown away with the ring.
    // A run cut off inside a wait for input has interrupts masked, which the
    // firmware unmasks a few instructions further on.
    hal::interruptsOn();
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
    // Names the compiler makes are upper case; a damaged store may bring any.
    for (uint32_t i = 0; i < len && !gForeignNames; ++i)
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
  // 0 (none), a finished entry, or the definition being compiled.
  check(gfAuto <= n || (gfCompiState && gfAuto == n + 1), "the auto-start choice names no defined word");
}

void checkCodeArea() {
  check(gfCodeIndex <= cfg::kCodeSize, "gfCodeIndex beyond the code area");
  for (uint32_t i = gfCodeIndex; i < cfg::kCodeSize; ++i)
    if (gfTCode[i] != 0) violation("free code byte " + std::to_string(i) + " is not zero");
}

// What SAVE would write now must pass the check of a loaded project whole:
// every finished entry and its code, the code no entry owns included; only a
// definition still open goes, with its code, and is no word lost (the restore
// tells of none). The tables are put back after.
void checkSlotCheckKeepsAll() {
  UserHeader dict[cfg::kUserEntries];
  uint8_t code[cfg::kCodeSize];
  std::memcpy(dict, gfUserHeader, sizeof dict);
  std::memcpy(code, gfTCode, sizeof code);
  uint32_t words = 0;
  uint32_t kept = store::trimDictionary(&words);
  uint32_t ownCode = gfCompiState ? std::min(gfCodeStartIndex, cfg::kCodeSize) : cfg::kCodeSize;
  bool same = kept == gfNextNameCompi && words == kept &&
              std::memcmp(gfUserHeader, dict, kept * sizeof(UserHeader)) == 0 &&
              std::memcmp(gfTCode, code, ownCode) == 0;
  std::memcpy(gfUserHeader, dict, sizeof dict);
  std::memcpy(gfTCode, code, sizeof code);
  if (!same)
    violation("the check of a loaded project keeps " + std::to_string(kept) + " of " +
              std::to_string(gfNextNameCompi) + " entries (" + std::to_string(words) +
              " words named) or changes the tables");
}

void checkStacks() {
  check(gfSP >= &gfDataStack[0] && gfSP <= &gfDataStack[cfg::kStackCells - 1], "gfSP outside gfDataStack");
  check(gfRP >= &gfReturnStack[0] && gfRP <= &gfReturnStack[cfg::kReturnCells - 1],
        "gfRP outside gfReturnStack");
}

// Ctrl-B prints its notice into whatever is being sent.
const std::string kNotice = " ->BackOP ";

std::string withoutNotices(std::string s) {
  for (size_t at; (at = s.find(kNotice)) != std::string::npos;) s.erase(at, kNotice.size());
  return s;
}

// Whether `output` begins with `typed` once notices are left out of it, at
// any place (a line's echo holds one or two at most). Typed text may spell a
// notice, so each one found may be either: all the ways are tried
// (reached[i * width + j]: shown[i..] still to match typed[j..]).
bool echoedWithNotices(const std::string& output, const std::string& typed) {
  const std::string shown = output.substr(0, typed.size() + 8 * kNotice.size());
  const size_t width = typed.size() + 1;
  std::vector<char> reached((shown.size() + 1) * width, 0);
  reached[0] = 1;
  for (size_t i = 0; i <= shown.size(); ++i) {
    for (size_t j = 0; j <= typed.size(); ++j) {
      if (!reached[i * width + j]) continue;
      if (j == typed.size()) return true;
      if (i < shown.size() && shown[i] == typed[j]) reached[(i + 1) * width + j + 1] = 1;
      if (shown.compare(i, kNotice.size(), kNotice) == 0) reached[(i + kNotice.size()) * width + j] = 1;
    }
  }
  return false;
}

// Whether the last answer of the console was `tail`, notices left out.
bool answeredWith(const char* tail) {
  std::string s = withoutNotices(gOutput);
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

// What the line input echoes for `typed` at the prompt, as the console's key
// rules give it: the echo up to the end of the line, or as far as `typed`
// goes. Ctrl-B and Ctrl-C never reach the line (the interrupt takes them).
std::string promptEcho(const std::string& typed) {
  constexpr char kBs = 0x08, kTab = 0x09, kLf = 0x0A, kCr = 0x0D, kCtrlR = 0x12, kEsc = 0x1B;
  constexpr uint32_t kLast = cfg::kTibLineMax - 1;
  const std::string erase = "\b \b";
  std::string bytes;
  for (char c : typed)
    if (c != 0x02 && c != 0x03) bytes += c;
  std::string echo;
  uint32_t pos = 0, comment = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == kLf || c == 0x00 || c == 0x01 || c == kEsc) continue;
    if (c == kTab) c = ' ';
    if (c == ' ' && pos >= cfg::kLineBreakCol && !comment) return echo + '\r';
    if (c == '(' || c == '/') {
      if (comment) continue;
      echo += c;
      if (++i == bytes.size()) return echo;
      char next = bytes[i];
      if (next == (c == '(' ? ' ' : '/')) {
        comment = pos + 1;
        echo += erase;
      } else if (pos + 1 <= kLast) {
        pos += 2;
        echo += next;
      } else if (pos <= kLast) {
        pos += 1;
      } else {
        echo += erase;
      }
      continue;
    }
    if (c == kCtrlR) return echo;
    if (c == kBs) {
      if (!comment && pos > 0) {
        --pos;
        echo += erase;
      }
      continue;
    }
    if (c == kCr) return pos != 0 && comment != 1 ? echo + '\r' : echo;
    if (comment || pos > kLast) continue;
    ++pos;
    echo += c;
  }
  return echo;
}

uint32_t dropsSoFar() { return gRxDropped + hostChip().overruns(); }

// The line typed last at the prompt must have been echoed as typed, unless a
// byte was lost on the way (an overrun, a full ring).
void checkEcho() {
  EchoCheck& e = gEchoCheck;
  if (!e.armed) return;
  e.armed = false;
  if (dropsSoFar() != e.drops) return;
  if (!echoedWithNotices(gOutput.substr(std::min(e.start, gOutput.size())), e.expected))
    violation("the echo of a line typed at the prompt is not what was typed: expected \"" +
              escaped(e.expected) + "\"");
}

// The next chunk of input, once the firmware waits with nothing left to read.
// Typed at the prompt, its echo is checked.
void releaseChunk() {
  checkEcho();
  std::string chunk = std::move(gChunks.front());
  gChunks.pop_front();
  if (atPrompt()) gEchoCheck = EchoCheck{true, gOutput.size(), promptEcho(chunk), dropsSoFar()};
  hostChip().inputBytes(chunk);
}

// The input as the chunks of a paced console: one per line, its CR included.
void queueLines(const std::string& input) {
  gChunks.clear();
  for (size_t at = 0; at < input.size();) {
    size_t cr = input.find('\r', at);
    size_t end = cr == std::string::npos ? input.size() : cr + 1;
    gChunks.push_back(input.substr(at, end - at));
    at = end;
  }
}

uint8_t* storeBytes() { return hostChip().flash() + kStoreOffset; }
std::vector<uint8_t> storeImage() { return {storeBytes(), storeBytes() + cfg::kStoreSize}; }
void setStore(const std::vector<uint8_t>& image) { std::memcpy(storeBytes(), image.data(), cfg::kStoreSize); }

// Copies bytes that the sanitizer must not look at: the block of variables
// holds the poisoned parts of SRAM and the red zones around globals. By
// words (the block is aligned), through volatile stores that no compiler turns
// into a call of the intercepted memcpy.
__attribute__((no_sanitize("address"))) void copyRaw(uint8_t* to, const uint8_t* from, size_t n) {
  size_t words = n / 8;
  auto* t = reinterpret_cast<volatile uint64_t*>(to);
  const auto* f = reinterpret_cast<const uint64_t*>(from);
  for (size_t i = 0; i < words; ++i) t[i] = f[i];
  for (size_t i = words * 8; i < n; ++i) reinterpret_cast<volatile uint8_t*>(to)[i] = from[i];
}

void keepStateAtReset() {
  gStateAtReset.resize(static_cast<size_t>(vx_state_end - vx_state_start));
  copyRaw(gStateAtReset.data(), vx_state_start, gStateAtReset.size());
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
                   static_cast<int32_t>(n),
                   kind::VARCON | gfCodeIndex};
  }
}

// The fixture of an input (the count of its 0x01 option bytes): one fills the
// code area, two the dictionary, three both.
void applyFixture(uint32_t n) {
  if (n & 1) fillCodeArea();
  if (n & 2) fillDictionary();
  abortState();
}

// The firmware waits with nothing left to read: the next chunk comes, if
// there is one. With the input used up, away from the prompt (in a half-typed
// line, a confirmation, a KEY) it gets line ends once, with time of their own,
// and the run goes on where it stands.
bool inputWait() {
  model::Chip& chip = hostChip();
  if (chip.inputExhausted()) {
    if (!gChunks.empty()) {
      releaseChunk();
    } else {
      if (gSettled || atPrompt()) return false;
      gSettled = true;
      chip.inputBytes(std::string(kSettleLineEnds, '\r'));
      gStepsLeft = kStepsPerRun + kSettleLineEnds * kStepsPerByte;
    }
  }
  chip.idle();
  return true;
}

// Types `input` line by line from the prompt; true when the prompt is reached again.
bool typeLines(const std::string& input) {
  queueLines(input);
  gSettled = false;
  bool waited = runUntilWait([] { mainLoop(); }, input.size(), budgetFor(input.size()));
  if (waited) checkEcho();
  return waited && atPrompt();
}

// A power-up on the store as it stands, whatever the run before left: a new
// chip (every peripheral at its reset state, nothing on the line, the clock
// at 0) with the flash as it was, the variables of the firmware and SRAM as
// the reset handler leaves them and the board seam as at a reset (interrupts
// unmasked); then the start-up sequence up to the prompt. PA9 held low keeps
// the auto-start word from running.
bool powerUp(bool cancelPin) {
  model::Chip& chip = hostChip();
  std::vector<uint8_t> store = storeImage();
  chip.~Chip();
  new (&chip) model::Chip();
  chip.attachSram(host::sramBuffer());
  chip.onTransmit = onTransmit;
  setStore(store);
  copyRaw(vx_state_start, gStateAtReset.data(), gStateAtReset.size());
  gChunks.clear();
  gOutput.clear();
  chip.holdPin(kCancelPin, cancelPin ? 0 : -1);
  bool waited = runUntilWait([] { firmwareMain(); }, 0, budgetFor(0, kStartUpSteps));
  chip.holdPin(kCancelPin, -1);
  return waited && atPrompt();
}

// A new chip with its store erased, powered up: the empty project at the
// prompt, the start-up's output left out.
void startFresh() {
  std::memset(storeBytes(), 0xFF, cfg::kStoreSize);
  check(powerUp(false), "the power-up of a new chip did not reach the prompt");
  gOutput.clear();
}

// SAVE into `project`, confirmed, as if typed at the prompt. False when the
// power went during it.
bool save(uint32_t project) {
  gChunks = {"Y"};
  gSettled = false;
  bool waited = runUntilWait(
      [project] {
        push(static_cast<int32_t>(project));
        op_SAVEFLASH();
        mainLoop();
      },
      1, budgetFor(1));
  if (hostChip().powerCut()) return false;
  check(waited && atPrompt() && gProject == project, "SAVE did not come back to the prompt");
  return true;
}

// A project as it lies in RAM: its two tables and the settings a slot holds.
struct Project {
  std::vector<uint8_t> dict, code;
  uint32_t numBase, spiMode, spiBits, spiClock, autoIndex;
  int32_t freq, pwm1, pwm2;

  static Project inRam() {
    const auto* d = reinterpret_cast<const uint8_t*>(gfUserHeader);
    return Project{{d, d + sizeof gfUserHeader},
                   {gfTCode, gfTCode + sizeof gfTCode},
                   gfNumBase,
                   gfSpiMode,
                   gfSpiBits,
                   gfSpiClock,
                   gfAuto,
                   gfFreq,
                   gfPWM1,
                   gfPWM2};
  }
  void toRam() const {
    std::memcpy(gfUserHeader, dict.data(), dict.size());
    std::memcpy(gfTCode, code.data(), code.size());
    gfNumBase = numBase;
    gfSpiMode = spiMode;
    gfSpiBits = spiBits;
    gfSpiClock = spiClock;
    gfAuto = autoIndex;
    gfFreq = freq;
    gfPWM1 = pwm1;
    gfPWM2 = pwm2;
    abortState();
  }
};

// After SAVE into `project` and a power-up with PA9 low, everything the slot
// holds is back (PWM2 only with a frequency; the auto-start choice in the
// slot's header, since the pin cleared it in RAM).
void checkRoundTrip(const Project& saved, uint32_t project) {
  Project now = Project::inRam();
  check(now.dict == saved.dict, "the dictionary did not come back whole from the store");
  check(now.code == saved.code, "the code area did not come back whole from the store");
  check(now.numBase == saved.numBase && now.spiMode == saved.spiMode && now.spiBits == saved.spiBits &&
            now.spiClock == saved.spiClock && now.freq == saved.freq && now.pwm1 == saved.pwm1 &&
            now.pwm2 == (saved.freq != 0 ? saved.pwm2 : -1),
        "a setting did not come back from the store");
  check(gProject == project && gfAuto == 0, "the power-up did not restore the saved project");
  uint32_t autoAt = (project == 1 ? cfg::kSlot1Addr : cfg::kSlot2Addr) + 8 - cfg::kFlashBase;
  const uint8_t* flash = hostChip().flash();
  check(static_cast<uint16_t>(~(flash[autoAt] | flash[autoAt + 1] << 8)) == saved.autoIndex,
        "the slot does not hold the auto-start choice");
}

// SAVE of what the input left, with settings no word sets yet (within what a
// slot holds), then a power-up that must give it all back.
void saveAndPowerUp(uint32_t seed) {
  std::mt19937 rnd(seed);
  uint32_t project = 1 + rnd() % 2;
  gfSpiMode = rnd() % 4;
  gfSpiBits = 4 + rnd() % 29;
  gfSpiClock = rnd() % 65536;
  gfFreq = static_cast<int32_t>(rnd() % 4 == 0 ? 0 : rnd() % 65536);
  gfPWM1 = static_cast<int32_t>(rnd() % 2002) - 1;
  gfPWM2 = static_cast<int32_t>(rnd() % 2002) - 1;
  Project saved = Project::inRam();
  save(project);
  check(powerUp(true), "the power-up after a SAVE did not reach the prompt");
  checkPrompt();
  checkRoundTrip(saved, project);
}

// Two projects with every kind of code byte, for the store images to start
// from: the older in slot 1, the newer (in base 16, with a REPLACE) in slot 2,
// which the settings page names.
const char kOlderProject[] =
    ": SQ DUP * ; 7 VARCON LIM : T1 IF 1 ELSE 2 THEN . ;\r"
    ": CS 3 CASE .\" three\" ELSE 4 CASE .\" four\" ELSE\r"
    ".\" other\" THEN THEN DROP ;\r"
    ": CD 3 DO DUP . 1- DUP 0= UNTIL DROP ;\r"
    ": CN 0 5 1 FOR I 2 MOD IF CONTI THEN I . LOOP ;\r"
    "AUTOEXE CN 1 SAVE\rY";
const char kNewerProject[] =
    ": AB 0 DO 1+ DUP 5 == IF BREAK THEN AGAIN . ;\r"
    ": CU 0 DO 1+ DUP . DUP 3 < WHILE DROP ; 9 VARCON K\r"
    ": WK 300 W K K . ; : RR DO 1 IF RP-1 RETURN THEN AGAIN ;\r"
    ": LT 10 <CASE .\" small\" THEN 20 >CASE .\" big\" THEN DROP ;\r"
    ": NL 1 2 1 FOR 1 3 1 FOR I . LOOP LOOP ;\r"
    ": TX .\" A\\41\" -7 ARRAY ; REPLACE NL AB HX AUTOEXE CU 2 SAVE\rY";
std::vector<uint8_t> gBaseStore;

void makeBaseStore() {
  startFresh();
  check(typeLines(kOlderProject), "the older base project did not build");
  emptyForth();
  check(typeLines(kNewerProject), "the newer base project did not build");
  check(gOutput.find("Error") == std::string::npos, "a base project did not build cleanly");
  gBaseStore = storeImage();
}

// Over slot `offset` (from the store's start), what a SAVE of the slot image
// `image` leaves when the power goes after `steps` erase and program steps:
// its three pages erased, then its half-words programmed in ascending order.
void tornSlot(uint8_t* store, uint32_t offset, const uint8_t* image, uint32_t steps) {
  for (uint32_t page = 0; page < kSlotSize && steps > 0; page += cfg::kFlashPage, --steps)
    std::memset(store + offset + page, 0xFF, cfg::kFlashPage);
  for (uint32_t b = 0; b < kSlotSize && steps > 0; b += 2, --steps)
    std::memcpy(store + offset + b, image + b, 2);
}

// The erase and program steps of a SAVE into a slot: the settings page (erase,
// two half-words), then the slot's.
constexpr uint32_t kSaveSteps = 3 + kSlotSteps;

// What a SAVE into slot 1 of the store `saved` leaves of the store `store`
// when the power goes after `steps` steps.
std::vector<uint8_t> savedUpTo(std::vector<uint8_t> store, const std::vector<uint8_t>& saved,
                               uint32_t steps) {
  if (steps > 0) std::memset(store.data(), 0xFF, cfg::kFlashPage);
  for (uint32_t half = 0; half < 2 && half + 1 < steps; ++half)
    std::memcpy(store.data() + 2 * half, saved.data() + 2 * half, 2);
  if (steps > 3) tornSlot(store.data(), kSlot1, saved.data() + kSlot1, steps - 3);
  return store;
}

// What a store meets: flipped bits, foreign bytes, a page erased, a SAVE torn
// part-way (the newer project over the older), or noise; the settings page
// names a slot, or the empty project, most of the time.
void damageStore(uint32_t seed) {
  std::mt19937 rnd(seed);
  auto pick = [&rnd](uint32_t n) { return static_cast<uint32_t>(rnd() % n); };
  std::vector<uint8_t> store = gBaseStore;
  switch (pick(5)) {
    case 0:
      for (uint32_t flips = 1 + pick(16); flips > 0; --flips) {
        uint32_t bit = pick(cfg::kStoreSize * 8);
        store[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      }
      break;
    case 1:
      for (uint32_t at = pick(cfg::kStoreSize), n = 1 + pick(256); n > 0 && at < cfg::kStoreSize; --n)
        store[at++] = static_cast<uint8_t>(rnd());
      break;
    case 2: std::memset(store.data() + cfg::kFlashPage * (1 + pick(6)), 0xFF, cfg::kFlashPage); break;
    case 3: {
      std::vector<uint8_t> newer(store.begin() + kSlot2, store.begin() + kSlot2 + kSlotSize);
      tornSlot(store.data(), kSlot1, newer.data(), pick(kSlotSteps));
      break;
    }
    default:
      for (uint8_t& b : store) b = static_cast<uint8_t>(rnd());
      break;
  }
  if (pick(4) != 0) {
    uint16_t settings[2] = {static_cast<uint16_t>(~(pick(2) ? 16u : 10u)), static_cast<uint16_t>(~pick(3))};
    std::memcpy(store.data(), settings, sizeof settings);
  }
  setStore(store);
}

void startUp() {
  gEcho = std::getenv("VX_FUZZ_ECHO") != nullptr;
  host::setStopHook([](int status, const std::string& why) { throw RunEnded{status, why}; });
  host::setServiceHook(countStep);
  host::setInputWaitHook(inputWait);
  hostChip().onTransmit = onTransmit;
  keepStateAtReset();
  startFresh();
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
  makeBaseStore();
}

void ensureStarted() {
  static bool started = false;
  if (started) return;
  started = true;
  startUp();
}

// The addresses the raw register words would really access.
bool reachesRegister(int32_t addr) { return io::regAccessible(static_cast<uint32_t>(addr)); }

}  // namespace

// Three kernel ops are tamed by the linker (--wrap, see fuzz.cmake). The raw
// register words reach any peripheral: they can stop the clock or the console
// and leave faults that stick to the chip for every later input, so at an
// address they would access they only pop; elsewhere the firmware's own
// refusal runs. XNOP's busy loop runs natively in one step, where the step
// budget cannot see it, so its count is capped to keep the host from hanging.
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

namespace {

// Option bytes at the start of an input, each taken once (0x01 up to three
// times), in any order:
//   0x01        the fixtures of applyFixture, counted
//   0x04        the rest is typed line by line, each line when the firmware
//               waits for input; the echo of every line typed at the prompt is checked
//   0x05 SEED   a store damaged by damageStore(SEED), then a power-up; the rest
//               is typed at what it restored (the fixtures do not apply)
//   0x06 SEED   after the input, SAVE and a power-up (saveAndPowerUp(SEED))
// SEED is the next four bytes, little-endian (fewer at the end of the input).
struct Options {
  uint32_t fixtures = 0;
  bool paced = false;
  bool damaged = false;
  bool roundTrip = false;
  uint32_t damageSeed = 0;
  uint32_t tripSeed = 0;
};

size_t readOptions(const uint8_t* data, size_t size, Options* o) {
  size_t at = 0;
  auto seed = [&]() {
    uint32_t v = 0;
    for (int i = 0; i < 4 && at < size; ++i) v |= static_cast<uint32_t>(data[at++]) << (8 * i);
    return v;
  };
  while (at < size) {
    uint8_t b = data[at];
    if (b == 0x01 && o->fixtures < 3) {
      ++o->fixtures;
      ++at;
    } else if (b == 0x04 && !o->paced) {
      o->paced = true;
      ++at;
    } else if (b == 0x05 && !o->damaged) {
      o->damaged = true;
      ++at;
      o->damageSeed = seed();
    } else if (b == 0x06 && !o->roundTrip) {
      o->roundTrip = true;
      ++at;
      o->tripSeed = seed();
    } else {
      break;
    }
  }
  return at;
}

// Types gInput from the start the options choose, within `budget` steps, and
// checks what it leaves. False when the run was cut off.
bool runInput(const Options& options, uint64_t budget) {
  gForeignNames = options.damaged;
  if (options.damaged) {
    damageStore(options.damageSeed);
    // With PA9 high a restored auto-start word runs, and may run for ever.
    bool cancel = options.damageSeed & 0x80000000u;
    bool reached = powerUp(cancel);
    check(reached || (!cancel && gfExecUser), "the power-up on a damaged store did not reach the prompt");
    if (!reached) return false;
    checkPrompt();
  } else {
    startFresh();
    applyFixture(options.fixtures);
  }
  model::Chip& chip = hostChip();
  gSettled = false;
  gChunks.clear();
  if (options.paced)
    queueLines(gInput);
  else
    chip.inputBytes(gInput);
  bool waited = runUntilWait([] { mainLoop(); }, gInput.size(), budget);
  // Cut off, or still waiting inside a word (a KEY loop): only the bounds hold.
  checkStacks();
  check(gfNextNameCompi <= cfg::kUserEntries, "gfNextNameCompi beyond the dictionary");
  bool idle = waited && atPrompt();
  if (waited) checkEcho();
  gEchoCheck.armed = false;
  if (idle) checkPrompt();
  if (idle && options.roundTrip && !gfCompiState) saveAndPowerUp(options.tripSeed);
  if (gEcho) std::fflush(stdout);
  return waited;
}

}  // namespace

int fuzzOneInput(const uint8_t* data, size_t size) {
  ensureStarted();
  Options options;
  size_t skip = readOptions(data, size, &options);
  gInput.assign(reinterpret_cast<const char*>(data) + skip, size - skip);
  runInput(options, budgetFor(gInput.size()));
  return 0;
}

namespace {
// Typed by the budget-cut sweep: waits for the bytes of a comment, of KEY and
// in MS, a Ctrl-B, and output. The probe's answer depends on the time since
// the power-up (RANDOM) and on every byte arriving.
const char kCutInput[] = "( a comment\r: K2 KEY EMIT ; K2\rz\x02 2 MS 7 .\r";
const char kProbe[] = "RANDOM . 1 2 + .\r";
}  // namespace

int budgetCutSweep() {
  ensureStarted();
  const Options plain;
  gInput = kProbe;
  check(runInput(plain, budgetFor(gInput.size())), "the probe of the budget-cut sweep did not finish");
  const std::string fresh = gOutput;
  int cuts = 0;
  for (uint64_t budget = 0;; ++budget, ++cuts) {
    gInput = kCutInput;
    if (runInput(plain, budget)) break;
    gInput = kProbe;
    runInput(plain, budgetFor(gInput.size()));
    if (gOutput != fresh)
      violation("after a run cut off at step " + std::to_string(budget) +
                ", the next input answered otherwise than after a fresh start: \"" + escaped(fresh) + "\"");
  }
  return cuts;
}

// The project written over slot 1: records into page B, code into page C.
// With another factor it is the project the slot held before: the same words
// with the same code but for one number, which no check of the code can tell
// from the newer.
std::string sweepProject(uint32_t factor) {
  std::string lines = "5 VARCON PV : P2 PV 1 5 1 FOR I * LOOP . ; AUTOEXE P2\r";
  for (int i = 0; i < 64; ++i)
    lines += ": Q" + std::to_string(i) + " " + std::to_string(i * 37) + " " + std::to_string(factor) +
             " * DROP ;\r";
  return lines + ": P3 4 CASE .\" four\" ELSE .\" x\" THEN DROP ; 12 VARCON PW\r";
}

// After a cut, each word the power-up brought back is the word a SAVE wrote
// and runs exactly the code that SAVE wrote: the records kept and the code
// below the used end are those of `saved`.
void checkOwnWords(const Project& saved, const std::string& cut) {
  if (std::memcmp(gfUserHeader, saved.dict.data(), gfNextNameCompi * sizeof(UserHeader)) != 0)
    violation(cut + "a word came back other than the SAVE wrote it");
  if (std::memcmp(gfTCode, saved.code.data(), gfCodeIndex) != 0)
    violation(cut + "a word runs code that is not its own");
}

// The power-up tells of a project cut back, just before its status report:
// certainly when two or more words that slot 1's records name are missing,
// never when none is (or no slot 1 with content was restored). One missing may
// be the last record, taken as a definition still open at SAVE, which is no
// word yet.
void checkDamageTold(const std::string& cut) {
  uint32_t stored[3], base = 10, project = 0, named = 0;  // settings word 0, slot words 0 and 1
  std::memcpy(&stored[0], storeBytes(), 4);
  std::memcpy(&stored[1], storeBytes() + kSlot1, 8);
  store::decodeSettingsPage(stored[0], &base, &project);
  bool restored = project == 1 && !store::slotEmpty(stored[1], stored[2]);
  for (uint32_t k = 0; k < cfg::kUserEntries && restored; ++k)
    named += storeBytes()[kSlot1 + store::kDictOffset + k * sizeof(UserHeader)] != 0xFF;
  const uint32_t kept = gfNextNameCompi;
  const std::string line = "\rDamaged project: " + std::to_string(kept) + " of " + std::to_string(named) +
                           " words kept\rDataStack=";
  bool told = gOutput.find(line) != std::string::npos;
  bool anyTold = gOutput.find("Damaged") != std::string::npos;
  if (named > kept + 1 && !told) violation(cut + "the power-up did not tell: " + escaped(line));
  if (named <= kept && anyTold) violation(cut + "the power-up told of damage to a whole project");
  if (anyTold && !told) violation(cut + "the power-up told of damage other than " + escaped(line));
}

int powerCutSweep() {
  ensureStarted();
  startFresh();
  setStore(gBaseStore);
  check(typeLines(sweepProject(999)), "the older project of the power-cut sweep did not build");
  const Project older = Project::inRam();
  check(save(1), "the older project of the power-cut sweep was not saved");
  const std::vector<uint8_t> before = storeImage();
  emptyForth();
  check(typeLines(sweepProject(1000)), "the project of the power-cut sweep did not build");
  const Project project = Project::inRam();
  // The whole SAVE once: what each step leaves, and the round trip.
  check(save(1), "the SAVE of the sweep did not finish");
  const std::vector<uint8_t> after = storeImage();
  check(powerUp(true), "the power-up after the whole SAVE did not reach the prompt");
  checkPrompt();
  checkRoundTrip(project, 1);
  checkDamageTold("the whole SAVE: ");

  model::Chip& chip = hostChip();
  for (uint32_t n = 0; n < kSaveSteps; ++n) {
    setStore(before);
    project.toRam();
    chip.cutPowerAfter(n);
    chip.onPowerCut = [] { throw PowerGone{}; };
    bool finished = save(1);
    chip.onPowerCut = nullptr;
    chip.cutPowerAfter(-1);
    std::string cut = "power cut after " + std::to_string(n) + " flash steps: ";
    check(!finished, "a SAVE finished although the power went");
    std::vector<uint8_t> now = storeImage(), expected = savedUpTo(before, after, n);
    if (now != expected) {
      size_t at = std::mismatch(now.begin(), now.end(), expected.begin()).first - now.begin();
      violation(cut + "store byte " + std::to_string(at) + " is not what the SAVE had written up to there");
    }
    if (!powerUp(false)) violation(cut + "the power-up did not reach the prompt");
    checkPrompt();
    // Until the slot's first erase it holds the older project whole.
    checkOwnWords(n <= kSaveSteps - kSlotSteps ? older : project, cut);
    checkDamageTold(cut);
  }
  return static_cast<int>(kSaveSteps);
}
