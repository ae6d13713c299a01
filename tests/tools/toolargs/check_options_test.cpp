// The first look every tool takes at its command line: help first, an option
// it does not take named, the values of its options passed over whatever they
// look like.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/toolargs/tool_args.h"

namespace {

struct Case {
  std::vector<std::string> args;
  bool options_end_at_operand;
  std::optional<int> result;
  const char* err;  // standard error
};

TEST(CheckOptions, HelpUnknownOptionsAndValues) {
  const Case cases[] = {
      {{"--help"}, false, 0, ""},
      {{"x", "-h"}, false, 0, ""},
      {{"--frob", "--help"}, false, 0, ""},  // help wins over a bad option
      {{"--frob"}, false, 2, "tool: unknown option --frob (tool --help tells the options)\n"},
      {{"--root", "r", "in", "--frob=1"},
       false,
       2,
       "tool: unknown option --frob=1 (tool --help tells the options)\n"},
      {{"--root", "--frob", "--size", "-3", "--help", "in"}, false, std::nullopt, ""},
      {{"--root"}, false, std::nullopt, ""},         // the tool says what is missing
      {{"-", "-5", "in"}, false, std::nullopt, ""},  // operands
      {{"--", "--frob", "--help"}, false, std::nullopt, ""},
      {{"cmd", "--frob", "-h"}, true, std::nullopt, ""},
      {{"--keep", "cmd", "--frob"},
       false,
       2,
       "tool: unknown option --frob (tool --help tells the options)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"tool"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    SCOPED_TRACE(testing::PrintToString(c.args));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<int> result = kvo::tools::check_options(
        "tool", static_cast<int>(argv.size()), argv.data(), "usage: tool\n",
        {{"--root", 1}, {"--size", 2}, {"--keep", 0}}, c.options_end_at_operand);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.result == 0 ? "usage: tool\n" : "");
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
