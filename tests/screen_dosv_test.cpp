// The dosv terminal in a real terminal: the viewpage drawing program runs in
// a tmux pane of 80x25 with a UTF-8 locale; keys are sent to it and the
// screen is read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace kels {
namespace {

namespace fs = std::filesystem;
const std::string kViewpage = KELS_BINARY_DIR "/viewpage";

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The screen text of one captured row as cells: a wide character fills two.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::mbstate_t st{};
  size_t i = 0;
  while (i < row.size()) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, row.data() + i, row.size() - i, &st);
    if (n == 0 || n > row.size() - i) n = 1, wc = L'?';
    std::string ch = row.substr(i, n);
    out.push_back(ch);
    if (wcwidth(wc) == 2) out.push_back("");
    i += n;
  }
  while (out.size() < 80) out.push_back(" ");
  return out;
}

// One tmux server of its own, with the program in its only pane.
class Pane {
 public:
  explicit Pane(const std::string& command) {
    static int serial = 0;
    socket_ = (fs::temp_directory_path() / ("kels-screen-" + std::to_string(getpid()) + "-" + std::to_string(++serial))).string();
    tmux("-f /dev/null new-session -d -x 80 -y 25 " + e2e::shellQuoted(command));
    tmux("set-option -g status off");
  }
  ~Pane() {
    // The pane's program goes first, with everything it started: killed
    // only by the server's hang-up, a program built with the leak checker
    // could be left spinning in its exit-time check.
    const int pid = std::atoi(tmux("display-message -p -t 0 '#{pane_pid}'").c_str());
    if (pid > 1) kill(-pid, SIGKILL);
    tmux("kill-server");
    std::error_code ec;
    fs::remove(socket_, ec);
  }

