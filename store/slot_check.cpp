// The check of a loaded project (see slot_check.hpp).
#include "store/slot_check.hpp"

#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "debug/maintain.hpp"

namespace store {

namespace {
constexpr uint32_t kTextMax = 79u;  // the longest text ." compiles

bool nameTerminated(const char* name) {
  if (name[0] == 0) return false;
  for (uint32_t i = 1; i < 8; ++i)
    if (name[i] == 0) return true;
  return false;
}

// Bytes that begin an instruction in compiled code: the ops compiled as their
// own byte, ';', the run-time ops the compiler lays down, and references to
// entries up to the word's own index k.
bool compiledOp(const tcode::Instr& in, uint32_t k) {
  if (in.userRef) return static_cast<uint32_t>(in.value) <= k;
  if (in.op == tc::SEMI || (in.op >= tc::doSTR && in.op <= tc::doLOOP)) return true;
  return (kernelAttributes(in.op) & (attr::IMM | attr::RTO)) == 0;
}

// Walks the code of colon word k from `start`; on success `last` is its ';'.
bool codeWalks(uint32_t k, uint32_t start, uint32_t end, uint32_t& last) {
  tcode::Instr in;
  for (uint32_t i = start; i < end; i += in.length) {
    if (!tcode::decode(i, in) || i + in.length > end || !compiledOp(in, k)) return false;
    if (in.userRef) continue;
    if (in.op == tc::SEMI) {
      last = i;
      return true;
    }
    uint32_t v = static_cast<uint32_t>(in.value);
    if (in.operand == Operand::VAR && (v >= k || !isVarcon(v))) return false;
    if (in.operand == Operand::STR && v > kTextMax) return false;
  }
  return false;
}

bool instructionAt(uint32_t start, uint32_t target) {
  tcode::Instr in;
  uint32_t i = start;
  while (i < target && tcode::decode(i, in)) i += in.length;
  return i == target;
}

// Branch targets lie inside the word, on an instruction, and behind its first
// one: the compiler's loops go back behind their doDO or doFOR.
bool branchesInside(uint32_t start, uint32_t last) {
  tcode::Instr in;
  for (uint32_t i = start; i < last; i += in.length) {
    tcode::decode(i, in);
    if (in.userRef || in.operand != Operand::BRANCH) continue;
    uint32_t target = static_cast<uint32_t>(in.value) + 1u - (cfg::kCodeAddr & 0xFFFFu);
    if (target <= start || target > last || !instructionAt(start, target)) return false;
  }
  return true;
}

// The name and the attribute word as the compiler writes them, and a start
// code index no earlier than the end of the colon words before (`floor`).
bool recordShaped(uint32_t k, uint32_t floor) {
  const UserHeader& r = gfUserHeader[k];
  if (!nameTerminated(r.name)) return false;
  if (r.attribute & ~(kind::MASK | kind::START_MASK)) return false;
  uint32_t start = startIndexOf(k);
  return start >= floor && start <= cfg::kCodeSize;
}

// Code is appended in order, but a VARCON may record an index behind the used
// code (FORGET moves the index back there; ABORT moves it further down), so
// only the colon words raise the floor.
bool recordFits(uint32_t k, uint32_t end, uint32_t& floor) {
  if (!recordShaped(k, floor)) return false;
  if (isVarcon(k)) return true;  // any value
  uint32_t start = startIndexOf(k), last = 0;
  if (!codeWalks(k, start, end, last) || !branchesInside(start, last)) return false;
  floor = last + 1;
  return true;
}

// The entry of a definition open at SAVE: named, a colon word, the last record.
bool openAtSave(uint32_t k, uint32_t floor) {
  return recordShaped(k, floor) && !isVarcon(k) &&
         (k + 1 == cfg::kUserEntries || gfUserHeader[k + 1].name[0] == 0);
}

bool sameName(const char* a, const char* b) {
  for (uint32_t i = 0; i < 8; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return false;
}
}  // namespace

uint32_t trimDictionary(uint32_t* words) {
  // The bytes the compiler never fills stay ERROR (see cfg::kCodeLimit); a word
  // reaching them is no word SAVE can have written.
  for (uint32_t i = cfg::kCodeLimit; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  uint32_t end = tcode::usedCodeEnd();
  uint32_t kept = 0, floor = 0;
  while (kept < cfg::kUserEntries && recordFits(kept, end, floor)) ++kept;
  uint32_t named = kept;
  if (kept < cfg::kUserEntries) {
    bool open = openAtSave(kept, floor);
    uint32_t cut = open ? startIndexOf(kept) : floor;
    named -= open;  // the open definition's record is named, and no word yet
    bool dropped = false;
    for (uint32_t i = kept; i < cfg::kUserEntries; ++i) {
      const uint8_t* raw = reinterpret_cast<const uint8_t*>(&gfUserHeader[i]);
      named += raw[0] != 0;
      for (uint32_t b = 0; b < sizeof(UserHeader); ++b) dropped |= raw[b] != 0;
      gfUserHeader[i] = UserHeader{};
    }
    if (dropped)
      for (uint32_t i = cut; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  }
  restoreLostReplacements(kept);
  if (words) *words = named;
  return kept;
}

bool predefinedIntact() {
  for (uint32_t i = 0; i < cfg::kPredefinedEntries; ++i)
    if (!sameName(gfUserHeader[i].name, kPredefined[i].name) || gfUserHeader[i].attribute != kind::VARCON)
      return false;
  return true;
}

}  // namespace store
