// The terminal's bytes as keys (tools/keys.hpp).
#include "tools/keys.hpp"

namespace keys {
namespace {

// Turns the terminal's byte stream into key, arrow and paste events. The state, the parameters and
// the paste text outlive each feed call, so a sequence split between reads still decodes. After
// ESC, a '[' or 'O' selects the sequence form, and sequenceEnd then reports an arrow, starts a
// paste or drops it.
constexpr char kEsc = 0x1B;
constexpr char kPasteEnd[] = "\033[201~";
constexpr size_t kPasteEndSize = sizeof kPasteEnd - 1;

Event byteEvent(char c) {
  Event e;
  e.byte = c;
  return e;
}

Event kindEvent(Event::Kind kind) {
  Event e;
  e.kind = kind;
  return e;
}

}  // namespace

void Decoder::sequenceEnd(char final, std::vector<Event>* out) {
  // An arrow counts only without parameters: ESC [ A is Up, while ESC [ 1;5A falls through and is
  // dropped.
  if (state_ == State::SS3 || params_.empty()) {
    if (final == 'A') out->push_back(kindEvent(Event::UP));
    if (final == 'B') out->push_back(kindEvent(Event::DOWN));
    state_ = State::TEXT;
    return;
  }
  state_ = final == '~' && params_ == "200" ? State::PASTE : State::TEXT;
  params_.clear();
}

std::vector<Event> Decoder::feed(const char* data, size_t size) {
  std::vector<Event> out;
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    switch (state_) {
      case State::TEXT:
        if (c == kEsc)
          state_ = State::ESC;
        else
          out.push_back(byteEvent(c));
        break;
      case State::ESC:
        if (c == '[') {
          state_ = State::CSI;
        } else if (c == 'O') {
          state_ = State::SS3;
        } else {  // ESC, then a key of its own
          out.push_back(byteEvent(kEsc));
          state_ = State::TEXT;
          // Reads the same byte again as text, so a second ESC is held in its turn. At i = 0 the
          // unsigned wrap is undone by the loop's ++i.
          --i;
        }
        break;
      case State::CSI:
        // Parameter and intermediate bytes, then a final byte 0x40..0x7E.
        if (c >= 0x40 && c <= 0x7E)
          sequenceEnd(c, &out);
        else if (c >= 0x20 && c <= 0x3F && params_.size() < 16)
          params_ += c;
        else
          state_ = State::TEXT;  // not a sequence after all: dropped
        break;
      case State::SS3: sequenceEnd(c, &out); break;
      case State::PASTE:
        paste_ += c;
        // Tested after every byte, so an end marker arriving in pieces is still found, then cut
        // from the text.
        if (paste_.size() >= kPasteEndSize &&
            paste_.compare(paste_.size() - kPasteEndSize, kPasteEndSize, kPasteEnd) == 0) {
          paste_.resize(paste_.size() - kPasteEndSize);
          Event e = kindEvent(Event::PASTE);
          e.text.swap(paste_);
          out.push_back(std::move(e));
          state_ = State::TEXT;
        }
        break;
    }
  }
  return out;
}

std::vector<Event> Decoder::timeout() {
  std::vector<Event> out;
  if (state_ == State::ESC) out.push_back(byteEvent(kEsc));
  if (pending()) {
    state_ = State::TEXT;
    params_.clear();
  }
  return out;
}

}  // namespace keys
