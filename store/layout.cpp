// The store layout as pure functions (see layout.hpp).
#include "store/layout.hpp"

#include "core/config.hpp"
#include "words/io/io_calc.hpp"

namespace store {

namespace {
constexpr uint32_t kPwmNegative = 2048u;  // stored values above this are negative

// Low byte first; it also reads the byte after `at`, so `at` must stay at least one below the
// image size.
uint16_t ramHalf(const uint8_t* image, uint32_t at) {
  return static_cast<uint16_t>(image[at] | (image[at + 1] << 8));
}

// Takes the value already uncomplemented: 65535 becomes -1 and so off, while 2048 still counts as
// positive and is clamped.
int32_t pwmFrom(uint16_t v) {
  int32_t pwm = v > kPwmNegative ? static_cast<int32_t>(v) - 65536 : static_cast<int32_t>(v);
  return pwm < 0 ? hw::kPwmOff : io::pwmClamp(pwm);
}
}  // namespace

uint32_t slotAddr(uint32_t project) {
  if (project == 1) return cfg::kSlot1Addr;
  if (project == 2) return cfg::kSlot2Addr;
  return 0;
}

uint16_t configWord(const Settings& s) {
  // Base 16, mode 2 and four bits above the minimum give 1 | 0x400 | 0x2000 = 0x2401.
  uint32_t w =
      (s.numBase != 10 ? 1u : 0u) | ((s.spiMode & 3u) << 9) | (((s.spiBits - hw::kSpiBitsMin) & 0x1Fu) << 11);
  return static_cast<uint16_t>(w);
}

uint16_t slotHalf(uint32_t offset, const Settings& s, const uint8_t* dict, const uint8_t* code) {
  // The highest region is tested first, because a code offset also passes the dictionary test
  // below.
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
  // Only the low 16 bits survive: a PWM of -1 becomes 0xFFFF and is stored as 0x0000.
  return static_cast<uint16_t>(~v);
}

// The tags in stored[0] and stored[1] are not looked at here.
Settings decodeHeader(const uint16_t stored[8]) {
  uint16_t config = static_cast<uint16_t>(~stored[2]);
  Settings s{};
  s.numBase = (config & 1u) ? 16u : 10u;
  s.spiMode = (config >> 9) & 3u;
  s.spiBits = ((config >> 11) & 0x1Fu) + hw::kSpiBitsMin;
  // The five-bit field can hold 31 above the minimum, more than the maximum allows.
  if (s.spiBits > hw::kSpiBitsMax) s.spiBits = hw::kSpiBitsMax;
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
  // A blank page leaves both outputs untouched, so the caller's defaults stand.
  if (word0 == 0xFFFFFFFFu) return false;
  uint32_t base = ~word0 & 0xFFu;
  // The half-word at offset 2 is the upper half: 0xFFFDFFEF gives base 16, project 2.
  uint32_t p = (~word0 >> 16) & 0xFFu;
  *numBase = base == 16 ? 16u : 10u;
  *project = p <= 2 ? p : 0u;
  return true;
}

}  // namespace store
