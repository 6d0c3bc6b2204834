// `vantix-emu`: the firmware image on an emulated Cortex-M0 against the same
// chip model as `vantix`, with the same command line and consoles.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/emu/elf_image.hpp"
#include "sim/emu/machine.hpp"
#include "sim/host/cli.hpp"
#include "sim/host/console_host.hpp"
#include "sim/host/host.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vantix-emu: %s\n", message.c_str());
  std::exit(host::kExitUsage);
}

std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  // --stats is the emulator's own; everything else is the command line of vantix.
  std::vector<char*> args;
  bool stats = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  cli::Options options;
  std::string error;
  if (!cli::parseOptions(static_cast<int>(args.size()), args.data(), &options, &error)) fail(error);
  if (options.help) {
    std::string text = cli::usage("vantix-emu", "[--stats] vantix.elf");
    size_t options_end = text.find("On a terminal");
    text.insert(options_end == std::string::npos ? text.size() : options_end,
                "  --stats        instructions, cycles and C stack depth on stderr at the end\n");
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (options.positional.empty()) fail("no firmware image (vantix.elf) given");
  if (options.positional.size() > 1) fail("unexpected argument " + options.positional[1]);

  bool interactive = !options.pty && isatty(STDIN_FILENO);
  if (interactive && options.paced) fail("--paced reads its input from a file or a pipe, not a terminal");
  if ((interactive || options.pty) && options.flashFile.empty()) {
    if (!cli::defaultFlashPath(&options.flashFile, &error)) fail(error);
  }

  emu::FirmwareImage image;
  if (!image.load(options.positional[0], &error)) fail(error);
  model::Chip& chip = hostChip();
  if (!cli::applyOptions(chip, options, &error)) fail(error);
  if (!emu::prepare(chip, image, &error)) fail(error);
  emu::setStatsAtExit(stats);

  if (options.pty) {
    std::string path;
    if (!host::startPtyConsole(&path, &error)) fail(error);
    std::fprintf(stderr, "vantix-emu: flash store %s\n", options.flashFile.c_str());
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  } else if (interactive) {
    std::fprintf(stderr, "vantix-emu: flash store %s; Ctrl-] quits\n", options.flashFile.c_str());
    if (!host::startTerminalConsole(&error)) fail(error);
  } else {
    std::string input = readAll(std::cin);
    if (options.paced) {
      std::vector<std::string> chunks;
      if (!cli::splitPacedInput(input, &chunks, &error)) fail(error);
      host::startPacedConsole(chunks);
    } else {
      host::startBatchConsole(input);
    }
  }
  emu::run();
}
