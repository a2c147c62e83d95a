// The reader on the full-screen terminal, end to end: build/kels v in a tmux
// pane of 80x25 with a UTF-8 locale over a hand-made store; keys are sent to
// it and the screen is read back as a user would see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels {
namespace {

namespace fs = std::filesystem;
using storefixture::StoredBoard;

// A tmux server of its own with one pane of 80x25 running command.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& command) {
    static int serial = 0;
    socket_ = (fs::temp_directory_path() / ("kels-reader-" + std::to_string(getpid()) + "-" + std::to_string(++serial)))
                  .string();
    tmux("-f /dev/null new-session -d -x 80 -y 25 " + e2e::shellQuoted(command));
    tmux("set-option -g status off");
  }
  ~TmuxPane() {
    const int pid = std::atoi(tmux("display-message -p -t 0 '#{pane_pid}'").c_str());
    if (pid > 1) kill(-pid, SIGKILL);
    tmux("kill-server");
    std::error_code ec;
    fs::remove(socket_, ec);
  }
  std::string tmux(const std::string& args) const {
    return e2e::shellOutput("tmux -S " + e2e::shellQuoted(socket_) + " " + args + " 2>/dev/null");
  }
  void keys(const std::string& names) const { tmux("send-keys -t 0 " + names); }
  std::vector<std::string> rows() const {
    std::string text = tmux("capture-pane -p -t 0");
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
      out.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    out.resize(25);
    return out;
  }
  // Waits (a few seconds at most) until row (1-based) matches.
  bool waitRow(int row, const std::string& pattern) const {
    const std::regex re(pattern);
    for (int i = 0; i < 400; ++i) {
      if (std::regex_search(rows()[static_cast<size_t>(row - 1)], re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool waitScreen(const std::string& pattern) const {
    const std::regex re(pattern);
    for (int i = 0; i < 400; ++i) {
      for (const std::string& r : rows())
        if (std::regex_search(r, re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  std::string socket_;
};

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ReaderDosv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_EQ(inst.run({"a", "pcs12345"}, "\r\rTaro\r").status, 0);
    StoredBoard talk("pcs.talk", "talk", "1");
    talk.threads = {{5, 1, "Hello"}};
    talk.messages = {{5, 0, "\r\nHello all.\r\nClear \x1b[2J screen.\r\n"}, {5, 1, "\r\n\x93\xfa\x96\x7b\x8c\xea\r\n"}};
    StoredBoard mail("mailbox.pcs12345", "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58", "2");
    mail.mark = '*';
    storefixture::writeStore(inst.path("log"), {talk, mail});
  }
  std::string command(const std::string& config) {
    inst.writeFile("kels.cfg", "#cpw\r\nno\r\n#trm\r\ndosv\r\n" + config);
    return "cd " + e2e::shellQuoted(inst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " KELS_EXE
           " v pcs12345; echo KELS-ENDED; sleep 30";
  }

  e2e::Installation inst;
};

TEST_F(ReaderDosv, BoardListAndMessagePagesAsTheUserSeesThem) {
  TmuxPane pane(command(""));
  ASSERT_TRUE(pane.waitRow(24, "^BOARD>>"));
  auto rows = pane.rows();
  EXPECT_EQ(trimmed(rows[0]), "[ NOTES ]");
  EXPECT_EQ(trimmed(rows[1]), " Notes-No Notes-name");
  EXPECT_EQ(trimmed(rows[2]).substr(0, 27), "        1 pcs.talk [ talk ]");
  // The mailbox's Japanese title shows as Japanese.
  const std::string mailbox = "        2 mailbox.pcs12345 [ メイルボックス ]";
  EXPECT_EQ(trimmed(rows[3]).substr(0, mailbox.size()), mailbox);
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(1, "^ Note 5 talk \\(pcs\\.talk\\)"));
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  rows = pane.rows();
  EXPECT_EQ(trimmed(rows[1]), "[ BASENOTE with   1Res ]");
  EXPECT_EQ(trimmed(rows[2]), "Title:Hello");
  EXPECT_EQ(trimmed(rows[5]).substr(0, 10), "Hello all.");
  // The captured escape sequence is dropped from the page, never obeyed.
  EXPECT_EQ(trimmed(rows[6]).substr(0, 17), "Clear [2J screen.");
  // "n": the response, in Japanese.
  pane.keys("n");
  ASSERT_TRUE(pane.waitRow(2, "RESPONSE:   1 of   1"));
  EXPECT_EQ(trimmed(pane.rows()[5]).substr(0, 9), "日本語");
  // "q", then "q" on the board list: the reader ends and the farewell stays
  // on the terminal's normal screen.
  pane.keys("q");
  ASSERT_TRUE(pane.waitRow(24, "^BOARD>>"));
  pane.keys("q");
  ASSERT_TRUE(pane.waitScreen("KELS-ENDED"));
  EXPECT_TRUE(pane.waitScreen("^See you next\\.\\.\\."));
}

TEST_F(ReaderDosv, PlainCopyStaysUntilAKeyThenThePageComesBack) {
  TmuxPane pane(command(""));
  ASSERT_TRUE(pane.waitRow(24, "^BOARD>>"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  pane.keys("x");
  // The copy is on the normal screen, its escape sequence shown masked, and
  // the request for a key after it.
  ASSERT_TRUE(pane.waitScreen("準備ができたらどれかキーを押してください"));
  bool masked = false, heading = false;
  for (const std::string& r : pane.rows()) {
    masked = masked || r.find("Clear _[2J screen.") != std::string::npos;
    heading = heading || r.find(" Note 5 talk (pcs.talk)") == 0;
  }
  EXPECT_TRUE(masked);
  EXPECT_TRUE(heading);
  // It stays there until a key is pressed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(pane.waitScreen("準備ができたらどれかキーを押してください"));
  pane.keys("k");
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  EXPECT_EQ(trimmed(pane.rows()[0]), " Note 5 talk (pcs.talk)");
}

TEST_F(ReaderDosv, OutsideCommandOutputStaysUntilAKey) {
  TmuxPane pane(command(""));
  ASSERT_TRUE(pane.waitRow(24, "^BOARD>>"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  pane.keys("!");
  ASSERT_TRUE(pane.waitRow(24, "^Command:"));
  pane.keys("'echo from-the-shell' Enter");
  ASSERT_TRUE(pane.waitScreen("^from-the-shell"));
  ASSERT_TRUE(pane.waitScreen("準備ができたらどれかキーを押してください"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(pane.waitScreen("^from-the-shell"));
  pane.keys("k");
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  EXPECT_EQ(trimmed(pane.rows()[0]), " Note 5 talk (pcs.talk)");
}

TEST_F(ReaderDosv, FindTypedInJapaneseListsAndOpensTheMessage) {
  TmuxPane pane(command(""));
  ASSERT_TRUE(pane.waitRow(24, "^BOARD>>"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  // "/" and two kanji typed in UTF-8: the list of what holds them.
  pane.keys("/");
  ASSERT_TRUE(pane.waitRow(24, "^Find:"));
  pane.keys("-l " + e2e::shellQuoted("日本"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(24, "^FIND>>"));
  auto rows = pane.rows();
  EXPECT_EQ(trimmed(rows[0]), "[ FIND ] 日本 (1 found)");
  EXPECT_EQ(trimmed(rows[1]), "       No Board            Note/Res Date     Author   Title");
  EXPECT_EQ(trimmed(rows[2]).substr(0, 60), "        1+pcs.talk            5/1    95/01/05 pcs00001 Hello");
  // Enter: the response, in Japanese.
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(2, "RESPONSE:   1 of   1"));
  EXPECT_EQ(trimmed(pane.rows()[5]).substr(0, 9), "日本語");
  // Again with the words offered; ESC comes back to the same message.
  pane.keys("/");
  ASSERT_TRUE(pane.waitRow(24, "^Find:日本"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(1, "^\\[ FIND \\]"));
  pane.keys("Escape");
  ASSERT_TRUE(pane.waitRow(2, "RESPONSE:   1 of   1"));
  ASSERT_TRUE(pane.waitRow(24, "^NOTES>>"));
  // Nothing found: "can't find" on the same message.
  pane.keys("/ C-u");
  pane.keys("-l " + e2e::shellQuoted("語日"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(1, "can't find$"));
  EXPECT_TRUE(pane.waitRow(2, "RESPONSE:   1 of   1"));
  pane.keys("z");
  ASSERT_TRUE(pane.waitScreen("KELS-ENDED"));
}

TEST_F(ReaderDosv, PageLengthFromTheTerminalsRows) {
  // #lin 30 asks for 28 lines; the terminal has 25 rows, so the page is 24
  // lines and the status row is the last row.
  TmuxPane pane(command("#lin\r\n30\r\n"));
  ASSERT_TRUE(pane.waitRow(25, "^BOARD>>"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(25, "^NOTES>>"));
  pane.keys("z");
  ASSERT_TRUE(pane.waitScreen("KELS-ENDED"));
}

}  // namespace
}  // namespace kels
