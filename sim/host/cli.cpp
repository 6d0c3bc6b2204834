// Command line, --paced input and store file of the runners.
#include "sim/host/cli.hpp"

#include "sim/host/vcd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/data_dir.hpp"
#include "tools/version.hpp"

namespace cli {
namespace {

// Turns a runner's argument list into an Options value, then puts those settings onto the chip.
// parseOptions only checks and records; nothing touches the chip until applyOptions, so a bad
// command line is refused before any pin or store is set. splitPacedInput handles the text of
// --paced separately, cutting it into chunks with the help of decodeEscapes. The functions that
// can fail return false and leave a message in `error`, and none of them prints or exits for a
// failure.
constexpr char kRawLine = 0x1E;
// Both markers count only as the first byte of a line; anywhere else they pass through as text.
constexpr char kJoinLine = 0x1F;

// Base 0 lets strtol take decimal, 0x hex and leading-zero octal: "0xFFF" is 4095, "010" is 8, and
// "08" is refused because parsing stops at the 8. `*out` is written only on success, so a caller's
// default survives a refusal.
bool parseNumber(const std::string& text, long max, long* out) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v < 0 || v > max) return false;
  *out = v;
  return true;
}

// "PA9=0" into pin and value.
bool parsePinSetting(const std::string& text, int* pin, std::string* value) {
  // The first '=' splits, and what follows is handed back unchecked, since it is a level, a number
  // or a second pin depending on the option. Without '=' neither output is set.
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  *pin = model::parsePin(text.substr(0, eq));
  *value = text.substr(eq + 1);
  return *pin >= 0;
}

bool hexDigit(char c, int* v) {
  if (c >= '0' && c <= '9')
    *v = c - '0';
  else if (c >= 'a' && c <= 'f')
    *v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    *v = c - 'A' + 10;
  else
    return false;
  return true;
}

}  // namespace

std::string versionLine(const std::string& program) { return program + " " + VANTIX_VERSION + "\n"; }

std::string usage(const std::string& program, const std::string& positional,
                  const std::string& extraOptions) {
  // `positional` gets its leading blank here, while `extraOptions` goes in verbatim, so each of
  // its lines must bring its own line end.
  return "usage: " + program +
         " [--flash FILE] [--pty] [--pin PA9=0 ...] [--wire PB5=PB4 ...] [--adc PA3=1234 ...]"
         " [--vcd FILE] [--paced]" +
         (positional.empty() ? "" : " " + positional) +
         " [-i] [-k] [-t SECONDS] [FILE...]\n"
         "  FILE...        send the source files as an upload does, each line when the\n"
         "                 prompt waits; the first error as FILE:LINE:COL: message, status 1\n"
         "  -i             stay on the terminal after the files (every key goes to the\n"
         "                 board from the start, Ctrl-] quits)\n"
         "  -k             keep going after a refused line (status 1 at the end)\n"
         "  -t SECONDS     how long a line may take to be answered, in the board's time\n"
         "                 (default 10)\n"
         "  --flash FILE   the store pages 25..31 (7168 bytes), created erased if missing\n"
         "  --pty          act as the board on a new pseudo-terminal (its path is printed)\n"
         "  --pin PIN=L    hold a pin (PA0..PA15, PB0..PB7) at level 0 or 1 from power-up\n"
         "  --wire PIN=PIN join two pins, as a wire on the board would (a loop-back)\n"
         "  --adc PIN=V    what the ADC reads on PA0..PA7 (0..4095)\n"
         "  --vcd FILE     record every pin level as a Value Change Dump\n"
         "  --cut-power-after N  the power goes after N flash erase or program steps: the\n"
         "                 run ends there with status 4\n"
         "  --paced        stdin lines (CR, LF or CR LF ends each) are typed one at a time\n"
         "                 when the firmware waits for input (0x1E starts a raw line with\n"
         "                 escapes, 0x1F joins it to the line before)\n" +
         extraOptions +
         "  --help, --version\n"
         "Without FILE, on a terminal the run is interactive (Ctrl-] quits); otherwise\n"
         "stdin is the console input and the run ends when it is used up.\n"
         "Exit status: 0 done, 1 a line refused or not answered, 2 a bad command line or\n"
         "a file that cannot be read, 3 a chip fault, 4 the power cut, 5 input lost on\n"
         "its way in (FILE and --paced; any run says so on stderr).\n";
}

