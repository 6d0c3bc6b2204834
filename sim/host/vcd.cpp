// The --vcd recorder. One identifier character per pin ('a' for PA0 ..
// 'x' for PB7); a change is written only when the level differs.
#include "sim/host/vcd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {
namespace {

struct Vcd {
  FILE* file = nullptr;
  model::Chip* chip = nullptr;
  uint64_t lastNs = 0;
  char level[model::kPins] = {};
};
Vcd gVcd;

char vcdLevel(int level) {
  if (level == model::Chip::kClash) return 'x';
  return level < 0 ? 'z' : (level ? '1' : '0');
}

char vcdId(int pin) { return static_cast<char>('a' + pin); }

void vcdAt(uint64_t ns) {
  if (ns == gVcd.lastNs) return;
  std::fprintf(gVcd.file, "#%llu\n", static_cast<unsigned long long>(ns));
  gVcd.lastNs = ns;
}

void vcdChange(uint64_t cycles, int pin, int level) {
  if (!gVcd.file || pin < 0 || pin >= model::kPins) return;
  char c = vcdLevel(level);
  if (gVcd.level[pin] == c) return;
  gVcd.level[pin] = c;
  vcdAt(model::cyclesToNs(cycles));
  std::fprintf(gVcd.file, "%c%c\n", c, vcdId(pin));
}

// The end of the recording is the end of the run, so the last levels show.
void vcdClose() {
  if (!gVcd.file) return;
  vcdAt(model::cyclesToNs(gVcd.chip->now()));
  std::fclose(gVcd.file);
  gVcd.file = nullptr;
}

}  // namespace

bool startVcd(model::Chip& chip, const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    *error = "--vcd " + path + ": " + std::strerror(errno);
    return false;
  }
  gVcd.file = f;
  gVcd.chip = &chip;
  gVcd.lastNs = 0;
  std::fprintf(f, "$version vantix $end\n$timescale 1 ns $end\n$scope module board $end\n");
  for (int pin = 0; pin < model::kPins; ++pin) {
    std::fprintf(f, "$var wire 1 %c %s $end\n", vcdId(pin), model::pinName(pin).c_str());
  }
  std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (int pin = 0; pin < model::kPins; ++pin) {
    gVcd.level[pin] = vcdLevel(chip.pinLevel(pin));
    std::fprintf(f, "%c%c\n", gVcd.level[pin], vcdId(pin));
  }
  std::fprintf(f, "$end\n");
  chip.onPinChange = vcdChange;
  std::atexit(vcdClose);
  return true;
}

}  // namespace cli
