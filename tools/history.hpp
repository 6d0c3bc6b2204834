// vxterm's line history: the line being typed at the board's prompt, as far
// as the keys sent tell it, and the earlier lines that Up and Down recall,
// kept across runs in a file.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace history {

// The prompt line the user is typing, from the keys sent to the board.
class TypedLine {
 public:
  // A key sent; true when it ended the line (CR, or a blank at column 64 or
  // later, where the board ends it), with the line in `ended`.
  bool key(char c, std::string* ended);
  const std::string& text() const { return text_; }
  void set(const std::string& text);
  // What erases the line on the board: a BS for each character, or Ctrl-R
  // (which abandons the line) when a comment is open, where BS does nothing.
  std::string erase() const;

 private:
  std::string text_;
  bool comment_ = false;
};

class Lines {
 public:
  explicit Lines(size_t max = 500) : max_(max) {}
  // The lines of earlier runs, and where new ones are added; a missing file
  // is an empty history.
  void load(const std::string& path);
  // A line that was sent (blank lines and repeats of the last are not kept).
  void add(const std::string& line);
  // Up: the line before the one shown, false at the oldest. `typed` is kept
  // to come back to with Down.
  bool older(const std::string& typed, std::string* line);
  // Down: the next line, or what was typed before Up; false at the newest.
  bool newer(std::string* line);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  size_t max_;
  std::vector<std::string> entries_;
  size_t shown_ = 0;  // entries_.size(): none shown, the typed line is
  std::string typed_;
  std::string path_;
};

// vxterm-history in the user's data directory (tools/data_dir.hpp); empty
// when there is none.
std::string defaultPath();

}  // namespace history
