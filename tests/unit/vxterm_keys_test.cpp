// vxterm's terminal side: the terminal's bytes read as keys and pastes, the
// line typed at the prompt, and the history that Up and Down recall.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/history.hpp"
#include "tools/keys.hpp"

namespace {

// The events of the chunks, as "b<char>", "UP", "DOWN", "P<text>".
std::string decode(const std::vector<std::string>& chunks, bool timeout = false) {
  keys::Decoder d;
  std::string shown;
  auto show = [&](const std::vector<keys::Event>& events) {
    for (const auto& e : events) {
      if (!shown.empty()) shown += ' ';
      if (e.kind == keys::Event::BYTE) shown += std::string("b") + e.byte;
      if (e.kind == keys::Event::UP) shown += "UP";
      if (e.kind == keys::Event::DOWN) shown += "DOWN";
      if (e.kind == keys::Event::PASTE) shown += "P" + e.text;
    }
  };
  for (const auto& c : chunks) show(d.feed(c.data(), c.size()));
  if (timeout) show(d.timeout());
  return shown;
}

TEST(VxtermKeys, ArrowsPastesAndTheEscKeyAreToldApart) {
  struct Case {
    std::vector<std::string> chunks;
    bool timeout;
    std::string events;
  } cases[] = {
      {{"1 ."}, false, "b1 b  b."},
      {{"\x1b[A\x1b[B\x1bOA"}, false, "UP DOWN UP"},
      {{"\x1b", "[", "A"}, false, "UP"},  // a sequence cut between reads
      {{"\x1b[200~1 2\r3 .\r\x1b[201~x"}, false, "P1 2\r3 .\r bx"},
      {{"\x1b[20", "0~ab\x1b", "[20", "1~"}, false, "Pab"},
      {{"\x1b[200~a\x1b[Ab\x1b[201~"}, false, "Pa\x1b[Ab"},  // a paste is text, whatever it holds
      // the other keys' sequences mean nothing to the board
      {{"\x1b[C\x1b[1;5A\x1b[3~\x1bOPz"}, false, "bz"},
      // ESC alone is the key; ESC before a key is both
      {{"\x1b"}, true, "b\x1b"},
      {{"\x1b", "x"}, false, "b\x1b bx"},
      {{"\x1b\x1b"}, true, "b\x1b b\x1b"},
      {{"\x1b["}, true, ""},
  };
  for (const auto& c : cases) {
    std::string input;
    for (const auto& chunk : c.chunks) input += chunk + "|";
    EXPECT_EQ(decode(c.chunks, c.timeout), c.events) << input;
  }
}

TEST(VxtermKeys, TheTypedLineIsErasedAsTheBoardHoldsIt) {
  history::TypedLine line;
  std::string ended;
  for (char c : std::string("1 2 X\b+")) EXPECT_FALSE(line.key(c, &ended));
  EXPECT_EQ(line.text(), "1 2 +");
  EXPECT_EQ(line.erase(), "\b\b\b\b\b");
  EXPECT_TRUE(line.key('\r', &ended));
  EXPECT_EQ(ended, "1 2 +");
  EXPECT_EQ(line.text(), "");
  // BS does nothing in a comment: the line is abandoned with Ctrl-R instead
  line.set("1 ( note");
  EXPECT_EQ(line.erase(), "\x12");
  // a blank at column 64 or later ends the line, as on the board
  line.set(std::string(64, 'x'));
  EXPECT_TRUE(line.key(' ', &ended));
  EXPECT_EQ(ended, std::string(64, 'x'));
  line.set("ab");
  line.key('\x12', &ended);
  EXPECT_EQ(line.text(), "");
}

TEST(VxtermKeys, UpAndDownWalkTheHistoryKeptInItsFile) {
  std::string path = ::testing::TempDir() + "vxterm-history-test";
  {
    std::ofstream f(path, std::ios::trunc);
    f << "old 1\nold 2\nold 3\n";
  }
  history::Lines lines(3);
  lines.load(path);
  lines.add("new");  // the oldest goes; the file gets the new line
  lines.add("new");  // a repeat is kept once
  lines.add("  ");
  std::string shown;
  ASSERT_TRUE(lines.older("typed", &shown));
  EXPECT_EQ(shown, "new");
  ASSERT_TRUE(lines.older("", &shown));
  ASSERT_TRUE(lines.older("", &shown));
  EXPECT_EQ(shown, "old 2");
  EXPECT_FALSE(lines.older("", &shown));
  ASSERT_TRUE(lines.newer(&shown));
  ASSERT_TRUE(lines.newer(&shown));
  ASSERT_TRUE(lines.newer(&shown));
  EXPECT_EQ(shown, "typed");  // back to what was being typed
  EXPECT_FALSE(lines.newer(&shown));

  history::Lines again(3);
  again.load(path);
  EXPECT_EQ(again.entries(), (std::vector<std::string>{"old 2", "old 3", "new"}));
  std::remove(path.c_str());
}

}  // namespace
