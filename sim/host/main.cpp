// `vantix`: the firmware sources running natively on the simulated chip, with
// the board's console on the terminal, a pseudo-terminal, or stdin/stdout.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "sim/host/cli.hpp"
#include "sim/host/console_host.hpp"
#include "sim/host/host.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vantix: %s\n", message.c_str());
  std::exit(host::kExitUsage);
}

std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  cli::Options options;
  std::string error;
  if (!cli::parseOptions(argc, argv, &options, &error)) fail(error);
  if (options.help) {
    std::fputs(cli::usage("vantix").c_str(), stdout);
    return 0;
  }
  if (!options.positional.empty()) fail("unexpected argument " + options.positional[0]);

  bool interactive = !options.pty && isatty(STDIN_FILENO);
  if (interactive && options.paced) fail("--paced reads its input from a file or a pipe, not a terminal");
  if ((interactive || options.pty) && options.flashFile.empty()) {
    if (!cli::defaultFlashPath(&options.flashFile, &error)) fail(error);
  }

  host::setExitOnStop(true);
  model::Chip& chip = hostChip();
  if (!cli::applyOptions(chip, options, &error)) fail(error);

  if (options.pty) {
    std::string path;
    if (!host::startPtyConsole(&path, &error)) fail(error);
    std::fprintf(stderr, "vantix: flash store %s\n", options.flashFile.c_str());
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  } else if (interactive) {
    std::fprintf(stderr, "vantix: flash store %s; Ctrl-] quits\n", options.flashFile.c_str());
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

  SystemInit();
  firmwareMain();
  return 0;
}