  std::string tmux(const std::string& args) const {
    return e2e::shellOutput("tmux -S " + e2e::shellQuoted(socket_) + " " + args + " 2>/dev/null");
  }
  void keys(const std::string& keyNames) const { tmux("send-keys -t 0 " + keyNames); }
  std::vector<std::string> rows(bool attributes = false) const {
    std::string text = tmux(std::string("capture-pane -p -t 0") + (attributes ? " -e" : ""));
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) break;
      out.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    if (out.size() < 25) out.resize(25);  // a resized pane may have more
    return out;
  }
  // Polls until the row (1-based) matches, for at most a few seconds.
  bool waitRow(int row, const std::regex& re) const {
    for (int i = 0; i < 400; ++i) {
      if (std::regex_search(rows()[static_cast<size_t>(row - 1)], re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool waitAnyRow(const std::regex& re) const {
    for (int i = 0; i < 400; ++i) {
      for (const auto& r : rows())
        if (std::regex_search(r, re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::string cursorFlag() const { return tmux("display-message -p -t 0 '#{cursor_flag}'"); }

 private:
  std::string socket_;
};

std::string dataLine(const std::string& text) {
  size_t pad = text.size() < 79 ? 79 - text.size() : 0;
  return text + std::string(pad, ' ') + "\r\n";
}

class DosvScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    std::setlocale(LC_ALL, "C.UTF-8");
    // A message: 4 header lines, 46 data lines, every fifth in Japanese
    // (Shift-JIS "日本語の行" = 5 double-byte characters).
    std::string message = "NOTE 12  basenote\r\ntitle\r\nfrom\r\ndate\r\n";
    for (int i = 1; i <= 46; ++i) {
      char num[8];
      std::snprintf(num, sizeof num, "%02d", i);
      message += dataLine(std::string("line ") + num +
                          (i % 5 == 0 ? " \x93\xfa\x96\x7b\x8c\xea\x82\xcc\x8d\x73 end"
                           : i == 1   ? " \x87\x40\x87\x41\xb6\xc5 end"  // ①② (one column each here) and ｶﾅ
                                      : " text"));
    }
    inst.writeFile("message.tmp", message);
    std::string list = "BOARD LIST\r\n  no board\r\n";
    for (int i = 1; i <= 30; ++i) list += dataLine("  " + std::to_string(100 + i) + " board." + std::to_string(i));
    inst.writeFile("list.tmp", list);
    inst.writeFile("short.tmp", "BOARD LIST\r\n  no board\r\n" + dataLine("  101 only") + dataLine("  102 two"));
    inst.writeFile("empty.tmp", "BOARD LIST\r\n  no board\r\n");
  }

  // The program's command line in the pane; a marker line after it shows
  // the shell got the terminal back.
  std::string command(const std::string& args) const {
    return "cd " + e2e::shellQuoted(inst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " + kViewpage + " -d " + args +
           "; echo VIEWPAGE-ENDED; sleep 30";
  }

  e2e::Installation inst;
};

const std::regex kBlock("█");

TEST_F(DosvScreen, MessagePageGeometry) {
  Pane pane(command("-h 4 -n 'last article' message.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^NOTES>>")));
  auto rows = pane.rows();
  // Header rows, with the notice ending at column 79.
  EXPECT_EQ(rows[0], "NOTE 12  basenote" + std::string(50, ' ') + "last article");
  EXPECT_EQ(rows[1], "title");
  EXPECT_EQ(rows[3], "date");
  // List rows 5 to 23 hold data lines 1 to 19; column 80 is the scroll bar:
  // a thumb over rows 0 to 19 x 18 / 46 = 7.
  for (int i = 0; i < 19; ++i) {
    auto c = cells(rows[static_cast<size_t>(4 + i)]);
    char num[16];
    std::snprintf(num, sizeof num, "%02d", i + 1);
    EXPECT_EQ(rows[static_cast<size_t>(4 + i)].substr(0, 7), std::string("line ") + num);
    EXPECT_EQ(c[79], i <= 7 ? "█" : "|") << "row " << i;
  }
  // The Japanese characters take two cells each, from column 9.
  auto c = cells(rows[8]);
  EXPECT_EQ(c[8], "日");
  EXPECT_EQ(c[10], "本");
  EXPECT_EQ(c[16], "行");
  EXPECT_EQ(c[19] + c[20] + c[21], "end");
  // Characters the terminal shows in one column still take two cells; the
  // half-width katakana one each.
  auto d = cells(rows[4]);
  EXPECT_EQ(d[8], "①");
  EXPECT_EQ(d[10], "②");
  EXPECT_EQ(d[12] + d[13], "ｶﾅ");
  EXPECT_EQ(d[15] + d[16] + d[17], "end");
  EXPECT_EQ(rows[24], "");
  // The notice is black on red.
  auto withAttributes = pane.rows(true);
  EXPECT_TRUE(std::regex_search(withAttributes[0], std::regex("\x1b\\[[0-9;]*41m(\x1b\\[[0-9;]*m)*last article")))
      << withAttributes[0];
}

TEST_F(DosvScreen, MessageScrollsALineAtATimeAndBack) {
  Pane pane(command("-h 4 message.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^NOTES>>")));
  pane.keys("Down");
  ASSERT_TRUE(pane.waitRow(5, std::regex("^line 02 text")));
  auto rows = pane.rows();
  EXPECT_EQ(rows[22].substr(0, 12), "line 20 \xe6\x97\xa5\xe6");  // the one new row at the bottom
  EXPECT_EQ(rows[0].substr(0, 17), "NOTE 12  basenote");
  pane.keys("Right");  // a page forward: redrawn whole
  ASSERT_TRUE(pane.waitRow(5, std::regex("^line 21 text")));
  pane.keys("Up");
  ASSERT_TRUE(pane.waitRow(5, std::regex("^line 20 ")));
  rows = pane.rows();
  EXPECT_EQ(rows[22].substr(0, 12), "line 38 text");
  EXPECT_EQ(cells(rows[9])[8], "日");  // line 25, still in its columns after the scroll down
  pane.keys("q");
  ASSERT_TRUE(pane.waitRow(1, std::regex("VIEWPAGE-ENDED")));
}

TEST_F(DosvScreen, ListCursorBarMovesWithDownAndUp) {
  Pane pane(command("-l list.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  auto reverse = std::regex("\x1b\\[[0-9;]*7m");
  auto barRow = [&] {
    auto rows = pane.rows(true);
    for (int i = 2; i < 23; ++i)
      if (std::regex_search(rows[static_cast<size_t>(i)], reverse)) return i + 1;
    return 0;
  };
  EXPECT_EQ(barRow(), 3);
  pane.keys("Down");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  for (int i = 0; i < 100 && barRow() != 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(barRow(), 4);
  pane.keys("Down");
  for (int i = 0; i < 100 && barRow() != 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(barRow(), 5);
  // One thumb row: 21 x 2 / 30 = 1.
  auto rows = pane.rows();
  for (int i = 0; i < 21; ++i) EXPECT_EQ(cells(rows[static_cast<size_t>(2 + i)])[79], i == 1 ? "█" : "|") << i;
  pane.keys("Up");
  for (int i = 0; i < 100 && barRow() != 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(barRow(), 4);
  // Only one bar on the screen.
  auto attrRows = pane.rows(true);
  int bars = 0;
  for (int i = 2; i < 23; ++i) bars += std::regex_search(attrRows[static_cast<size_t>(i)], reverse) ? 1 : 0;
  EXPECT_EQ(bars, 1);
}

TEST_F(DosvScreen, ShortAndEmptyListsShowTildes) {
  {
    Pane pane(command("-l short.tmp"));
    ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
    auto rows = pane.rows();
    EXPECT_EQ(rows[2].substr(0, 10), "  101 only");
    EXPECT_EQ(rows[3].substr(0, 9), "  102 two");
    for (int i = 4; i < 23; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)].substr(0, 2), "~ ") << i;
  }
  {
    Pane pane(command("-l empty.tmp"));
    ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
    auto rows = pane.rows();
    for (int i = 2; i < 23; ++i) {
      EXPECT_EQ(rows[static_cast<size_t>(i)].substr(0, 2), "~ ") << i;
      EXPECT_EQ(cells(rows[static_cast<size_t>(i)])[79], "█") << i;  // one full thumb
    }
  }
}

TEST_F(DosvScreen, ClockOnTheStatusRow) {
  Pane pane(command("-c -l short.tmp"));
  std::regex clock("^BOARD>> {48}[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$");
  EXPECT_TRUE(pane.waitRow(24, clock)) << pane.rows()[23];
}

TEST_F(DosvScreen, TerminalRestoredAfterExit) {
  Pane pane(command("-l list.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  EXPECT_EQ(pane.cursorFlag(), "0\n");  // hidden while the page is shown
  pane.keys("q");
  ASSERT_TRUE(pane.waitRow(1, std::regex("VIEWPAGE-ENDED")));
  auto rows = pane.rows();
  for (const auto& r : rows) EXPECT_EQ(r.find("BOARD"), std::string::npos) << r;
  EXPECT_EQ(pane.cursorFlag(), "1\n");
}

TEST_F(DosvScreen, KeyCodes) {
  struct Case {
    const char* flags;
    const char* keys;
    const char* notice;
  } const cases[] = {
      {"", "F1", "key 0"},          // every other function key
      {"", "Left", "key 19"},       // the same code as Ctrl-S
      {"", "C-s", "key 19"},        // a key, not flow control
      {"", "BSpace", "key 8"},
      {"-k", "Escape '>'", "key 4"},  // ESC > typed quickly
      {"-k", "Escape '_'", "key 24"},
  };
  for (const Case& c : cases) {
    Pane pane(command(std::string(c.flags) + " -K -h 4 message.tmp"));
    ASSERT_TRUE(pane.waitRow(24, std::regex("^NOTES>>")));
    pane.keys(c.keys);
    EXPECT_TRUE(pane.waitRow(1, std::regex(std::string(c.notice) + "$"))) << c.keys << ": " << pane.rows()[0];
  }
  // Without the ESC sequences, ESC is ESC and leaves; with them, ESC and
  // another key is ESC too.
  for (const char* flags : {"", "-k"}) {
    Pane pane(command(std::string(flags) + " -K -h 4 message.tmp"));
    ASSERT_TRUE(pane.waitRow(24, std::regex("^NOTES>>")));
    pane.keys("Escape x");
    EXPECT_TRUE(pane.waitAnyRow(std::regex("^VIEWPAGE-ENDED$"))) << flags;
  }
}

TEST_F(DosvScreen, CursorBelowTheLastRowRaisesTheShownTop) {
  Pane pane(command("-l -C 25 list.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  auto rows = pane.rows(true);
  EXPECT_TRUE(std::regex_search(rows[22], std::regex("\x1b\\[[0-9;]*7m  126 board\\.26"))) << rows[22];
  EXPECT_EQ(pane.rows()[2].substr(0, 12), "  106 board.");
}

TEST_F(DosvScreen, KeyTypedBeforeThePageIsDropped) {
  Pane pane(command("-h 4 message.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^NOTES>>")));
  pane.keys("Down Down");
  ASSERT_TRUE(pane.waitRow(5, std::regex("^line 02 ")));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(pane.rows()[4].substr(0, 8), "line 02 ");
}

// An outside program gets the terminal as the shell left it; its output
// stays on the normal screen until a key is pressed, and then the page
// comes back.
TEST_F(DosvScreen, OutsideProgramGetsTheTerminal) {
  Pane pane(command("-l -x 'stty -a | grep -o \" icanon \" ; echo OUTSIDE-RUNNING; read x' list.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  pane.keys("'!'");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^OUTSIDE-RUNNING$")));
  for (const auto& r : pane.rows()) EXPECT_EQ(r.find("BOARD"), std::string::npos) << r;
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^ icanon ?$")));  // line editing is back on for it
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^-- any key --$")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^OUTSIDE-RUNNING$")));  // still there
  for (const auto& r : pane.rows()) EXPECT_EQ(r.find("BOARD"), std::string::npos) << r;
  pane.keys("x");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  // The screen handed back once more without a command: the key is read
  // there unechoed (the plain console's mode is set again), then the page.
  pane.keys("s");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^-- suspended --$")));
  pane.keys("y");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  pane.keys("s");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^-- suspended --$")));
  pane.keys("y");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
  EXPECT_EQ(pane.rows()[2].substr(0, 12), "  101 board.");
  pane.keys("q");
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^VIEWPAGE-ENDED$")));
}

// Before anything is drawn (a login), dosv prompts and echo stay on the
// plain console.
TEST_F(DosvScreen, InputBeforeTheScreenStartsStaysOnTheConsole) {
  Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " + kViewpage +
            " -d -i edit 'ID:' 10; echo VIEWPAGE-ENDED; sleep 30");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^ID:$")));
  pane.keys("-l 'abc'");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^ID:abc$")));
  pane.keys("Enter");
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^<abc>$")));
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^VIEWPAGE-ENDED$")));
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^ID:abc$")));  // still there: no screen was started
}

// A signal only sets the flag; the key read then ends the program through
// its normal exit, which gives the terminal back.
TEST_F(DosvScreen, SignalsLeaveThroughTheNormalExit) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && sh -c 'echo $$ > vp.pid; exec env LC_ALL=C.UTF-8 TERM=screen " +
              kViewpage + " -d -l list.tmp'; echo VIEWPAGE-ENDED $?; sleep 30");
    ASSERT_TRUE(pane.waitRow(24, std::regex("^BOARD>>")));
    pid_t pid = std::stoi(inst.readFile("vp.pid"));
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_TRUE(pane.waitAnyRow(std::regex("^VIEWPAGE-ENDED 0$"))) << sig;
    for (const auto& r : pane.rows()) EXPECT_EQ(r.find("BOARD"), std::string::npos) << r;
    EXPECT_EQ(pane.cursorFlag(), "1\n");
  }
  // The dumb console on a terminal: its mode comes back too.
  Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && S1=$(stty -g); sh -c 'echo $$ > vp.pid; exec " + kViewpage +
            " -l -p 6 list.tmp'; S2=$(stty -g); [ \"$S1\" = \"$S2\" ] && echo MODE-KEPT; sleep 30");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^-- more 4/30 -- BOARD>> ?$")));
  ASSERT_EQ(kill(std::stoi(inst.readFile("vp.pid")), SIGTERM), 0);
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^MODE-KEPT$")));
}

// The clock goes on while no key is pressed.
TEST_F(DosvScreen, ClockIsRefreshed) {
  Pane pane(command("-c -l short.tmp"));
  ASSERT_TRUE(pane.waitRow(24, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
  std::string first = pane.rows()[23];
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_NE(pane.rows()[23], first);
}

TEST_F(DosvScreen, LineInputOnTheStatusRow) {
  Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " + kViewpage +
            " -d -i line 'Search String:' abc; echo VIEWPAGE-ENDED; sleep 30");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^Search String:abc")));
  pane.keys("BSpace BSpace");
  pane.keys("-l '表示'");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^Search String:a表示 *$")));
  pane.keys("BSpace");
  ASSERT_TRUE(pane.waitRow(24, std::regex("^Search String:a表 *$")));
  EXPECT_EQ(pane.tmux("display-message -p -t 0 '#{cursor_x}'"), "17\n");  // back two columns
  pane.keys("Enter");
  // The result, printed after the screen was given back.
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^<a表>$")));
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^VIEWPAGE-ENDED$")));
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

// The dumb terminal on a real terminal: keys unechoed and unbuffered, the
// arrows folded, DEL as Backspace, and the terminal's mode given back.
TEST_F(DosvScreen, DumbConsoleOnATerminal) {
  Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && S1=$(stty -g); env LC_ALL=C.UTF-8 TERM=screen " + kViewpage +
            " -l -p 6 short.tmp; S2=$(stty -g); [ \"$S1\" = \"$S2\" ] && echo MODE-KEPT; sleep 30");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^BOARD>> ?$")));
  pane.keys("Down");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^BOARD>> \\^X$")));
  pane.keys("F1");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^BOARD>> \\^@$")));
  pane.keys("Left");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^BOARD>> \\^S$")));
  pane.keys("q");
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^MODE-KEPT$")));
}

TEST_F(DosvScreen, DumbLineInputOnATerminal) {
  Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " + kViewpage +
            " -i line 'S:'; sleep 30");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^S:$")));
  pane.keys("-l 'ab表'");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^S:ab表$")));
  pane.keys("BSpace");  // DEL from the terminal: the whole character goes
  pane.keys("Escape");
  pane.keys("-l c");
  pane.keys("Enter");
  EXPECT_TRUE(pane.waitAnyRow(std::regex("^<abc>$")));
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

// On the full screen, what a run prints on its way out is printed again
// after the screen ends, so that it stays on the terminal: a login refused
// for an unknown user, then the farewell.
TEST_F(DosvScreen, LastWordsStayAfterTheFullScreen) {
  e2e::Installation kelsInst("#trm\r\ndosv\r\n");
  Pane pane("cd " + e2e::shellQuoted(kelsInst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " KELS_EXE
            " v nobody; echo KELS-ENDED $?; sleep 30");
  ASSERT_TRUE(pane.waitAnyRow(std::regex("^KELS-ENDED [0-9]+$")));
  auto rows = pane.rows();
  int who = -1, farewell = -1, ended = -1;
  for (int i = 0; i < 25; ++i) {
    if (rows[static_cast<size_t>(i)].find("Who are you?") != std::string::npos) who = i;
    if (rows[static_cast<size_t>(i)] == "See you next...") farewell = i;
    if (rows[static_cast<size_t>(i)].starts_with("KELS-ENDED")) ended = i;
  }
  EXPECT_GE(who, 0);
  EXPECT_GT(farewell, who);
  EXPECT_EQ(ended, farewell + 1);
  EXPECT_EQ(pane.cursorFlag(), "1\n");
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

// A signal at the password prompt of the full-screen reader: the program
// leaves through its normal exit, the terminal comes back as it was, and
// the dialogue with the farewell stays on it.
TEST_F(DosvScreen, SignalAtTheLoginRestoresTheTerminalAndKeepsTheLastWords) {
  e2e::Installation kelsInst("#trm\r\ndosv\r\n");
  ASSERT_EQ(kelsInst.run({"a", "pcs00001"}, "pw\rpw\rTaro\r").status, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Pane pane("cd " + e2e::shellQuoted(kelsInst.dir().string()) + " && S1=$(stty -g); sh -c 'echo $$ > kels.pid; exec env " +
              "LC_ALL=C.UTF-8 TERM=screen " KELS_EXE " v pcs00001'; S2=$(stty -g); [ \"$S1\" = \"$S2\" ] && " +
              "echo MODE-KEPT; sleep 30");
    ASSERT_TRUE(pane.waitAnyRow(std::regex("User Password:")));
    ASSERT_EQ(kill(std::stoi(kelsInst.readFile("kels.pid")), sig), 0);
    ASSERT_TRUE(pane.waitAnyRow(std::regex("^MODE-KEPT$"))) << sig;
    auto rows = pane.rows();
    int prompt = -1, farewell = -1;
    for (int i = 0; i < 25; ++i) {
      if (rows[static_cast<size_t>(i)].starts_with("login User ID: pcs00001")) prompt = i;
      if (rows[static_cast<size_t>(i)] == "See you next...") farewell = i;
    }
    EXPECT_GE(prompt, 0) << sig;
    EXPECT_GT(farewell, prompt) << sig;
    EXPECT_EQ(pane.cursorFlag(), "1\n");
  }
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

// A resize while a page waits for its key: the page is drawn anew at once
// in the new size, never longer than the terminal, never longer than #lin.
TEST_F(DosvScreen, ResizedTerminalGetsItsPageAnew) {
  for (const char* clock : {"", "-c "}) {  // waiting for the key, or showing the clock
    Pane pane(command(std::string(clock) + "-p 26 -h 4 message.tmp"));  // #lin 28: at most 26 lines
    ASSERT_TRUE(pane.waitRow(25, std::regex("^NOTES>>")));  // 25 rows: P = 24
    EXPECT_EQ(pane.rows()[23].substr(0, 7), "line 20");
    pane.tmux("resize-window -t 0 -x 80 -y 30");
    ASSERT_TRUE(pane.waitRow(27, std::regex("^NOTES>>"))) << clock << pane.rows()[26];  // P = 26, from #lin
    auto rows = pane.tmux("capture-pane -p -t 0");
    EXPECT_NE(rows.find("line 22"), std::string::npos);
    pane.tmux("resize-window -t 0 -x 80 -y 12");
    EXPECT_TRUE(pane.waitRow(11, std::regex("^line 07"))) << clock;  // P = 11
    EXPECT_TRUE(pane.waitRow(12, std::regex("^NOTES>>"))) << clock;
    pane.keys("q");
    EXPECT_TRUE(pane.waitAnyRow(std::regex("^VIEWPAGE-ENDED$")));
  }
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

// An exception that nobody catches aborts the program, but the terminal is
// given back first: on dosv and on the dumb console of a terminal alike.
TEST_F(DosvScreen, AnAbortStillRestoresTheTerminal) {
  for (const char* kind : {"-d", ""}) {
    Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && S1=$(stty -g); env LC_ALL=C.UTF-8 TERM=screen " +
              kViewpage + " " + kind + " -T -l list.tmp 2>/dev/null; echo STATUS $?; S2=$(stty -g); " +
              "[ \"$S1\" = \"$S2\" ] && echo MODE-KEPT; sleep 30");
    ASSERT_TRUE(pane.waitAnyRow(std::regex("BOARD>> ?$"))) << kind;
    pane.keys("T");
    EXPECT_TRUE(pane.waitAnyRow(std::regex("^STATUS 134$"))) << kind;
    EXPECT_TRUE(pane.waitAnyRow(std::regex("^MODE-KEPT$"))) << kind;
    EXPECT_EQ(pane.cursorFlag(), "1\n") << kind;
  }
}

}  // namespace
}  // namespace kels
