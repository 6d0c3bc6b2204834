// How `vantix` connects the chip's console: batch (stdin/stdout, unpaced or
// paced) or live (a terminal, a pseudo-terminal or a Port, paced to real time).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/host/cli.hpp"

namespace host {

// The console that the options choose: source files (options.files), a
// pseudo-terminal (--pty), the user's terminal when stdin is one, else batch
// from stdin (unpaced or --paced). The store defaults to the user's file on a
// terminal, a pseudo-terminal or with -i, and its path is shown on stderr after
// `program`. False with `error` on a usage error.
bool connectConsole(cli::Options& options, const char* program, std::string* error);

// Batch: console output goes to stdout byte for byte; `input` is streamed
// unpaced, or `chunks` are released one per wait for input (--paced).
void startBatchConsole(const std::string& input);
void startPacedConsole(const std::vector<std::string>& chunks);

// The user's terminal on stdin/stdout: raw mode (restored at exit), CR shown
// as a line end, DEL sent as BS, Ctrl-] quits.
bool startTerminalConsole(std::string* error);

// The source files of `options` sent as an upload sends them
// (tools/upload.hpp): output on stdout with LF line ends, the first refused
// line on stderr as FILE:LINE:COL: message and status 1 (with -k every refused
// line, and status 1 at the end), a line not answered within -t seconds of
// virtual time the same; status 0 when every line was answered. With -i the
// keys go to the board from the start, and the terminal takes over after the
// files.
bool startFileConsole(const cli::Options& options, std::string* error);

// A new pseudo-terminal acting as the board's serial line; `path` is its name.
bool startPtyConsole(std::string* path, std::string* error);

// A serial line that is not a file descriptor (the playground page's
// terminal). It carries the board's bytes as they are, as a pseudo-terminal
// does. `send` takes what the board sent; `wait` may wait up to `timeoutNs` of
// real time and returns what was typed meanwhile; `waiting` tells it that the
// firmware sleeps until input comes.
struct Port {
  std::function<void(const std::string& bytes)> send;
  std::function<std::string(int64_t timeoutNs, bool waiting)> wait;
};
// Called before connectConsole, which then runs the live console, paced to
// real time, on this port.
void usePort(Port port);

}  // namespace host
