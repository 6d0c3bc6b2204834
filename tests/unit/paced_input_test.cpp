// The --paced input of the runners: how stdin is cut into the chunks typed
// one at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host/cli.hpp"

namespace {

using Chunks = std::vector<std::string>;

TEST(PacedInput, EachLineEndTypesOneLine) {
  struct Case {
    std::string input;
    Chunks expected;
  } cases[] = {
      {"1 .\n2 .\n", {"1 .\r", "2 .\r"}},
      {"1 .\r2 .\r", {"1 .\r", "2 .\r"}},
      {"1 .\r\n2 .\r\n", {"1 .\r", "2 .\r"}},
      // mixed, and empty lines of each kind: a bare CR each
      {"1 .\r\n\r\r\n\n2 .", {"1 .\r", "\r", "\r", "\r", "2 ."}},
      // raw lines end the same way; their escapes stay as they are
      {"\x1e"
       "Y\r\x1f 1 .\\r\r\n3 .\r",
       {"Y 1 .\r", "3 .\r"}},
  };
  for (const auto& c : cases) {
    Chunks got;
    std::string error;
    ASSERT_TRUE(cli::splitPacedInput(c.input, &got, &error)) << error;
    EXPECT_EQ(got, c.expected) << testing::PrintToString(c.input);
  }
}

TEST(PacedInput, ABadEscapeNamesItsLine) {
  Chunks got;
  std::string error;
  EXPECT_FALSE(cli::splitPacedInput("1 .\r\x1e\\q\n", &got, &error));
  EXPECT_EQ(error.rfind("input line 2: ", 0), 0u) << error;
}

}  // namespace
