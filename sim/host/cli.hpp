// The command line shared by `vantix` and `vantix-emu`: options, the --paced
// input format, the pin, wire and ADC settings, the flash store file. Depends
// on the chip model only, so both runners link it.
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
  bool version = false;
  bool interactiveAfter = false;              // -i: the terminal after the source files
  bool keepGoing = false;                     // -k: the upload goes on after a refused line
  double answerSeconds = 10;                  // -t: the virtual time a line may take to be answered
  std::vector<std::string> files;             // source files, run as an upload would send them
  long cutPowerAfter = -1;                    // flash erase and program steps until the power goes; -1: never
  std::vector<std::pair<int, int>> pins;      // pin 0..23, level 0/1
  std::vector<std::pair<int, int>> wires;     // two pins 0..23 joined
  std::vector<std::pair<int, uint16_t>> adc;  // channel 0..7, 12-bit value
  std::vector<std::string> positional;        // the source files (vantix-emu: the image first)
};

// Parses argv[1..]. Returns false with a one-line message in `error`.
bool parseOptions(int argc, char** argv, Options* out, std::string* error);
// `positional` names what comes before the source files (vantix-emu: the image);
// `extraOptions`, lines of the runner's own options, come before --help.
std::string usage(const std::string& program, const std::string& positional = "",
                  const std::string& extraOptions = "");
// "PROGRAM 1.1", the answer to --version.
std::string versionLine(const std::string& program);
// The usage text for --help or the version line for --version on stdout: true
// when the options asked for one (the program then ends with status 0).
bool answerHelpOrVersion(const Options& options, const std::string& program, const std::string& positional,
                         const std::string& extraOptions);

// The --paced input: one chunk per line of `input`, each line ended by CR, LF
// or CR LF (END below).
//   text END        the text and one CR
//   0x1E text END   raw: the escapes of decodeEscapes decoded, nothing appended
//   0x1F text END   raw, joined to the chunk before it (streams right behind it)
// Text after the last line end is a chunk of its own, as it is.
bool splitPacedInput(const std::string& input, std::vector<std::string>* chunks, std::string* error);
// \r \n \t \e (ESC) \xHH \\ ; any other backslash sequence is an error.
bool decodeEscapes(const std::string& text, std::string* out, std::string* error);

// $XDG_DATA_HOME/vantix/flash.bin (or ~/.local/share/...), directories created.
bool defaultFlashPath(std::string* path, std::string* error);

// Pins, wires, ADC values, the store file and the VCD recorder (vcd.hpp)
// onto a fresh chip.
bool applyOptions(model::Chip& chip, const Options& options, std::string* error);

}  // namespace cli
