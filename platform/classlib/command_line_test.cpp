// Splitting command tails into parameters and quoting values so they arrive unchanged.
#include "platform/classlib/command_line.h"

#include <gtest/gtest.h>

namespace {

using qm::CommandLineParam;

// Checks the splitter against a table of raw tails, then sends awkward values through the quoting
// function and back, both alone and glued to a switch. The two helpers build expected flag and
// plain parameters, which are compared by text and kind. A recording subclass shows what the
// driver passes to ParseParam.
CommandLineParam Flag(const std::string& p) { return {p, true}; }
CommandLineParam Plain(const std::string& p) { return {p, false}; }

TEST(CommandLineTest, SplitsLikeTheClassLibrary) {
  // The rows cover quotes in the middle of a parameter, where a"b c"d is one parameter, and a
  // quote that is never closed, which runs to the end of the tail. An empty pair of quotes still
  // yields a parameter, while blanks alone yield none.
  const struct {
    const char* tail;
    std::vector<CommandLineParam> params;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"/C1 /U\"Jo Smith\"", {Flag("C1"), Flag("UJo Smith")}},
      {"-c \"C:\\Program Files\\Q\\Quenton.exe\"", {Flag("c"), Plain("C:\\Program Files\\Q\\Quenton.exe")}},
      {"/C0\"C:\\Palm\\Jo\"", {Flag("C0C:\\Palm\\Jo")}},
      {"/I0\t/S", {Flag("I0"), Flag("S")}},
      {"a\"b c\"d e", {Plain("ab cd"), Plain("e")}},
      {"\"\" x", {Plain(""), Plain("x")}},
      {"a\\\\b c\\", {Plain("a\\\\b"), Plain("c\\")}},  // backslashes not before a quote
      {"\"a\\\"b\"", {Plain("a\"b")}},                  // \" is a quote
      {"\"a\\\\\" b", {Plain("a\\"), Plain("b")}},      // \\" is a backslash, then the closing quote
      {"a\\\\\\\"b", {Plain("a\\\"b")}},                // \\\" is a backslash and a quote
      {"\"say \"\"hi\"\"\"", {Plain("say \"hi\"")}},    // doubled quote inside quotes
      {"\"unterminated text", {Plain("unterminated text")}},
      {"\"/quoted\" -", {Flag("quoted"), Flag("")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::SplitCommandLine(c.tail), c.params) << c.tail;
  }
}

TEST(CommandLineTest, QuotedValuesArriveUnchanged) {
  const char* values[] = {"",           "Jo",           "Jo Smith", "O\"Brien",  "a \"b\" c",
                          "C:\\Palm\\", "trailing\\\\", "\\\"",     "tab\there", "Ren\xE9 \xAE",
                          "\"",         "\"\"",         "x\\\\\"y"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const std::string quoted = qm::QuoteArgument(value);
    EXPECT_EQ(qm::SplitCommandLine(quoted), std::vector<CommandLineParam>{Plain(value)});
    // The neighbours on both sides show that the quoted value neither swallows the next switch nor
    // splits its own.
    EXPECT_EQ(qm::SplitCommandLine("/C1 /U" + quoted + " /S"),
              (std::vector<CommandLineParam>{Flag("C1"), Flag(std::string("U") + value), Flag("S")}));
  }
  EXPECT_EQ(qm::QuoteArgument("Jo Smith"), "\"Jo Smith\"");  // plain names keep the usual form
}

TEST(CommandLineTest, ParseParamSeesEveryParameterAndTheLast) {
  struct Recorder : CCommandLineInfo {
    std::vector<std::string> seen;
    void ParseParam(const char* p, BOOL bFlag, BOOL bLast) override {
      // The kind and the last mark are folded into the text, so one comparison checks order, flags
      // and end.
      seen.push_back(std::string(bFlag ? "flag:" : "") + p + (bLast ? " (last)" : ""));
    }
  } info;
  qm::ParseCommandLine("/E \"a b\" -x", info);
  EXPECT_EQ(info.seen, (std::vector<std::string>{"flag:E", "a b", "flag:x (last)"}));
}

}  // namespace
