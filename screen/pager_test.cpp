// The pager and the line input in-process, on the in-memory console of both
// terminal kinds: the exact stream of the dumb terminal, the cells and
// attributes of the dosv one.
#include "screen/pager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/settings.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "screen/memory_console.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

std::string dataLine(const std::string& text) { return viewDataLine(text); }

// Settings put back after each test; view files in a scratch directory.
class MemoryScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = settings();
    dir_ = fs::temp_directory_path() / ("kels-pager-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::string list = "LIST head\r\n  no name\r\n";
    for (int i = 1; i <= 30; ++i) list += dataLine("  " + std::to_string(100 + i) + " board." + std::to_string(i));
    write("list.tmp", list);
    std::string message = "NOTE 12  basenote\r\ntitle\r\nfrom\r\ndate\r\n";
    for (int i = 1; i <= 46; ++i) message += dataLine("line " + std::to_string(i));
    write("message.tmp", message);
  }
  void TearDown() override {
    settings() = saved_;
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& bytes) {
    File f;
    ASSERT_TRUE(f.open((dir_ / name).string(), OpenMode::WriteTruncate));
    ASSERT_EQ(f.write(bytes), static_cast<int64_t>(bytes.size()));
  }
  // Opens a view file and counts its lines.
  File open(const std::string& name, ViewState& view) {
    File f;
    EXPECT_TRUE(f.open((dir_ / name).string(), OpenMode::Read));
    std::string all(static_cast<size_t>(f.length()), '\0');
    f.readAt(0, all.data(), f.length());
    view.name = name;
    view.lineCount = 0;
    for (char c : all) view.lineCount += c == '\n';
    return f;
  }

  Settings saved_;
  fs::path dir_;
};

std::string row80(std::string text) {
  text.resize(80, ' ');
  return text;
}

TEST_F(MemoryScreen, DumbListPagesPrintTheCursorRowAndTheCount) {
  settings().screenLines = 6;
  MemoryConsole con(MemoryConsole::Dumb);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("list.tmp", view);
  Pager pager;
  bool redraw = true;
  con.type("\x04");
  EXPECT_EQ(pager.showViewPage(f, 0, 1, view, 2, "BOARD>> ", redraw), 4);
  EXPECT_EQ(view.notice, "  102 board.2" + std::string(7, ' '));  // the selection: 20 bytes
  EXPECT_EQ(con.takeStream(),
            "\nLIST head\n  no name\n  101 board.1\n----> board.2\n  103 board.3\n  104 board.4\n"
            "-- more 4/30 -- BOARD>> ^D\n");
  // The last page: no count; the keys run out, which reads as ESC.
  EXPECT_EQ(pager.showViewPage(f, 26, 3, view, 2, "BOARD>> ", redraw), kKeyEsc);
  EXPECT_TRUE(inputEnded());
  EXPECT_EQ(con.takeStream(), "\nLIST head\n  no name\n  127 board.27\n  128 board.28\n  129 board.29\n"
                              "----> board.30\nBOARD>> \n");
}

TEST_F(MemoryScreen, DumbMessageShowsItsHeaderOnceAndANoticeInsteadOfTheText) {
  MemoryConsole con(MemoryConsole::Dumb);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("message.tmp", view);
  Pager pager;
  bool redraw = true;
  con.type("  ");
  pager.showViewPage(f, 19, -1, view, 4, "NOTES>> ", redraw);
  std::string page = "\n";
  for (int i = 20; i <= 38; ++i) page += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(con.takeStream(), page + "-- more 38/46 -- NOTES>>  \n");
  view.notice = "last article";
  pager.showViewPage(f, 19, -1, view, 4, "NOTES>> ", redraw);
  EXPECT_EQ(con.takeStream(), "[ last article ] NOTES>>  \n");
}

TEST_F(MemoryScreen, DosvMessagePageCellsNoticeAndScrollBar) {
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  view.notice = std::string(17, 'n');
  File f = open("message.tmp", view);
  Pager pager;
  bool redraw = true;
  con.type("\x18");
  EXPECT_EQ(pager.showViewPage(f, 0, -1, view, 4, "NOTES>> ", redraw), kKeyDown);
  EXPECT_FALSE(redraw);
  EXPECT_EQ(con.rowText(1), row80("NOTE 12  basenote" + std::string(45, ' ') + std::string(17, 'n')));
  for (int c = 63; c <= 79; ++c) EXPECT_EQ(con.cell(c, 1).attribute, kAttrNotice) << c;
  EXPECT_EQ(con.cell(1, 4).attribute, kAttrLastRow);  // the last header row
  // Rows 5-23: data lines 1-19; the thumb over list rows 0 to 19 * 18 / 46 = 7.
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(con.rowText(5 + i).substr(0, 79), dataLine("line " + std::to_string(i + 1)).substr(0, 79));
    EXPECT_EQ(con.cell(80, 5 + i).byte, i <= 7 ? kThumbByte : '|') << i;
  }
  EXPECT_EQ(con.cell(1, 23).attribute, kAttrLastRow);
  EXPECT_EQ(con.rowText(24), row80("NOTES>> ^X"));
  // One line on: rows shift up, the new bottom row is line 20, the one that
  // was last lost its flag.
  con.type("q");
  pager.showViewPage(f, 1, -1, view, 4, "NOTES>> ", redraw);
  EXPECT_EQ(con.rowText(5).substr(0, 7), "line 2 ");
  EXPECT_EQ(con.rowText(22).substr(0, 8), "line 19 ");
  EXPECT_EQ(con.cell(1, 22).attribute, kAttrNormal);
  EXPECT_EQ(con.rowText(23).substr(0, 8), "line 20 ");
  EXPECT_EQ(con.cell(1, 23).attribute, kAttrLastRow);
  EXPECT_EQ(con.rowText(24), row80("NOTES>> q"));
}

