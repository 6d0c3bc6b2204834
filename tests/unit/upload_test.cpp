// The upload rules: how a source line is cut and completed the way the board's
// line input takes it, and how the board's answer is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/upload.hpp"

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Pieces as "column:text" for a compact comparison.
std::vector<std::string> pieces(const std::string& line) {
  std::vector<upload::Line> out;
  size_t column = 0;
  std::string error;
  EXPECT_TRUE(upload::prepareLine(line, &out, &column, &error)) << error;
  std::vector<std::string> shown;
  for (const auto& p : out) shown.push_back(std::to_string(p.column) + ":" + p.text);
  return shown;
}

using Pieces = std::vector<std::string>;

TEST(Upload, LinesAreSentAsTheBoardTakesThem) {
  struct Case {
    std::string line;
    Pieces expected;
  } cases[] = {
      {"1 2 + .", {"0:1 2 + ."}},
      // nothing left on the board: not sent
      {"", {}},
      {" \t ", {}},
      {"// a comment", {}},
      {"   ( an indented comment", {}},
      {"(", {}},
      // a final "/" or "(" would take the CR as its second byte
      {"20 4 /", {"0:20 4 / "}},
      {"1 2 + (", {"0:1 2 + ( "}},
      {"(x", {"0:(x"}},
      // a comment after code stays with the line
      {"1 2 + ( sum", {"0:1 2 + ( sum"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.line), c.expected) << "line: " << c.line;
}

TEST(Upload, LongLinesBreakWhereTheBoardBreaksThem) {
  std::string fs = repeat("FS ", 22);  // blanks at 2, 5, .. 65: the first at 64 or later is 65
  EXPECT_EQ(pieces(fs + "FOO"), (Pieces{"0:" + fs.substr(0, 65), "66:FOO"}));
  EXPECT_EQ(pieces(fs.substr(0, 63) + "1\tFOO"), (Pieces{"0:" + fs.substr(0, 63) + "1", "65:FOO"}));
  // "/" takes the blank after it along, so that blank ends nothing
  std::string slash = repeat("FS ", 21) + "1/ 2 3";
  EXPECT_EQ(pieces(slash), (Pieces{"0:" + slash.substr(0, 67), "68:3"}));
  // inside a comment nothing breaks, and a piece that is only a comment is dropped
  std::string comment = "1 ( " + repeat("x ", 35);
  EXPECT_EQ(pieces(comment), (Pieces{"0:" + comment}));
  EXPECT_EQ(pieces(fs + "// rest"), (Pieces{"0:" + fs.substr(0, 65)}));
}

TEST(Upload, LinesTheBoardCannotTakeAreRefusedWithTheirColumn) {
  struct Case {
    std::string line;
    size_t column;
  } cases[] = {
      {std::string(81, 'x'), 81},
      {"1 2\r3", 4},
      {"KEY \x1B", 5},
      {"\x7F", 1},
  };
  for (const auto& c : cases) {
    std::vector<upload::Line> out;
    size_t column = 0;
    std::string error;
    EXPECT_FALSE(upload::prepareLine(c.line, &out, &column, &error)) << c.line;
    EXPECT_EQ(column, c.column) << c.line;
  }
  // a comment is not kept by the board: it may pass the limit
  EXPECT_EQ(pieces(std::string(80, 'x')).size(), 1u);
  EXPECT_EQ(pieces("1 2 + // " + std::string(80, 'x')).size(), 1u);
  EXPECT_EQ(pieces("// " + std::string(80, 'x')).size(), 0u);
}

TEST(Upload, TheAnswerIsReadFromTheEndOfTheOutput) {
  using upload::Answer;
  struct Case {
    std::string output;
    Answer answer;
    int column;
    std::string message;
  } cases[] = {
      {"3 SQ .\r9  ok\r", Answer::OK, 0, ""},
      {"FF .\r0xFF  okH\r", Answer::OK, 0, ""},
      {": T\r  compiling..\r", Answer::COMPILING, 0, ""},
      {"1 2 FOO\r       ^\rError:_not found (col 7)\r", Answer::ERROR, 7, "_not found"},
      {"hiError:_Invalid Code access_out of Context (col 0)\r", Answer::ERROR, 0,
       "_Invalid Code access_out of Context"},
      {"1 SAVE\rSave Project no.1 ? confirm w.upper case 'Y'", Answer::QUESTION, 0, ""},
      // not (yet) an answer
      {"", Answer::NONE, 0, ""},
      {"KEY .\r", Answer::NONE, 0, ""},
      {"9  ok", Answer::NONE, 0, ""},
      {"Error:_not found (col x)\r", Answer::NONE, 0, ""},
      {" ok\rstill running\r", Answer::NONE, 0, ""},
  };
  for (const auto& c : cases) {
    upload::Reply r = upload::readReply(c.output);
    EXPECT_EQ(r.answer, c.answer) << c.output;
    EXPECT_EQ(r.column, c.column) << c.output;
    EXPECT_EQ(r.message, c.message) << c.output;
  }
}

}  // namespace
