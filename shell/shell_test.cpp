/*
 * Checks how decodeCommandLine splits arguments into letter, argument, count and words, by running
 * one table of cases through a helper that builds an argv with a program name in front. No store
 * or settings are touched.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kels {
namespace {

CommandLine decode(std::vector<std::string> args) {
  // The program name takes slot 0, so no arguments still gives a count of 1.
  std::vector<const char*> argv{"kels"};
  // The pointers borrow from args, which stays alive and unchanged until the decoding returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return decodeCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(DecodeCommandLine, OneLetterAndOneArgument) {
  struct Case {
    std::vector<std::string> args;
    char letter;
    std::string argument;
  };
  const std::string longWord(300, 'w');
  const std::vector<Case> cases = {
      {{}, 'v', ""},
      {{"a"}, 'a', ""},
      {{"x"}, 'x', ""},
      {{"pcs00001"}, 'v', "pcs00001"},     // a longer single word is an ID
      {{""}, 'v', ""},
      {{"view", "pcs00001"}, 'v', "pcs00001"},
      {{"d", "95/01/01"}, 'd', "95/01/01"},
      {{"", "pcs00001"}, '\0', "pcs00001"},  // no letter at all: unrecognised
      {{"l", "a.log", "b.log"}, 'l', "a.log"},
      {{"log", "a.log", "b.log", "c.log"}, 'l', "a.log"},
      {{"d", "95/01/01", "x"}, ' ', "95/01/01"},  // more than one argument: only for l
      {{longWord}, 'v', longWord},             // arguments are kept whole
      {{"a", longWord}, 'a', longWord},
  };
  for (const Case& c : cases) {
    CommandLine line = decode(c.args);
    // Labels a failure with the first argument, since the loop shares its expectations.
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(line.letter, c.letter) << name;
    EXPECT_EQ(line.argument, c.argument) << name;
    EXPECT_EQ(line.count, static_cast<int>(c.args.size()) + 1) << name;
    EXPECT_EQ(line.words, c.args) << name;
  }
}

}  // namespace
}  // namespace kels