TEST_F(MemoryScreen, DosvCursorBarMovesAndStaysOnTheLastRow) {
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("list.tmp", view);
  Pager pager;
  bool redraw = true;
  con.type("jjj");
  pager.showViewPage(f, 0, 0, view, 2, "BOARD>> ", redraw);
  EXPECT_EQ(con.cell(1, 3).attribute, kAttrCursorBar);
  pager.showViewPage(f, 0, 1, view, 2, "BOARD>> ", redraw);
  EXPECT_EQ(con.cell(1, 3).attribute, kAttrNormal);  // the old bar is gone
  EXPECT_EQ(con.cell(1, 4).attribute, kAttrCursorBar);
  EXPECT_EQ(view.notice, "  102 board.2" + std::string(7, ' '));
  // A cursor of 25 with P = 23: drawn on the last list row, top raised by 5.
  pager.showViewPage(f, 0, 25, view, 2, "BOARD>> ", redraw);
  EXPECT_EQ(con.rowText(3).substr(0, 14), "  106 board.6 ");
  EXPECT_EQ(con.rowText(23).substr(0, 14), "  126 board.26");
  EXPECT_EQ(con.cell(1, 23).attribute, kAttrCursorBar | kAttrRowFlag);
  int bars = 0;
  for (int r = 3; r <= 23; ++r) bars += (con.cell(1, r).attribute & 0xFF) == kAttrCursorBar;
  EXPECT_EQ(bars, 1);
}

TEST_F(MemoryScreen, DosvKeyTypedAheadIsDroppedAndEscSequencesFold) {
  settings().cursorKeyEscapes = 1;
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("message.tmp", view);
  Pager pager;
  bool redraw = true;
  con.typeAhead("\x1b>");  // ESC and ">" typed quickly: Right
  EXPECT_EQ(pager.showViewPage(f, 0, -1, view, 4, "NOTES>> ", redraw), kKeyRight);
  con.typeAhead("jk");     // both typed before the next page: the first is read, the second dropped
  EXPECT_EQ(pager.showViewPage(f, 0, -1, view, 4, "NOTES>> ", redraw), 'j');
  con.type("x");
  EXPECT_EQ(pager.showViewPage(f, 0, -1, view, 4, "NOTES>> ", redraw), 'x');
  con.typeAhead("\x1bx");  // ESC and any other key: ESC, the key used up
  EXPECT_EQ(readKey(), kKeyEsc);
  EXPECT_EQ(con.keysLeft(), 0u);
}

TEST_F(MemoryScreen, ShortListsShowTildesAndAFullThumb) {
  write("empty.tmp", "LIST head\r\n  no name\r\n");
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("empty.tmp", view);
  Pager pager;
  bool redraw = true;
  con.type("q");
  pager.showViewPage(f, 0, 0, view, 2, "BOARD>> ", redraw);
  for (int r = 3; r <= 23; ++r) {
    EXPECT_EQ(con.rowText(r).substr(0, 2), "~ ") << r;
    EXPECT_EQ(con.cell(80, r).byte, kThumbByte) << r;
  }
}

TEST_F(MemoryScreen, DoubleByteCharacterAtTheHeaderCutGoesWhole) {
  // 79 bytes, then a double-byte character that would straddle column 80.
  write("wide.tmp", std::string(79, 'a') + "\x95\x5c" + "\r\nsecond\r\n" + dataLine("x"));
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("wide.tmp", view);
  Pager pager;
  bool redraw = true;
  con.type("q");
  pager.showViewPage(f, 0, 0, view, 2, "BOARD>> ", redraw);
  EXPECT_EQ(con.rowText(1), std::string(79, 'a') + " ");
}

TEST_F(MemoryScreen, PageLengthFitsTheTerminalAndNeverFallsBelowSix) {
  struct Case {
    int lines;  // #lin - 2
    int rows;   // the terminal's (0: none)
    int page;
  } const cases[] = {{23, 25, 23}, {28, 25, 24}, {5, 25, 6}, {23, 6, 6}, {40, 0, 40}, {23, 0, 23}};
  for (const Case& c : cases) {
    settings().screenLines = c.lines;
    MemoryConsole con(MemoryConsole::Dumb, c.rows);
    ConsoleScope scope(con);
    EXPECT_EQ(pageLength(), c.page) << c.lines << " " << c.rows;
    EXPECT_EQ(statusRow(), c.page + 1);
  }
}

