// The reader in-process on the in-memory console: scripted sessions on the
// full-screen terminal, checking cells and attributes where the end-to-end
// tests can only see text.
#include "reader/reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/settings.h"
#include "screen/console.h"
#include "screen/memory_console.h"
#include "store/note_store.h"
#include "reader/reader_session_fixture.h"
#include "tests/reader_store.h"
#include "users/user_file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;
using storefixture::seqRecord;
using storefixture::StoredBoard;

class ReaderSession : public ReaderInstallationTest {
 protected:
  void SetUp() override {
    ReaderInstallationTest::SetUp();
    if (HasFatalFailure()) return;
    // Board 1 has nothing unread for the user; board 2 has.
    StoredBoard quiet("pcs.quiet", "quiet", "1");
    quiet.threads = {{1, 0, "Alone"}};
    quiet.messages = {{1, 0, "\r\nAlone.\r\n"}};
    StoredBoard talk("pcs.talk", "talk", "2");
    talk.threads = {{5, 1, "Hello"}, {6, 1, "Again"}};
    talk.messages = {{5, 0, "\r\nHello.\r\n"}, {5, 1, "\r\nRead.\r\n"}, {6, 0, "\r\nAgain.\r\n"}, {6, 1, "\r\nNew.\r\n"}};
    storefixture::writeStore(dir_ / "log", {quiet, talk});
    storefixture::writeBytes(dir_ / "usr" / "pcs12345.seq", seqRecord("pcs.talk", 5, 1));
  }

};

TEST_F(ReaderSession, NewsOnTheBoardListThenTheFirstUnreadThread) {
  settings().markUnread = 1;
  MemoryConsole con(MemoryConsole::DosV, 25);
  // "l" moves the bar to the next board with news; a second "l" opens it at
  // its first thread with unread responses (6: thread 5 is read).  Then
  // "*" and "*" again: "already at last" at the top right, which an outside
  // command ("!") finds still standing.
  con.type("ll**!look\rk");
  bool checked = false;
  con.onCommand = [&](std::string_view line) {
    checked = true;
    EXPECT_EQ(line, "look");
    EXPECT_EQ(trimmed(con.rowText(1)).substr(0, 23), " Note 6 talk (pcs.talk)");
    const std::string notice = "already at last";
    EXPECT_EQ(con.rowText(1).substr(79 - notice.size(), notice.size()), notice);
    EXPECT_EQ(con.cell(79, 1).attribute & 0xFF, kAttrNotice);
    EXPECT_EQ(con.cell(80 - static_cast<int>(notice.size()), 1).attribute & 0xFF, kAttrNotice);
    EXPECT_EQ(trimmed(con.rowText(2)), "[ RESPONSE:   1 of   1 ]");
    return 0;
  };
  run(con);
  EXPECT_TRUE(checked);
  // The board list looked at pcs.quiet (its placeholder record); leaving at
  // the end of the keys marks nothing, and 5's mark stays.
  EXPECT_EQ(storefixture::readBytes(dir_ / "usr" / "pcs12345.seq"),
            seqRecord("pcs.quiet", 0, 0) + seqRecord("pcs.talk", 5, 1));
}

}  // namespace
}  // namespace kels
