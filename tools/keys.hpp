// What the user's terminal sends to vxterm, read as keys: plain bytes, the Up
// and Down arrows, and bracketed pastes (the text between ESC [200~ and
// ESC [201~, which a terminal sends once vxterm has asked for it). Other
// escape sequences (the other arrows, function keys) mean nothing to the board
// and are dropped; an ESC on its own is a key, the board's cancel.
#pragma once
#include <string>
#include <vector>

namespace keys {

struct Event {
  enum Kind { BYTE, UP, DOWN, PASTE } kind = BYTE;
  char byte = 0;     // BYTE
  std::string text;  // PASTE: the text as the terminal sent it
};

// Asks a terminal for bracketed pastes, and stops asking.
constexpr char kPasteOn[] = "\033[?2004h";
constexpr char kPasteOff[] = "\033[?2004l";

class Decoder {
 public:
  // The bytes as they were read; a sequence may be cut between two reads.
  std::vector<Event> feed(const char* data, size_t size);
  // True while the bytes so far end inside an escape sequence (or on an ESC
  // that may begin one), which more bytes may complete.
  bool pending() const { return state_ != State::TEXT && state_ != State::PASTE; }
  // No more bytes came in time: a lone ESC is the ESC key; the start of a
  // sequence is dropped.
  std::vector<Event> timeout();

 private:
  enum class State { TEXT, ESC, CSI, SS3, PASTE };
  void sequenceEnd(char final, std::vector<Event>* out);

  State state_ = State::TEXT;
  std::string params_;  // CSI: the bytes between ESC [ and the final byte
  std::string paste_;   // PASTE: the text so far, with a part of the end marker perhaps
};

}  // namespace keys
