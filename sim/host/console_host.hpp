// How `vantix` connects the chip's console: batch (stdin/stdout, unpaced or
// paced) or live (a terminal or a pseudo-terminal, paced to real time).
#pragma once
#include <string>
#include <vector>

namespace host {

// Batch: console output goes to stdout byte for byte; `input` is streamed
// unpaced, or `chunks` are released one per wait for input (--paced).
void startBatchConsole(const std::string& input);
void startPacedConsole(const std::vector<std::string>& chunks);

// The user's terminal on stdin/stdout: raw mode (restored at exit), CR shown
// as a line end, DEL sent as BS, Ctrl-] quits.
bool startTerminalConsole(std::string* error);

// A new pseudo-terminal acting as the board's serial line; `path` is its name.
bool startPtyConsole(std::string* path, std::string* error);

}  // namespace host