bool answerHelpOrVersion(const Options& options, const std::string& program, const std::string& positional,
                         const std::string& extraOptions) {
  // --help wins when both were given.
  if (options.help)
    std::fputs(usage(program, positional, extraOptions).c_str(), stdout);
  else if (options.version)
    std::fputs(versionLine(program).c_str(), stdout);
  return options.help || options.version;
}

bool parseOptions(int argc, char** argv, Options* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only long options are split, and at the first '=', so "--pin=PA9=0" becomes "--pin" with the
    // value "PA9=0". "-t=5" stays whole and ends as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    // Captures by reference: taking the next argument moves the loop's own `i`, so the value is
    // not parsed again as an option. It is taken even if it starts with '-'.
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto noValue = [&]() -> bool {
      if (!inlineValue) return true;
      *error = arg + " takes no value";
      return false;
    };
    if (arg == "--flash") {
      if (!takeValue()) return false;
      // "--flash=" gets this far with an empty value, which in Options means a store in memory
      // only; refusing it keeps the request from being dropped silently.
      if (value.empty()) {
        *error = "--flash needs a file name";
        return false;
      }
      out->flashFile = value;
    } else if (arg == "--vcd") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = "--vcd needs a file name";
        return false;
      }
      out->vcdFile = value;
    } else if (arg == "--pin") {
      if (!takeValue()) return false;
      int pin;
      std::string level;
      if (!parsePinSetting(value, &pin, &level) || (level != "0" && level != "1")) {
        *error = "--pin " + value + ": expected a pin PA0..PA15 or PB0..PB7, '=' and 0 or 1";
        return false;
      }
      // Repeated settings are all kept, in command-line order, and applyOptions replays them in
      // that order.
      out->pins.emplace_back(pin, level == "1" ? 1 : 0);
    } else if (arg == "--wire") {
      if (!takeValue()) return false;
      int a;
      std::string other;
      // Stays -1 when the first half does not parse, so the test below stops at b < 0 and does not
      // read an unset `a`.
      int b = -1;
      if (parsePinSetting(value, &a, &other)) b = model::parsePin(other);
      if (b < 0 || a == b) {
        *error = "--wire " + value + ": expected two different pins PA0..PA15 or PB0..PB7 with '='";
        return false;
      }
      out->wires.emplace_back(a, b);
    } else if (arg == "--adc") {
      if (!takeValue()) return false;
      int pin;
      std::string text;
      long v = 0;
      // PA0..PA7 are pins 0..7, so the pin number serves directly as the ADC channel: "PA3=1234"
      // is stored as (3, 1234).
      if (!parsePinSetting(value, &pin, &text) || pin > 7 || !parseNumber(text, 4095, &v)) {
        *error = "--adc " + value + ": expected an analogue pin PA0..PA7, '=' and 0..4095";
        return false;
      }
      out->adc.emplace_back(pin, static_cast<uint16_t>(v));
    } else if (arg == "--cut-power-after") {
      if (!takeValue()) return false;
      if (!parseNumber(value, 1000000000, &out->cutPowerAfter)) {
        *error = "--cut-power-after " + value + ": expected a number of flash steps";
        return false;
      }
    } else if (arg == "--pty") {
      if (!noValue()) return false;
      out->pty = true;
    } else if (arg == "--paced") {
      if (!noValue()) return false;
      out->paced = true;
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so a bad option behind it still makes the whole call fail.
      out->help = true;
    } else if (arg == "--version") {
      out->version = true;
    } else if (arg == "-i") {
      out->interactiveAfter = true;
    } else if (arg == "-k") {
      out->keepGoing = true;
    } else if (arg == "-t") {
      if (!takeValue()) return false;
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      // Written as !(seconds > 0) so that NaN is refused too; the upper bound keeps infinity out
      // of the cycle deadline computed from this value.
      if (value.empty() || *end || !(seconds > 0) || seconds > 1e6) {
        *error = "-t " + value + ": expected a number of seconds";
        return false;
      }
      out->answerSeconds = seconds;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg + " (--help lists the options)";
      return false;
    } else {
      // A lone "-" also lands here. Names go to `positional` only; connectConsole looks at
      // `files`, which this parser leaves alone.
      out->positional.push_back(arg);
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (out->pty && out->paced) {
    *error = "--paced and --pty exclude each other";
    return false;
  }
  return true;
}

