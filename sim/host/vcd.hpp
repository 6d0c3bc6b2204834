// The --vcd recorder: every pin level of the chip as a Value Change Dump
// with virtual time stamps, as a logic analyser on the board would see it.
#pragma once
#include <string>

#include "sim/model/chip.hpp"

namespace cli {

// Records every pin of `chip` to `path` (1 ns time stamps; 'z' for a
// floating pin, 'x' for two outputs driving against each other); the file is
// flushed and closed at exit. False with `error` set when it cannot be written.
bool startVcd(model::Chip& chip, const std::string& path, std::string* error);

}  // namespace cli
