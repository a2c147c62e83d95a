// The board index, the response index and search on the full-screen
// terminal, as a user sees them: build/kels v in a tmux pane of 80x25 over
// a hand-made store, keys sent to it, the screen read back.
#include <gtest/gtest.h>
#include <unistd.h>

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
using storefixture::seqRecord;
using storefixture::StoredBoard;

class Pane {
 public:
  explicit Pane(const std::string& command)
      : socket_((fs::temp_directory_path() / ("kels-listings-" + std::to_string(getpid()))).string()) {
    tmux("-f /dev/null new-session -d -x 80 -y 25 " + e2e::shellQuoted(command));
    tmux("set-option -g status off");
  }
  ~Pane() {
    tmux("kill-server");
    std::error_code ec;
    fs::remove(socket_, ec);
  }
  std::string tmux(const std::string& args) const { return e2e::shellOutput("tmux -S " + e2e::shellQuoted(socket_) + " " + args + " 2>/dev/null"); }
  void keys(const std::string& names) const { tmux("send-keys -t 0 " + names); }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    std::string text = tmux("capture-pane -p -t 0"), line;
    for (char c : text) {
      if (c == '\n') {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    out.resize(25);
    return out;
  }
  // Waits (a few seconds at most) until row (1-based) matches.
  bool waitRow(int row, const std::string& pattern) const {
    const std::regex re(pattern);
    for (int i = 0; i < 200; ++i) {
      if (std::regex_search(rows()[static_cast<size_t>(row - 1)], re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  std::string socket_;
};

TEST(ListingsDosv, IndexesAndSearchAsTheUserSeesThem) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  e2e::Installation inst;
  ASSERT_EQ(inst.run({"a", "pcs12345"}, "\r\rTaro\r").status, 0);
  StoredBoard talk("pcs.talk", "talk", "1");
  talk.threads = {{3, 2, "Three"}, {12, 0, "Twelve", '%'}, {10012, 1, "Old twelve"}};
  talk.messages = {{3, 0, "\r\nThe first.\r\n"},      {3, 1, "One.\r\n", "pcs00002", "Jiro"},
                   {3, 2, "Two.\r\n", "pcs00003", "Saburo"}, {12, 0, "Twelve.\r\n"},
                   {10012, 0, "Archived.\r\n"},          {10012, 1, "Reply.\r\n", "pcs00002", "Jiro"}};
  storefixture::writeStore(inst.path("log"), {talk});
  inst.writeFile("usr/pcs12345.seq", seqRecord("pcs.talk", 3, 1) + seqRecord("pcs.talk", 10012, 1));
  inst.writeFile("kels.cfg", "#cpw\r\nno\r\n#trm\r\ndosv\r\n");
  Pane pane("cd " + e2e::shellQuoted(inst.dir().string()) + " && env LC_ALL=C.UTF-8 TERM=screen " KELS_EXE " v pcs12345; sleep 30");
  ASSERT_TRUE(pane.waitRow(24, "^BOARD>>"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(1, "^ Note 3 talk"));
  pane.keys("i");
  ASSERT_TRUE(pane.waitRow(24, "^INDEX>>"));
  std::vector<std::string> rows = pane.rows();
  EXPECT_EQ(rows[0], "[ INDEX ] talk (pcs.talk)");
  EXPECT_EQ(rows[1], "Date   No Creator Res Title");
  EXPECT_EQ(rows[2].substr(0, 79), "01/05   3+pcs00001  2 Three" + std::string(52, ' '));
  EXPECT_EQ(rows[3].substr(0, 28), "01/05  12%pcs00001  0 Twelve");
  EXPECT_EQ(rows[4].substr(0, 32), "01/05  12*pcs00001  1 Old twelve");
  EXPECT_EQ(rows[5].substr(0, 1), "~");
  // Down twice and Enter: the archived note, by its line.
  // A key that arrives while a page is drawn is dropped, as the pager does
  // with type-ahead: each move is given time to be drawn.
  for (const char* key : {"j", "j", "Enter"}) {
    pane.keys(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(pane.waitRow(2, "\\(Archive Note\\)"));
  EXPECT_EQ(pane.rows()[0].substr(0, 24), " Note 12 talk (pcs.talk)");
  EXPECT_EQ(pane.rows()[4].substr(0, 10), "Archived. ");
  // The response index of 10012 (read up to 1): Enter on the bar stays.
  pane.keys(".");
  ASSERT_TRUE(pane.waitRow(24, "^RESP_INDEX>>"));
  rows = pane.rows();
  EXPECT_EQ(rows[0], "[ RESPONSE-INDEX ] talk (pcs.talk) Note 10012");
  EXPECT_EQ(rows[1], " No Date  Time  Author   Title:Old twelve");
  EXPECT_EQ(rows[2].substr(0, 34), "  0*01/05 15:07 pcs00001 Archived.");
  EXPECT_EQ(rows[3].substr(0, 31), "  1*01/05 15:07 pcs00002 Reply.");
  for (const char* key : {"j", "Enter"}) {
    pane.keys(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(pane.waitRow(2, "RESPONSE:   1 of   1"));
  // Search backward for Jiro: 3/1, with the notice at the top right.
  pane.keys("'['");
  ASSERT_TRUE(pane.waitRow(24, "^Search String:"));
  pane.keys("Jiro");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(1, "find handle$"));
  EXPECT_EQ(pane.rows()[1], "[ RESPONSE:   1 of   2 ]");
  // The string is offered again; on to the end: "can't find".
  pane.keys("'['");
  ASSERT_TRUE(pane.waitRow(24, "^Search String:Jiro"));
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitRow(1, "can't find$"));
  EXPECT_EQ(pane.rows()[1], "[ RESPONSE:   1 of   2 ]");
}

}  // namespace
}  // namespace kels
