// The upload rules: how a source line is cut and completed the way the board's
// line input takes it, how the board's answer is read, and how a session
// follows the output as it comes.
#include <gtest/gtest.h>

#include <memory>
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

TEST(Upload, ARefusalPointsAtTheStartOfTheRefusedWord) {
  struct Case {
    std::string line;
    size_t column;  // the board's
    size_t start;
  } cases[] = {
      {": BAD 1 2 FROB + ;", 14, 10},  // a token found nowhere: just behind it
      {"  FORGET NOPE", 13, 9},        // a name read by a word: just behind the name
      {"SEE X", 5, 4},
      {"1 0 /", 4, 4},  // an error while a word runs: its start
      {"FOO", 0, 0},
      {"1\tFOO", 5, 2},  // a TAB separates words as a blank does
      {"12", 40, 0},     // a column past the line
  };
  for (const auto& c : cases) EXPECT_EQ(upload::wordStart(c.line, c.column), c.start) << c.line;
}

// A session on a text in memory, fed the board's output in pieces.
class SessionTest : public ::testing::Test {
 protected:
  void start(const std::string& text, bool keepGoing = false) {
    session = std::make_unique<upload::Session>(upload::Session::Text{"t.fs", text}, nullptr, keepGoing);
    step = session->next("");
  }
  // Each piece handed on; every step but the last must be WAIT.
  void receive(std::vector<std::string> pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      step = session->received(pieces[i].data(), pieces[i].size());
      if (i + 1 < pieces.size()) ASSERT_EQ(step.kind, upload::Step::WAIT) << pieces[i];
    }
  }
  void expectSend(const std::string& bytes) {
    EXPECT_EQ(step.kind, upload::Step::SEND);
    EXPECT_EQ(step.bytes, bytes);
  }
  std::unique_ptr<upload::Session> session;
  upload::Step step;
};

TEST_F(SessionTest, TheNextLineGoesWhenTheAnswerFollowsTheEcho) {
  start("1 2 +\n. FOO\n77 .\n");
  expectSend("1 2 +\r");
  // Output from before the session, even an answer, is not the first line's.
  receive({" ok\r1 2", " +\r o", "k\r"});
  expectSend(". FOO\r");
  receive({". FOO\r    ^\rError:_not found (col 5)", "\r"});
  EXPECT_EQ(step.kind, upload::Step::FAIL);
  EXPECT_EQ(step.message, "t.fs:2:3: _not found");
  EXPECT_EQ(session->linesRefused(), 1);
}

TEST_F(SessionTest, OutputBeforeTheEchoMeansTheLineBeforeWentOn) {
  start("HI\n2 .\n");
  receive({"HI\rhi ok\r"});  // a word that prints what looks like the prompt
  expectSend("2 .\r");
  receive({"still going"});
  EXPECT_EQ(step.kind, upload::Step::FAIL);
  EXPECT_EQ(step.message, "t.fs:1: the board went on after what looked like its answer to this line");
}

TEST_F(SessionTest, AQuestionIsAnsweredByTheNextLineAndTheUploadGoesOn) {
  start("1 SAVE\nY\n2 .\nBAD\n3 .\n", true);
  receive({"1 SAVE\rSave Project no.1 ? confirm w.upper case 'Y'"});
  expectSend("Y");
  receive({"\r ok\r"});
  expectSend("2 .\r");
  receive({"2 .\r2  ok\r"});
  receive({"BAD\r   ^\rError:_not found (col 3)\r"});
  expectSend("3 .\r");
  EXPECT_EQ(step.report, "t.fs:4:1: _not found\n");
  receive({"3 .\r3  ok\r"});
  EXPECT_EQ(step.kind, upload::Step::DONE);
  EXPECT_EQ(session->linesSent(), 5);
  EXPECT_EQ(session->linesRefused(), 1);
}

TEST_F(SessionTest, ATextInMemoryReadsNoFilesUnlessGivenAReader) {
  start("1 .\n#include lib.fs\n");
  receive({"1 .\r1  ok\r"});
  EXPECT_EQ(step.kind, upload::Step::FAIL);
  EXPECT_EQ(step.message, "t.fs:2:10: cannot read lib.fs: no files to read here");
}

}  // namespace
