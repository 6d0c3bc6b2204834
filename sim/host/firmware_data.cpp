// What the chip's reset code does for `vantix`: the firmware's data back to
// its start-up values and the fixed tables in SRAM cleared. The firmware's
// globals are ordinary globals of the host program; the link of vantix gathers
// them between two symbols (firmware_data.ld), and their values are kept
// before the first power-up. Where that script is not linked (the tests, the
// playground) the symbols are absent and the firmware cannot be started again.
#include <cstring>
#include <vector>

#include "core/config.hpp"
#include "sim/host/host.hpp"

#if !defined(__EMSCRIPTEN__)
extern "C" {
extern char vxFirmwareDataBegin[] __attribute__((weak));
extern char vxFirmwareDataEnd[] __attribute__((weak));
}
#endif

namespace {
std::vector<char> gStartValues;

// Byte by byte and without the address sanitizer's checks: between the
// globals lie its red zones, which this copy passes over as they are.
__attribute__((no_sanitize_address)) void copyBytes(volatile char* to, const volatile char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}
}  // namespace

namespace host {

bool keepFirmwareData() {
#if defined(__EMSCRIPTEN__)
  return false;
#else
  const char* begin = vxFirmwareDataBegin;
  const char* end = vxFirmwareDataEnd;
  if (!begin || !end || end <= begin) return false;
  gStartValues.resize(static_cast<size_t>(end - begin));
  copyBytes(gStartValues.data(), begin, gStartValues.size());
  return true;
#endif
}

void restoreFirmwareData() {
#if !defined(__EMSCRIPTEN__)
  if (!gStartValues.empty()) copyBytes(vxFirmwareDataBegin, gStartValues.data(), gStartValues.size());
#endif
  std::memset(sramBuffer(), 0, cfg::kArrayEnd - cfg::kSramBase);
}

}  // namespace host
