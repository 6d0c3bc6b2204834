// `vantix`: the firmware sources running natively on the simulated chip, with
// the board's console on the terminal, a pseudo-terminal, or stdin/stdout.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.hpp"
#include "sim/host/cli.hpp"
#include "sim/host/console_host.hpp"
#include "sim/host/host.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vantix: %s\n", message.c_str());
  std::exit(host::kExitUsage);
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
  if (options.version) {
    std::fputs(cli::versionLine("vantix").c_str(), stdout);
    return 0;
  }
  options.files = options.positional;

  host::setExitOnStop(true);
  if (!host::connectConsole(options, "vantix", &error)) fail(error);

  SystemInit();
  firmwareMain();
  return 0;
}
