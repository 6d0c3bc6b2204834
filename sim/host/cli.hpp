// The command line shared by `vantix` and `vantix-emu`: options, the --paced
// input format, the pin and ADC settings, the flash store file and the VCD
// recorder. Depends on the chip model only, so both runners link it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/model/chip.hpp"

namespace cli {

struct Options {
  std::string flashFile;  // empty: the store lives in memory only
  std::string vcdFile;
  bool pty = false;
  bool paced = false;
  bool help = false;
  long cutPowerAfter = -1;  // flash erase and program steps until the power goes; -1: never
  std::vector<std::pair<int, int>> pins;     // pin 0..23, level 0/1
  std::vector<std::pair<int, uint16_t>> adc;  // channel 0..7, 12-bit value
  std::vector<std::string> positional;       // vantix-emu: the image
};

// Parses argv[1..]. Returns false with a one-line message in `error`.
bool parseOptions(int argc, char** argv, Options* out, std::string* error);
std::string usage(const std::string& program, const std::string& positional = "");

// The --paced input: one chunk per line of `input`.
//   text LF        the text with CR in place of the LF (a CR before the LF is dropped)
//   0x1E text LF   raw: the escapes of decodeEscapes decoded, nothing appended
//   0x1F text LF   raw, joined to the chunk before it (streams right behind it)
// Text after the last LF is a chunk of its own, as it is.
bool splitPacedInput(const std::string& input, std::vector<std::string>* chunks,
                     std::string* error);
// \r \n \t \e (ESC) \xHH \\ ; any other backslash sequence is an error.
bool decodeEscapes(const std::string& text, std::string* out, std::string* error);

// $XDG_DATA_HOME/vantix/flash.bin (or ~/.local/share/...), directories created.
bool defaultFlashPath(std::string* path, std::string* error);

// Pins, ADC values, the store file and the VCD recorder onto a fresh chip.
bool applyOptions(model::Chip& chip, const Options& options, std::string* error);

// Records every pin level of `chip` to `path` as a Value Change Dump with
// virtual time stamps (1 ns); the file is flushed and closed at exit.
bool startVcd(model::Chip& chip, const std::string& path, std::string* error);

}  // namespace cli
