// The generic screens in-process on the in-memory console: the text view
// file's folding, the text viewer, the message pager and the list menu.
#include "screen/menus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/file.h"
#include "screen/memory_console.h"
#include "screen/view_file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

std::string line79(std::string text) {
  text.resize(79, ' ');
  return text;
}

// A list entry: number at byte 5, mark at byte 9.
std::string entry(int number, char mark = ' ') {
  // The field of %-4d keeps the number in bytes 5 to 8, so the mark stays at byte 9 for numbers up
  // to 9999: entry(12, '+') gives five blanks, then "12  + board12", padded to a full record.
  char buf[80];
  std::snprintf(buf, sizeof buf, "     %-4d%c board%d", number, mark, number);
  return viewDataLine(buf);
}

// A scratch directory as tempDir and userDir; settings put back afterwards.
class Screens : public ::testing::Test {
 protected:
  // The settings are saved before the directories change, so that TearDown can put them back. The
  // process id keeps test processes running at the same time apart. What an earlier run left is
  // removed first, because makeViewFile takes the first free name and the tests count on which one
  // that is.
  void SetUp() override {
    saved_ = settings();
    dir_ = fs::temp_directory_path() / ("kels-screens-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The trailing slash is needed: file names are appended by plain concatenation, as in
    // settings().tempDir + "text.txt".
    settings().tempDir = dir_.string() + "/";
    settings().userDir = dir_.string() + "/";
  }
  void TearDown() override {
    settings() = saved_;
    fs::remove_all(dir_);
  }
  // A failed ASSERT ends only this helper; the test is marked as failed but goes on. WriteTruncate
  // lets the loops over cases write the same name again with shorter content.
  void write(const std::string& name, const std::string& bytes) {
    File f;
    ASSERT_TRUE(f.open((dir_ / name).string(), OpenMode::WriteTruncate));
    ASSERT_EQ(f.write(bytes), static_cast<int64_t>(bytes.size()));
  }
  std::string read(const std::string& name) {
    File f;
    if (!f.open((dir_ / name).string(), OpenMode::Read)) return {};
    std::string s(static_cast<size_t>(f.length()), '\0');
    f.readAt(0, s.data(), f.length());
    return s;
  }
  std::vector<std::string> scratchFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A list view of entries numbered from..to (marks where given) as view.name.
  void writeList(ViewState& view, int count, const std::vector<int>& marked = {}) {
    // Header lines need no padding: the pager reads them by their line ends and seeks by record
    // length only in the lines after them. Entry n has position n - 1.
    std::string list = "LIST head\r\n  no name\r\n";
    for (int n = 1; n <= count; ++n)
      list += entry(n, std::find(marked.begin(), marked.end(), n) != marked.end() ? '+' : ' ');
    write("kels0000.tmp", list);
    view.name = "kels0000.tmp";
    // The count includes the two header lines; the pager subtracts them to get the number of
    // entries.
    view.lineCount = count + 2;
  }
  // Four header lines and 46 data lines make a lineCount of 50; a page of 23 rows then has 19 left
  // for the text.
  void writeMessage(ViewState& view, int dataLines) {
    std::string m = "NOTE 12\r\ntitle\r\nfrom\r\ndate\r\n";
    for (int i = 1; i <= dataLines; ++i) m += viewDataLine("line " + std::to_string(i));
    write("kels0000.tmp", m);
    view.name = "kels0000.tmp";
    view.lineCount = dataLines + 4;
  }

  Settings saved_;
  fs::path dir_;
};

TEST_F(Screens, MakeViewFileFoldsTextIntoLinesOf79) {
  const std::string x78(78, 'x');
  // Each case gives the file's bytes and the expected lines without their padding. Filling column
  // 79 ends a line at once, so 79 characters followed by CR LF give a further, empty line. A
  // two-byte character that would begin in column 79 starts the next line instead.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } const cases[] = {
      {"plain CR LF lines", "abc\r\nde\r\n", {"abc", "de"}},
      {"79 characters, then CR LF: an empty line after", std::string(79, 'y') + "\r\nz\r\n",
       {std::string(79, 'y'), "", "z"}},
      {"tab to the next multiple of 8", "a\tb\r\n\tc\n", {"a       b", "        c"}},
      {"tab never past 79", std::string(77, 'x') + "\tz\n", {std::string(77, 'x'), "z"}},
      {"a double-byte character straddling 79 moves whole", x78 + "\x95\x5cy\n", {x78, "\x95\x5cy"}},
      {"a double-byte character ending at 79 stays", std::string(77, 'x') + "\x95\x5c\n",
       {std::string(77, 'x') + "\x95\x5c", ""}},
      {"control bytes dropped", "a\x01" "b\rc\x1b" "d\n", {"abcd"}},
      {"a last line without its line end is kept", "abc\r\ndef", {"abc", "def"}},
      {"half-width katakana and high bytes take one column", "\xb6\xc5\n", {"\xb6\xc5"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    write("text.txt", c.text);
    ViewState view;
    ASSERT_TRUE(makeViewFile(settings().tempDir + "text.txt", view)) << c.name;
    EXPECT_EQ(view.name, "kels0000.tmp") << c.name;
    std::string expected;
    for (const std::string& l : c.lines) expected += line79(l) + "\r\n";
    EXPECT_EQ(read(view.name), expected) << c.name;
    EXPECT_EQ(view.lineCount, static_cast<int32_t>(c.lines.size())) << c.name;
    // This frees kels0000.tmp, the name the next case expects again.
    fs::remove(dir_ / view.name);
  }
}

TEST_F(Screens, MakeViewFileTakesTheFirstFreeNameAndFailsCleanly) {
  write("text.txt", "abc\n");
  write("kels0000.tmp", "the reader's own");
  ViewState view;
  ASSERT_TRUE(makeViewFile(settings().tempDir + "text.txt", view));
  EXPECT_EQ(view.name, "kels0001.tmp");
  ViewState missing;
  EXPECT_FALSE(makeViewFile(settings().tempDir + "none.txt", missing));
  EXPECT_EQ(missing.name, "");
  // The second way to fail: the text exists, but the view file has no directory to be created in.
  // The text's path is built from dir_, since tempDir no longer leads to it.
  settings().tempDir = (dir_ / "no-such-dir").string() + "/";
  EXPECT_FALSE(makeViewFile((dir_ / "text.txt").string(), missing));
  // scratchFiles lists dir_ whatever tempDir says. Only the successful call added a file, so
  // neither failure left one behind.
  EXPECT_EQ(scratchFiles(), (std::vector<std::string>{"kels0000.tmp", "kels0001.tmp", "text.txt"}));
}

TEST_F(Screens, TextViewerPagesShowsPrintHelpAndRemovesItsFile) {
  settings().screenLines = 8;  // P = 8: 6 text rows a page, a page step of 3
  std::string text = "PROFILE of someone\r\n=====\r\n";
  for (int i = 1; i <= 12; ++i) text += "text " + std::to_string(i) + "\r\n";
  write("prof.txt", text);
  write("kelprint.hlp", "PRINT HELP\r\n-----\r\nhow to\r\n");
  MemoryConsole con(MemoryConsole::Dumb);
  ConsoleScope scope(con);
  // The blank moves the top from text 1 to text 4, "?" opens the help, "j" has nowhere to go in
  // its single data line, and "q" closes only the help. The profile is then drawn again at text 4
  // and, with the input used up, reads ESC and ends.
  con.type(" ?jq");
  viewTextFile(settings().tempDir + "prof.txt", "PROFILE>> ");
  EXPECT_EQ(con.takeStream(),
            "\nPROFILE of someone\n=====\ntext 1\ntext 2\ntext 3\ntext 4\ntext 5\ntext 6\n"
            "-- more 6/12 -- PROFILE>>  \n"
            "\ntext 4\ntext 5\ntext 6\ntext 7\ntext 8\ntext 9\n-- more 9/12 -- PROFILE>> ?\n"
            // "?": the print help, under its own prompt; the keys run out there.
            "\nPRINT HELP\n-----\nhow to\n\n\n\n\n\nHELP>> j\n"
            "\nPRINT HELP\n-----\nhow to\n\n\n\n\n\nHELP>> q\n"
            // Back in the profile, which the keys then leave (ESC).
            "\ntext 4\ntext 5\ntext 6\ntext 7\ntext 8\ntext 9\n-- more 9/12 -- PROFILE>> \n");
  EXPECT_EQ(scratchFiles(), (std::vector<std::string>{"kelprint.hlp", "prof.txt"}));
  // On a help page "?" does nothing; a missing file shows nothing.
  con.type("?q");
  viewTextFile(settings().tempDir + "kelprint.hlp", "HELP>> ");
  EXPECT_EQ(con.takeStream(), "\nPRINT HELP\n-----\nhow to\n\n\n\n\n\nHELP>> ?\n\nPRINT HELP\n-----\nhow to\n\n\n\n\n\nHELP>> q\n");
  viewTextFile(settings().tempDir + "none.txt", "HELP>> ");
  EXPECT_EQ(con.takeStream(), "");
}

// The message pager: which keys it keeps and which it gives back, told by
// the key returned and the pages printed on the way.
TEST_F(Screens, NotePagerKeepsMovingKeysAndReturnsTheOthers) {
  // The dumb terminal prints a page with its prompt before it reads each key, so the number of
  // prompts tells how many keys the pager took. "\rAx" makes three pages: each of the two ignored
  // keys brings the page again, then "x" leaves.
  struct Case {
    const char* name;
    int dataLines;
    bool noUnreadLeft;
    std::string keys;
    int key;     // returned
    int pages;   // pages printed (one per key read)
  } const cases[] = {
      {"one page: Right leaves at once", 10, false, "\x04", kKeyRight, 1},
      {"one page: blank leaves at once", 10, false, " ", ' ', 1},
      {"first page: Left leaves", 46, false, "\x13", kKeyLeft, 1},
      {"first page: Backspace leaves", 46, false, "\b", kKeyBackspace, 1},
      {"pages forward until the last, then leaves", 46, false, "   ", ' ', 3},
      {"no unread left: blank leaves at once", 46, true, " ", ' ', 1},
      {"page back after a page forward stays", 46, false, " \x13q", 'q', 3},
      {"backslash leaves as ESC", 46, false, "\\", kKeyEsc, 1},
      {"Enter and other keys are ignored", 46, false, "\rAx", 'x', 3},
      {"a digit leaves", 46, false, "7", '7', 1},
      {"line moves stay", 46, false, "jkgG\x18\x05n", 'n', 7},
      {"the keys run out: ESC", 46, false, "j", kKeyEsc, 2},
  };
  for (const Case& c : cases) {
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    ViewState view;
    writeMessage(view, c.dataLines);
    con.type(c.keys);
    EXPECT_EQ(runNotePager(view, c.noUnreadLeft), c.key) << c.name;
    std::string out = con.stream();
    int pages = 0;
    for (size_t at = 0; (at = out.find("NOTES>> ", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, c.pages) << c.name << "\n" << out;
  }
}

TEST_F(Screens, NotePagerPageStepsAndHelp) {
  write("kelnotes.hlp", "NOTES HELP\r\n----\r\n");
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  writeMessage(view, 46);  // N = 50, P = 23: page steps of 18
  // The calls of type add to one queue. The "q" after "?" must end only the help: if it reached
  // the pager, "G" and Left would never be read and the checks below would find another page.
  con.type(" ");
  con.type("?q");  // the help, left with "q"
  con.type("G\x13q");
  EXPECT_EQ(runNotePager(view, false), 'q');
  // G: top = 50 - 23 = 27, then Left: 27 - 28 -> 0.
  EXPECT_EQ(con.rowText(5).substr(0, 7), "line 1 ");
  EXPECT_EQ(con.rowText(1).substr(0, 7), "NOTE 12");  // redrawn after the help
  EXPECT_EQ(currentAttribute(), kAttrNormal);
  ViewState missing;
  missing.name = "none.tmp";
  // 0 tells a view file that cannot be opened from ESC, which is what a pager without input
  // returns.
  EXPECT_EQ(runNotePager(missing, false), 0);
}

TEST_F(Screens, ListMenuTargetOnTheLastListRowIsSelected) {
  // 30 entries, P = 23: list rows 0-20.  Entry 22 (index 21) lies just past
  // the last row: the bar goes to the last row with top 1.
  for (bool dosv : {false, true}) {
    MemoryConsole con(dosv ? MemoryConsole::DosV : MemoryConsole::Dumb);
    ConsoleScope scope(con);
    ViewState view;
    writeList(view, 30);
    con.type("\r");
    // Target 22 is index 21. With top 1 it stands in list row 20, the last one, so Enter gives 1 +
    // 20 = 21.
    ListChoice c = runListMenu(view, "BOARD>> ", 22);
    EXPECT_EQ(c.key, kKeyEnter);
    EXPECT_EQ(c.position, 21);
    EXPECT_EQ(view.notice, entry(22).substr(0, 20)) << dosv;
    if (dosv) {
      // Screen row 23 is the 21st list row below two header lines; being the last, it carries the
      // row flag besides the bar's attribute.
      EXPECT_EQ(con.cell(1, 23).attribute, kAttrCursorBar | kAttrRowFlag);
    }
  }
}

TEST_F(Screens, ListMenuNextEntryWithNews) {
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  writeList(view, 20, {3, 15});
  // The bar on 12: "l" moves it to 15, a second "l" chooses it.
  con.type("ll");
  ListChoice c = runListMenu(view, "BOARD>> ", 12);
  EXPECT_EQ(c.key, 'l');
  EXPECT_EQ(c.position, 14);
  EXPECT_EQ(view.notice, entry(15, '+').substr(0, 20));
  // Past the last marked entry the search goes on from the first.
  con.type("l\r");
  // No marked entry follows 16, so the search comes round to entry 3, index 2, and Enter chooses
  // it.
  c = runListMenu(view, "BOARD>> ", 16);
  EXPECT_EQ(c.position, 2);
  // Only bytes 0 to 8 are compared: the number in its field, without the mark at byte 9.
  EXPECT_EQ(view.notice.substr(0, 9), "     3   ");
  // On dumb the first "l" chooses at once.
  MemoryConsole dumb(MemoryConsole::Dumb);
  ConsoleScope dumbScope(dumb);
  dumb.type("l");
  c = runListMenu(view, "BOARD>> ", 12);
  EXPECT_EQ(c.key, 'l');
  EXPECT_EQ(view.notice, entry(15, '+').substr(0, 20));
  // Nothing marked: nothing changes.
  writeList(view, 5);
  dumb.type("l\r");
  c = runListMenu(view, "BOARD>> ", 2);
  EXPECT_EQ(c.key, kKeyEnter);
  EXPECT_EQ(c.position, 1);
}

TEST_F(Screens, ListMenuNewsBelowThePageKeepsTheBarOnTheLastRow) {
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  writeList(view, 40, {22});
  // The marked entry (index 21) is one past the last row: top 1, bar on the
  // last row; the next Down then moves on to entry 23.
  con.type("lj\r");
  // drawDosV corrects a cursor below the last row only in its own copies of top and cursor, so the
  // position the menu goes on from is its own. Here that is index 21, and one Down must make it
  // 22.
  ListChoice c = runListMenu(view, "BOARD>> ", 0);
  EXPECT_EQ(c.position, 22);
  EXPECT_EQ(view.notice, entry(23).substr(0, 20));
}

TEST_F(Screens, ListMenuKeysByListKind) {
  // Each case starts with the bar on the first entry and runs until a key leaves the menu. "12/3"
  // is looked up as 12, index 11, yet the notice keeps all four typed characters behind the
  // selection. The page step is 18: from index 1 a blank leads to 19, and Left leads back to 1.
  struct Case {
    const char* name;
    const char* prompt;
    int entries;
    std::string keys;
    int key;
    int32_t position;
    std::string notice;  // the start of the notice; "" for empty
  } const cases[] = {
      {"a typed number with a slash", "INDEX>> ", 30, "12/3\r", kKeyEnter, 11, entry(12).substr(0, 20) + "12/3"},
      {"a number no entry has: the menu goes on", "BOARD>> ", 30, "99\rq", 'q', 0, ""},
      {"b asks for a basenote in the board index", "INDEX>> ", 30, "b7\r", kKeyEnter, 6, entry(7).substr(0, 20) + "7"},
      {"b is ignored in the board list", "BOARD>> ", 30, "b\r", kKeyEnter, 0, entry(1).substr(0, 20)},
      {"a number is ignored in a response index", "RESP_INDEX>> ", 30, "5q", 'q', 0, ""},
      {"W leaves the board index", "INDEX>> ", 30, "jW", 'W', 1, ""},
      {"W is ignored elsewhere", "BOARD>> ", 30, "Wz", 'z', 0, ""},
      {"D leaves the upload list, keeping the line", "UPLOAD>> ", 30, "jjD", 'D', 2, entry(3).substr(0, 20)},
      {"backslash leaves as ESC", "BOARD>> ", 30, "\\", kKeyEsc, 0, ""},
      {"G in a short list: the last entry", "BOARD>> ", 5, "G\r", kKeyEnter, 4, entry(5).substr(0, 20)},
      {"G in a long list", "BOARD>> ", 30, "G\r", kKeyEnter, 29, entry(30).substr(0, 20)},
      {"Down stops at the last entry", "BOARD>> ", 3, "jjjj\r", kKeyEnter, 2, entry(3).substr(0, 20)},
      {"Down past the last row scrolls", "BOARD>> ", 30, std::string(22, 'j') + "\r", kKeyEnter, 22,
       entry(23).substr(0, 20)},
      {"a page forward, then back to the top", "BOARD>> ", 30, "j \x13\r", kKeyEnter, 1, entry(2).substr(0, 20)},
      {"Up at the top stays", "BOARD>> ", 30, "kk\r", kKeyEnter, 0, entry(1).substr(0, 20)},
      {"a page forward", "BOARD>> ", 30, "j \r", kKeyEnter, 19, entry(20).substr(0, 20)},
      {"no entries: the bar stays put", "BOARD>> ", 0, "jGl\r", kKeyEnter, -1, "~"},
  };
  // Both terminals must give the same key, position and notice; only the notice of an empty list
  // may differ.
  for (bool dosv : {false, true}) {
    for (const Case& c : cases) {
      MemoryConsole con(dosv ? MemoryConsole::DosV : MemoryConsole::Dumb);
      ConsoleScope scope(con);
      ViewState view;
      writeList(view, c.entries);
      con.type(c.keys);
      ListChoice got = runListMenu(view, c.prompt, 0);
      const std::string what = std::string(c.name) + (dosv ? " (dosv)" : " (dumb)");
      EXPECT_EQ(got.key, c.key) << what;
      EXPECT_EQ(got.position, c.position) << what;
      // Without entries drawDosV copies the "~" row under the bar into the notice, while drawDumb
      // takes a selection only from a line it has read. Either is accepted; position -1 tells that
      // nothing was chosen.
      if (c.notice == "~") {
        EXPECT_TRUE(view.notice.empty() || view.notice[0] == '~') << what << ": " << view.notice;
      } else {
        EXPECT_EQ(view.notice, c.notice) << what;
      }
    }
  }
}

TEST_F(Screens, ListMenuUploadListAndHelp) {
  write("kelboard.hlp", "BOARD HELP\r\n----\r\n");
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  writeList(view, 5);
  int uploads = 0;
  // "@" calls the function and the menu goes on; "q" closes the help and not the menu, so Enter is
  // still needed to end it.
  con.type("@?q\r");
  runListMenu(view, "BOARD>> ", 0, [&] { ++uploads; });
  EXPECT_EQ(uploads, 1);
  con.type("@\r");
  runListMenu(view, "RESP_INDEX>> ", 0, [&] { ++uploads; });
  EXPECT_EQ(uploads, 1);  // not in a response index
  con.type("@\r");
  EXPECT_EQ(runListMenu(view, "INDEX>> ", 0).key, kKeyEnter);  // no function: ignored
  ViewState missing;
  missing.name = "none.tmp";
  // An old notice, to see that it is cleared even when the view file cannot be opened.
  missing.notice = "old";
  ListChoice c = runListMenu(missing, "BOARD>> ", 0);
  EXPECT_EQ(c.key, 0);
  EXPECT_EQ(c.position, -1);
  EXPECT_EQ(missing.notice, "");
}

}  // namespace
}  // namespace kels
