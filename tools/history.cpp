// vxterm's line history (tools/history.hpp).
#include "tools/history.hpp"

#include <fstream>

#include "core/config.hpp"
#include "tools/data_dir.hpp"

namespace history {
namespace {

// Rebuilds the board's input line from the keys sent to it, and recalls earlier lines from a
// bounded list mirrored in a file. TypedLine::set replays its text through key, so recalled text
// meets the same comment and length rules as typed text. In Lines, shown_ is the cursor that older
// and newer move; at entries_.size() it stands for the typed line.
constexpr char kBs = 0x08, kTab = 0x09, kCr = 0x0D, kCtrlR = 0x12;

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

bool TypedLine::key(char c, std::string* ended) {
  if (c == kCr || ((c == ' ' || c == kTab) && text_.size() >= cfg::kLineBreakCol && !comment_)) {
    *ended = text_;
    set("");
    return true;
  }
  if (c == kCtrlR) {
    set("");
  } else if (c == kBs) {
    if (!comment_ && !text_.empty()) text_.pop_back();
  } else if (static_cast<unsigned char>(c) >= 0x20 || c == kTab) {
    // A comment opens on its second byte, so the last character is checked before c is appended:
    // "( " and "//" open one, "(x" does not.
    if (!text_.empty() &&
        ((text_.back() == '(' && (c == ' ' || c == kTab)) || (text_.back() == '/' && c == '/')))
      comment_ = true;
    if (text_.size() < cfg::kTibLineMax || comment_) text_ += c == kTab ? ' ' : c;
  }
  return false;
}

void TypedLine::set(const std::string& text) {
  text_.clear();
  comment_ = false;
  std::string ignored;
  for (char c : text) key(c, &ignored);
}

std::string TypedLine::erase() const {
  if (comment_) return std::string(1, kCtrlR);
  return std::string(text_.size(), kBs);
}

void Lines::load(const std::string& path) {
  path_ = path;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!blank(line)) entries_.push_back(line);
  }
  if (entries_.size() > max_) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<long>(max_));
    std::ofstream out(path, std::ios::trunc);  // the file keeps what is kept
    for (const auto& e : entries_) out << e << '\n';
  }
  shown_ = entries_.size();
}

void Lines::add(const std::string& line) {
  // Even a line that is not kept ends the walk, so the next Up starts at the newest entry.
  shown_ = entries_.size();
  if (blank(line) || (!entries_.empty() && entries_.back() == line)) return;
  entries_.push_back(line);
  if (entries_.size() > max_) entries_.erase(entries_.begin());
  shown_ = entries_.size();
  if (path_.empty()) return;
  std::ofstream out(path_, std::ios::app);
  out << line << '\n';
}

bool Lines::older(const std::string& typed, std::string* line) {
  if (shown_ == 0) return false;
  // Saved only when leaving the typed line; later Ups must not overwrite it with a recalled one.
  if (shown_ == entries_.size()) typed_ = typed;
  *line = entries_[--shown_];
  return true;
}

bool Lines::newer(std::string* line) {
  if (shown_ >= entries_.size()) return false;
  ++shown_;
  *line = shown_ == entries_.size() ? typed_ : entries_[shown_];
  return true;
}

std::string defaultPath() {
  std::string dir, error;
  return tools::dataDirectory(&dir, &error) ? dir + "/vxterm-history" : "";
}

}  // namespace history
