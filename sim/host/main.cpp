// `vantix`: the firmware sources running natively on the simulated chip, with
// the board's console on the terminal, a pseudo-terminal, or stdin/stdout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/clock.hpp"
#include "sim/host/cli.hpp"
#include "sim/host/console_host.hpp"
#include "sim/host/host.hpp"
#include "start/startup.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vantix: %s\n", message.c_str());
  std::exit(host::kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // --stats is this runner's own (vantix-emu has one of its own).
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
  if (cli::answerHelpOrVersion(
          options, "vantix", "[--stats]",
          "  --stats        the clock, T-code steps and bytes dropped by the receive ring\n"
          "                 on stderr at the end\n"))
    return 0;
  options.files = options.positional;

  host::setExitOnStop(true);
  host::setStatsAtExit(stats);
  if (!host::connectConsole(options, "vantix", &error)) fail(error);

  // A reset of the chip starts the firmware again, as its reset code does.
  struct Reset {};
  if (host::keepFirmwareData()) host::setResetHook([] { throw Reset(); });
  for (;;) {
    try {
      SystemInit();
      firmwareMain();
      return 0;
    } catch (const Reset&) {
      host::restoreFirmwareData();
      host::resetSeam();
    }
  }
}
