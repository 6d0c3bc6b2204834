// `vantix-emu`: the firmware image on an emulated Cortex-M0 against the same
// chip model as `vantix`, with the same command line and consoles.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/emu/elf_image.hpp"
#include "sim/emu/machine.hpp"
#include "sim/host/cli.hpp"
#include "sim/host/console_host.hpp"
#include "sim/host/host.hpp"

namespace {

// Never returns, so a call of `main` that fails needs no path of its own after it.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vantix-emu: %s\n", message.c_str());
  std::exit(host::kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // --stats, --spin and --profile are the emulator's own; everything else is
  // the command line of vantix.
  std::vector<char*> args;
  bool stats = false;
  bool spin = false;
  std::string profile;
  for (int i = 0; i < argc; ++i) {
    // The `i > 0` test keeps argv[0] in `args`, where parseOptions gets a normal argv: `vantix-emu
    // --stats a.elf in` becomes `vantix-emu a.elf in`.
    if (i > 0 && std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else if (i > 0 && std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
      // Takes the next argument whatever it looks like; a `--profile` in last place has none and
      // falls through to parseOptions.
      profile = argv[++i];
    } else if (i > 0 && std::strcmp(argv[i], "--spin") == 0) {
      spin = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  cli::Options options;
  std::string error;
  if (!cli::parseOptions(static_cast<int>(args.size()), args.data(), &options, &error)) fail(error);
  // Comes before the image check, so that asking for help needs no image.
  if (cli::answerHelpOrVersion(
          options, "vantix-emu", "[--stats] [--spin] [--profile FILE] vantix.elf",
          "  --stats        instructions, cycles, marks passed, C stack depth and bytes\n"
          "                 dropped by the receive ring on stderr at the end\n"
          "  --spin         run each pass of busy-wait loops (slow; the same clock)\n"
          "  --profile FILE where the cycles go, between T-code steps (for the host's\n"
          "                 cost table, sim/host/cost_table.py)\n"))
    return 0;
  if (options.positional.empty()) fail("no firmware image (vantix.elf) given");
  // The first positional is the image and the rest are input files; the check above keeps `begin()
  // + 1` valid. connectConsole gets `options` later, so this must come first.
  options.files.assign(options.positional.begin() + 1, options.positional.end());

  emu::setSpin(spin);
  if (!profile.empty() && !emu::setProfile(profile, &error)) fail(error);
  emu::FirmwareImage image;
  if (!image.load(options.positional[0], &error)) fail(error);
  if (!host::connectConsole(options, "vantix-emu", &error)) fail(error);
  if (!emu::prepare(hostChip(), image, &error)) fail(error);
  emu::setStatsAtExit(stats);
  // Does not return, so `image` and `options` stay alive for the whole run.
  emu::run();
}
