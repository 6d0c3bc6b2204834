// The store layout as pure functions (see layout.hpp).
#include "store/layout.hpp"

#include "compiler/tcode.hpp"

namespace store {

namespace {
constexpr uint32_t kPwmMax = 2000u;
constexpr uint32_t kPwmNegative = 2048u;  // stored values above this are negative
constexpr uint32_t kSpiBitsMin = 4u;
constexpr uint32_t kSpiBitsMax = 32u;
constexpr uint32_t kPredefined = 5u;
constexpr uint32_t kTextMax = 79u;  // the longest text ." compiles
constexpr char kPredefinedNames[kPredefined][8] = {"V1", "V2", "V3", "V4", "NSTP"};

uint16_t ramHalf(const uint8_t* image, uint32_t at) {
  return static_cast<uint16_t>(image[at] | (image[at + 1] << 8));
}

int32_t pwmFrom(uint16_t v) {
  int32_t pwm = v > kPwmNegative ? static_cast<int32_t>(v) - 65536 : static_cast<int32_t>(v);
  if (pwm < 0) return -1;
  return pwm > static_cast<int32_t>(kPwmMax) ? static_cast<int32_t>(kPwmMax) : pwm;
}

bool nameTerminated(const char* name) {
  if (name[0] == 0) return false;
  for (uint32_t i = 1; i < 8; ++i)
    if (name[i] == 0) return true;
  return false;
}

uint32_t startOf(uint32_t k) { return gfUserHeader[k].attribute & kind::START_MASK; }

// Bytes that begin an instruction in compiled code: the ops compiled as their
// own byte, ';', the run-time ops the compiler lays down, and references to
// entries up to the word's own index k.
bool compiledOp(const tcode::Instr& in, uint32_t k) {
  if (in.userRef) return static_cast<uint32_t>(in.value) <= k;
  if (in.op == tc::SEMI || (in.op >= tc::doSTR && in.op <= tc::doLOOP)) return true;
  return (gfKernelAttributes[in.op] & (attr::IMM | attr::RTO)) == 0;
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

// Branch targets lie inside the word, on an instruction.
bool branchesInside(uint32_t start, uint32_t last) {
  tcode::Instr in;
  for (uint32_t i = start; i < last; i += in.length) {
    tcode::decode(i, in);
    if (in.userRef || in.operand != Operand::BRANCH) continue;
    uint32_t target = static_cast<uint32_t>(in.value) + 1u - (cfg::kCodeAddr & 0xFFFFu);
    if (target < start || target > last || !instructionAt(start, target)) return false;
  }
  return true;
}

// Code is appended in order: a record starts no earlier than the record before
// it, and a colon word's code begins behind the code of the colon word before.
bool recordFits(uint32_t k, uint32_t end, uint32_t& floor) {
  const UserHeader& r = gfUserHeader[k];
  if (!nameTerminated(r.name)) return false;
  if (r.attribute & ~(kind::MASK | kind::START_MASK)) return false;
  uint32_t start = r.attribute & kind::START_MASK;
  if (start > end || start < floor) return false;
  if (r.attribute & kind::MASK) {  // a VARCON holds any value
    floor = start;
    return true;
  }
  uint32_t last = 0;
  if (!codeWalks(k, start, end, last) || !branchesInside(start, last)) return false;
  floor = last + 1;
  return true;
}

// REPLACE only ever points a word at the code of a later colon word.
void restoreLostReplacements(uint32_t kept) {
  for (uint32_t k = 0; k < kept; ++k) {
    if (isVarcon(k)) continue;
    uint32_t target = static_cast<uint32_t>(gfUserHeader[k].codeAddr);
    bool named = target == codeAddrOf(startOf(k));
    for (uint32_t j = k + 1; j < kept && !named; ++j)
      named = !isVarcon(j) && target == codeAddrOf(startOf(j));
    if (!named) gfUserHeader[k].codeAddr = static_cast<int32_t>(codeAddrOf(startOf(k)));
  }
}

bool sameName(const char* a, const char* b) {
  for (uint32_t i = 0; i < 8; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return false;
}
}  // namespace

uint32_t slotAddr(uint32_t project) {
  if (project == 1) return cfg::kSlot1Addr;
  if (project == 2) return cfg::kSlot2Addr;
  return 0;
}

uint16_t configWord(const Settings& s) {
  uint32_t w = (s.numBase != 10 ? 1u : 0u) | ((s.spiMode & 3u) << 9) |
               (((s.spiBits - kSpiBitsMin) & 0x1Fu) << 11);
  return static_cast<uint16_t>(w);
}

uint16_t slotHalf(uint32_t offset, const Settings& s, const uint8_t* dict, const uint8_t* code) {
  if (offset >= kCodeOffset) return static_cast<uint16_t>(~ramHalf(code, offset - kCodeOffset));
  if (offset >= kDictOffset) return static_cast<uint16_t>(~ramHalf(dict, offset - kDictOffset));
  uint32_t v = 0;
  switch (offset) {
    case 0: return kTag0;
    case 2: return kTag1;
    case 4: v = configWord(s); break;
    case 6: v = s.spiClock; break;
    case 8: v = s.autoIndex; break;
    case 10: v = s.freq; break;
    case 12: v = static_cast<uint32_t>(s.pwm1); break;
    default: v = static_cast<uint32_t>(s.pwm2); break;
  }
  return static_cast<uint16_t>(~v);
}

Settings decodeHeader(const uint16_t stored[8]) {
  uint16_t config = static_cast<uint16_t>(~stored[2]);
  Settings s{};
  s.numBase = (config & 1u) ? 16u : 10u;
  s.spiMode = (config >> 9) & 3u;
  s.spiBits = ((config >> 11) & 0x1Fu) + kSpiBitsMin;
  if (s.spiBits > kSpiBitsMax) s.spiBits = kSpiBitsMax;
  s.spiClock = static_cast<uint16_t>(~stored[3]);
  s.autoIndex = static_cast<uint16_t>(~stored[4]);
  s.freq = static_cast<uint16_t>(~stored[5]);
  s.pwm1 = pwmFrom(static_cast<uint16_t>(~stored[6]));
  s.pwm2 = pwmFrom(static_cast<uint16_t>(~stored[7]));
  return s;
}

uint16_t settingsHalf(uint32_t offset, uint32_t numBase, uint32_t project) {
  return static_cast<uint16_t>(~(offset == 0 ? numBase : project));
}

bool decodeSettingsPage(uint32_t word0, uint32_t* numBase, uint32_t* project) {
  if (word0 == 0xFFFFFFFFu) return false;
  uint32_t base = ~word0 & 0xFFu;
  uint32_t p = (~word0 >> 16) & 0xFFu;
  *numBase = base == 16 ? 16u : 10u;
  *project = p <= 2 ? p : 0u;
  return true;
}

uint32_t codeEnd(const uint8_t* code) {
  for (uint32_t i = cfg::kCodeSize; i-- > 0;)
    if (code[i] == tc::SEMI) return i + 1;
  return 0;
}

uint32_t trimDictionary() {
  uint32_t end = codeEnd(gfTCode);
  uint32_t kept = 0, floor = 0;
  while (kept < cfg::kUserEntries && recordFits(kept, end, floor)) ++kept;
  bool dropped = false;
  for (uint32_t i = kept; i < cfg::kUserEntries; ++i) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&gfUserHeader[i]);
    for (uint32_t b = 0; b < sizeof(UserHeader); ++b) dropped |= raw[b] != 0;
    gfUserHeader[i] = UserHeader{};
  }
  // The code behind the kept words belonged to dropped ones: free it.
  if (dropped)
    for (uint32_t i = floor; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  restoreLostReplacements(kept);
  return kept;
}

bool predefinedIntact() {
  for (uint32_t i = 0; i < kPredefined; ++i)
    if (!sameName(gfUserHeader[i].name, kPredefinedNames[i]) ||
        gfUserHeader[i].attribute != kind::VARCON)
      return false;
  return true;
}

}  // namespace store
