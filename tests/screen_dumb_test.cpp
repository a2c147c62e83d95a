// The pager and the line input on the dumb terminal, driven through a pipe
// with the viewpage drawing program: the exact bytes written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kels {
namespace {

// Each test starts the drawing program as a separate process, feeds it a fixed string of keys and
// compares everything it printed. The fixture writes the list and message files before every test,
// and its run helper starts the program in that directory. Pager tests check which rows each key
// brings up; the input tests check the echo and then the result, which the program prints between
// angle brackets.
const std::string kViewpage = KELS_BINARY_DIR "/viewpage";

// Pads a row with spaces to 79 bytes plus CRLF: "   1 alpha" is 10 bytes and gets 69 spaces. The
// text must not exceed 79 bytes, because the subtraction is unsigned and would wrap to a huge
// count. The padding does not show up in the expected output.
std::string dataLine(const std::string& text) { return text + std::string(79 - text.size(), ' ') + "\r\n"; }

// A scratch directory holding the view files of these tests.
class DumbScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string list = "LIST head\r\n  no name\r\n";
    for (const char* s : {"   1 alpha", "   2 bravo", "   3 charlie", "   4 delta", "   5 echo", "   6 foxtrot", "   7 golf"})
      list += dataLine(s);
    inst.writeFile("list.tmp", list);
    inst.writeFile("short.tmp", "LIST head\r\n  no name\r\n" + dataLine("   1 alpha") + dataLine("   2 bravo"));
    std::string message = "NOTE 12\r\ntitle\r\nfrom\r\ndate\r\n";
    for (int i = 1; i <= 46; ++i) message += dataLine("line " + std::to_string(i));
    inst.writeFile("message.tmp", message);
  }

  // Starts the program through env, which sets the locale for that process alone; the locale
  // decides whether typed and shown text is converted from and to UTF-8.
  e2e::RunResult run(std::vector<std::string> args, std::string_view keys, bool utf8 = false) {
    std::vector<std::string> argv{"/usr/bin/env", utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C", kViewpage};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::runProgram(argv, inst.dir(), keys, {});
  }

  e2e::Installation inst;
};

// Six rows are two header rows and four list rows. Down moves the cursor from 1 to 2, the first
// page step adds 4 and shows rows 3 to 6 with the cursor on 6, and the second would reach 10 but
// stops at 7. The "more" part gives the last row shown and the total, and goes away once row 7 is
// on the page.
TEST_F(DumbScreen, ListPagesFirstMiddleLast) {
  // Down, then two page steps forward (the second one reaches the end).
  auto r = run({"-l", "-p", "6", "list.tmp"}, "\x18\x04\x04q");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nLIST head\n  no name\n---->alpha\n   2 bravo\n   3 charlie\n   4 delta\n"
            "-- more 4/7 -- BOARD>> ^X\n"
            "\nLIST head\n  no name\n   1 alpha\n---->bravo\n   3 charlie\n   4 delta\n"
            "-- more 4/7 -- BOARD>> ^D\n"
            "\nLIST head\n  no name\n   3 charlie\n   4 delta\n   5 echo\n---->foxtrot\n"
            "-- more 6/7 -- BOARD>> ^D\n"
            "\nLIST head\n  no name\n   4 delta\n   5 echo\n   6 foxtrot\n---->golf\n"
            "BOARD>> q\n");
}

TEST_F(DumbScreen, ShortListPrintsEmptyLinesForMissingRows) {
  auto r = run({"-l", "-p", "6", "short.tmp"}, "q");
  EXPECT_EQ(r.out, "\nLIST head\n  no name\n---->alpha\n   2 bravo\n\n\nBOARD>> q\n");
}

TEST_F(DumbScreen, MessagePagesShowTheHeaderOnTheFirstPageOnly) {
  auto r = run({"-h", "4", "message.tmp"}, "\x04\x04q");
  std::string first = "\nNOTE 12\ntitle\nfrom\ndate\n", middle = "\n", last = "\n";
  for (int i = 1; i <= 19; ++i) first += "line " + std::to_string(i) + "\n";
  for (int i = 20; i <= 38; ++i) middle += "line " + std::to_string(i) + "\n";
  for (int i = 28; i <= 46; ++i) last += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(r.out, first + "-- more 19/46 -- NOTES>> ^D\n" + middle + "-- more 38/46 -- NOTES>> ^D\n" + last +
                       "NOTES>> q\n");
}

// With a notice only the prompt is written, both at the start and after a key that does not move
// the page.
TEST_F(DumbScreen, PageWithANoticeIsNotPrintedAgain) {
  auto r = run({"-h", "4", "-n", "last article", "message.tmp"}, "\x01q");
  EXPECT_EQ(r.out, "[ last article ] NOTES>> ^A\n[ last article ] NOTES>> q\n");
}