bool decodeEscapes(const std::string& text, std::string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i + 1 >= text.size()) {
      *error = "a lone backslash at the end of \"" + text + "\"";
      return false;
    }
    char e = text[++i];
    int hi, lo;
    switch (e) {
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'e': *out += '\x1B'; break;
      case '\\': *out += '\\'; break;
      case 'x':
        // The length test comes first so that both digits exist before they are read. For "\x41"
        // the digits 4 and 1 give 4 * 16 + 1 = 65, 'A'.
        if (i + 2 >= text.size() || !hexDigit(text[i + 1], &hi) || !hexDigit(text[i + 2], &lo)) {
          *error = "\\x needs two hex digits in \"" + text + "\"";
          return false;
        }
        *out += static_cast<char>(hi * 16 + lo);
        // Leaves `i` on the second digit; the loop's own increment steps past it.
        i += 2;
        break;
      default: *error = std::string("unknown escape \\") + e + " in \"" + text + "\""; return false;
    }
  }
  return true;
}

bool splitPacedInput(const std::string& input, std::vector<std::string>* chunks, std::string* error) {
  chunks->clear();
  size_t pos = 0;
  int lineNo = 0;
  while (pos < input.size()) {
    ++lineNo;
    // CR, LF and CR LF each end a line.
    size_t end = input.find_first_of("\r\n", pos);
    bool complete = end != std::string::npos;
    std::string line = input.substr(pos, complete ? end - pos : std::string::npos);
    // CR LF is skipped as a pair, or its LF would count as another, empty line. "a\r\nb" has its
    // first end at 1 and goes on at 3. compare clamps at the end of the input, so a final lone CR
    // is fine.
    pos = !complete ? input.size() : input.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    if (!line.empty() && (line[0] == kRawLine || line[0] == kJoinLine)) {
      std::string bytes;
      if (!decodeEscapes(line.substr(1), &bytes, error)) {
        *error = "input line " + std::to_string(lineNo) + ": " + *error;
        return false;
      }
      // A join line with nothing before it starts a chunk of its own. Otherwise its bytes follow
      // whatever the last chunk ends with: the line "go" and then a joined \x02 make one chunk,
      // "go", CR, byte 2.
      if (line[0] == kJoinLine && !chunks->empty()) {
        chunks->back() += bytes;
      } else {
        chunks->push_back(bytes);
      }
      continue;
    }
    // The board gets CR whichever line end the input used, and an empty line becomes a chunk of
    // just CR. An unfinished last line gets none.
    if (complete) line += '\r';
    chunks->push_back(line);
  }
  return true;
}

bool defaultFlashPath(std::string* path, std::string* error) {
  std::string dir;
  // The message from dataDirectory is kept and only extended; `path` is written on success alone.
  if (!tools::dataDirectory(&dir, error)) {
    *error += "; name a flash store with --flash FILE";
    return false;
  }
  *path = dir + "/flash.bin";
  return true;
}

// Not all or nothing: when the store or the recorder fails, the pins, wires and ADC values are
// already on the chip.
bool applyOptions(model::Chip& chip, const Options& options, std::string* error) {
  for (const auto& [pin, level] : options.pins) chip.holdPin(pin, level);
  for (const auto& [a, b] : options.wires) chip.wire(a, b);
  for (const auto& [channel, value] : options.adc) chip.setAdc(channel, value);
  chip.cutPowerAfter(options.cutPowerAfter);
  if (!options.flashFile.empty()) {
    // Collected separately because the reason may already name the file; the option and file name
    // are put in front only when it does not.
    std::string why;
    if (!chip.attachStoreFile(options.flashFile, &why)) {
      *error = why.find(options.flashFile) != std::string::npos ? why
                                                                : "--flash " + options.flashFile + ": " + why;
      return false;
    }
  }
  if (!options.vcdFile.empty() && !startVcd(chip, options.vcdFile, error)) return false;
  return true;
}

}  // namespace cli