TEST_F(MemoryScreen, ResizeWhileWaitingDrawsThePageAnew) {
  settings().screenLines = 30;
  MemoryConsole con(MemoryConsole::DosV, 25);
  ConsoleScope scope(con);
  ViewState view;
  File f = open("message.tmp", view);
  Pager pager;
  bool redraw = true;
  con.typeResize(31);
  con.type("q");
  EXPECT_EQ(pager.showViewPage(f, 0, -1, view, 4, "NOTES>> ", redraw), 'q');
  // P = 30 now (#lin allows 30, the terminal 31 - 1): 26 list rows, status row 31.
  EXPECT_EQ(pageLength(), 30);
  EXPECT_EQ(con.rowText(30).substr(0, 8), "line 26 ");
  EXPECT_EQ(con.rowText(31), row80("NOTES>> q"));
  EXPECT_EQ(con.rowText(25).substr(0, 8), "line 21 ");  // the old status row is page text now
  // Smaller again: never more rows than the terminal has.
  con.typeResize(12);
  con.type("q");
  pager.showViewPage(f, 0, -1, view, 4, "NOTES>> ", redraw);
  EXPECT_EQ(pageLength(), 11);
  EXPECT_EQ(con.rowText(11).substr(0, 7), "line 7 ");
  EXPECT_EQ(con.rowText(12), row80("NOTES>> q"));
}

TEST_F(MemoryScreen, LineInputOnTheStatusRow) {
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  beginScreen();
  // A double-byte character and Backspace: both bytes go, the cursor two
  // columns back.
  con.type("a\x95\x5c\x88\xea\b\r");
  EXPECT_EQ(promptLine("Search String:", "x"), "xa\x95\x5c");
  EXPECT_EQ(con.rowText(24).substr(0, 20), "Search String:xa\x95\x5c  ");
  EXPECT_EQ(con.cursorShape(), 0);
  // Room: 79 - the prompt's length; one byte left takes a lead byte alone.
  con.type(std::string(71, 'x') + "\x95\x5c\r");
  EXPECT_EQ(promptLine("Number:"), std::string(71, 'x') + "\x95");
  con.type("\r\x1bxY");
  EXPECT_EQ(askYesNo("Sure?"), 1);
  EXPECT_EQ(con.rowText(24).substr(0, 15), "Sure? (y/n) :  ");
  con.type("zO");
  EXPECT_EQ(askChoice("How", "aoq"), 2);
  EXPECT_EQ(con.rowText(24).substr(0, 14), "How (a/o/q) : ");
  // The keys run out: a cancel.
  con.type("ab");
  EXPECT_EQ(promptLine("S:"), "");
  EXPECT_TRUE(inputEnded());
}

TEST_F(MemoryScreen, DumbLineInputStream) {
  MemoryConsole con(MemoryConsole::Dumb);
  ConsoleScope scope(con);
  con.type("a\x95\x5c\b\r");
  EXPECT_EQ(promptLine("S:", "3"), "3a");
  EXPECT_EQ(con.takeStream(), "\nS:3a\x95\x5c\b \b\b \b");
  con.type(std::string(45, 'p') + "\r");
  EXPECT_EQ(readPassword("Password:"), std::string(40, 'p'));
  EXPECT_EQ(con.takeStream(), "Password:\n");
}

// What is written as plain text on the full screen after its last drawing
// (a refusal, the farewell) is written again once it ends, so that it stays.
TEST_F(MemoryScreen, LastWordsOutliveTheFullScreen) {
  MemoryConsole con(MemoryConsole::DosV);
  ConsoleScope scope(con);
  clearScreen();
  consoleWrite("an earlier line\n");
  putTextAt(1, 5, "a page");  // a drawing: what came before is covered
  consoleWrite("Who are you?\n");
  consolePrintf("%s", "\nSee you next...\n");
  EXPECT_EQ(con.normalScreen(), "");
  endScreen();
  EXPECT_FALSE(con.screenUp());
  EXPECT_EQ(con.normalScreen(), "Who are you?\n\nSee you next...\n");
  // An outside command's screen hand-over keeps nothing for later.
  clearScreen();
  consoleWrite("typed");
  runOutsideCommand("ls");
  EXPECT_EQ(con.commands(), std::vector<std::string>{"ls"});
  consoleWrite("press a key ");
  EXPECT_EQ(con.normalScreen(), "Who are you?\n\nSee you next...\npress a key ");
  clearScreen();  // the next drawing takes the screen back
  EXPECT_TRUE(con.screenUp());
  EXPECT_EQ(con.screenStarts(), 3);
  EXPECT_EQ(con.screenText(), std::string(25, '\n'));  // a cleared screen
  // What the normal screen shows next starts on a line of its own.
  suspendScreen();
  consoleWrite("plain\n");
  EXPECT_EQ(con.normalScreen(), "Who are you?\n\nSee you next...\npress a key \nplain\n");
}

}  // namespace
}  // namespace kels