TEST_F(DumbScreen, EndOfKeysLeavesThePager) {
  auto r = run({"-l", "-p", "6", "short.tmp"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nLIST head\n  no name\n---->alpha\n   2 bravo\n\n\nBOARD>> \n");
}

// One row of the table below; out is the complete expected output, echo included.
struct InputCase {
  const char* name;
  std::vector<std::string> args;  // after -i
  std::string keys;
  std::string out;
};

TEST_F(DumbScreen, LineInputEdgeCases) {
  const std::string x80(80, 'x');
  // Prompt and text share 79 columns: "Number:" takes 7 and leaves 72, "Search String:" takes 14
  // and leaves 65. Choices are answered by position from 1, so "O" in "aoq" gives 2. Some key
  // strings are split in two because a hex escape would otherwise swallow a following letter such
  // as "d".
  const InputCase cases[] = {
      {"prompt length sets the room", {"line", "Number:"}, x80 + "\r", "\nNumber:" + std::string(72, 'x') + "\n<" + std::string(72, 'x') + ">\n"},
      {"longer prompt, less room", {"line", "Search String:"}, x80 + "\r", "\nSearch String:" + std::string(65, 'x') + "\n<" + std::string(65, 'x') + ">\n"},
      {"default kept", {"line", "Number:", "3"}, "\r", "\nNumber:3\n<3>\n"},
      {"default erased", {"line", "Number:", "3"}, "\b\r", "\nNumber:3\b \b\n<>\n"},
      {"Backspace takes a whole double-byte character", {"line", "S:"}, "a\x95\x5c\b\r", "\nS:a\x95\x5c\b \b\b \b\n<a>\n"},
      {"Left erases like Backspace", {"line", "S:"}, "ab\x13\r", "\nS:ab\b \b\n<a>\n"},
      {"Ctrl-U erases the default too", {"line", "S:", "abc"}, "\x15" "d\r", "\nS:abc\b \b\b \b\b \bd\n<d>\n"},
      {"one byte of room keeps a lone lead byte", {"edit", "E:", "3"}, "ab\x95\x5c" "c\r", "E:ab\x95\n<ab\x95>\n"},
      {"controls are ignored", {"line", "S:"}, "a\x01\x1b" "b\r", "\nS:ab\n<ab>\n"},
      {"keys run out: a cancel", {"line", "S:"}, "abc", "\nS:abc\n<>\n"},
      {"yes/no ignores Enter and ESC", {"yesno", "Sure?"}, "\r\x1bxY", "\nSure? (y/n) : \n<1>\n"},
      {"yes/no no", {"yesno", "Sure?"}, "n", "\nSure? (y/n) : \n<0>\n"},
      {"yes/no keys run out", {"yesno", "Sure?"}, "x", "\nSure? (y/n) : \n<0>\n"},
      {"choice upper-cased", {"choice", "How", "aoq"}, "zO", "\nHow (a/o/q) :\n<2>\n"},
      {"choice repeated letter: the later", {"choice", "How", "aba"}, "A", "\nHow (a/b/a) :\n<3>\n"},
      {"choice keys run out: the last", {"choice", "How", "aoq"}, "", "\nHow (a/o/q) :\n<3>\n"},
      {"password keeps 40 bytes", {"password", "Password:"}, std::string(45, 'p') + "\r", "Password:\n<" + std::string(40, 'p') + ">\n"},
      {"password Backspace first", {"password", "Password:"}, "\bab\r", "Password:\n<ab>\n"},
      {"password keeps a TAB", {"password", "Password:"}, "a\tb\x15" "c\td\r", "Password:\n<c\td>\n"},
  };
  for (const InputCase& c : cases) {
    std::vector<std::string> args{"-i"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args, c.keys).out, c.out) << c.name;
  }
}

// Erasing follows columns, not UTF-8 bytes: the removed character is three bytes in UTF-8 but two
// columns wide, so the echo holds two "\b \b" groups.
TEST_F(DumbScreen, Utf8ConsoleConvertsTypedAndShownText) {
  // Typed UTF-8 arrives as Shift-JIS; the echo and the result show as UTF-8.
  auto r = run({"-i", "line", "S:"}, "表示\b\r", true);
  EXPECT_EQ(r.out, "\nS:表示\b \b\b \b\n<表>\n");
  auto p = run({"-i", "password", "P:"}, "表\r", true);
  EXPECT_EQ(p.out, "P:\n<表>\n");
}

}  // namespace
}  // namespace kels
