// Writing from the reader, end to end on the plain terminal: a shell script
// stands in for the editor (it appends a known line, leaves the file as
// handed, empties it, or leaves a ".bak" copy, as EDMODE says), and the
// upload files, the upload list and the saved files are compared byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels::e2e {
namespace {

using storefixture::StoredBoard;

const std::string kUser = "pcs12345";
const std::string kTyped = "Typed line.\r\n";
const std::string kEditor =
    "case \"$EDMODE\" in\n"
    "  keep) ;;\n"
    "  empty) : > \"$1\" ;;\n"
    "  bak) cp \"$1\" \"$1.bak\" 2>/dev/null; printf 'Typed line.\\r\\n' >> \"$1\" ;;\n"
    "  *) printf 'Typed line.\\r\\n' >> \"$1\" ;;\n"
    "esac\n";

StoredBoard talkBoard() {
  StoredBoard talk{"pcs.talk", "talk", "1"};
  talk.threads = {{5, 3, "Hello"}, {6, 0, "Quiet"}};
  talk.messages = {
      {5, 0, "\r\nHello all.\r\nSecond line.\r\n"},
      {5, 1, "\r\nHi.\r\n", "pcs00002", "Jiro"},
      {5, 2, "\r\nHello again.\r\n", "pcs00003", "Saburo"},
      {5, 3, "\r\nBye.\r\n", "ab@example.com", "Net"},
      {6, 0, "\r\nNothing here.\r\n"},
  };
  return talk;
}

StoredBoard mailBoard(const std::string& subject) {
  StoredBoard mail{"mailbox." + kUser, "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58", "2"};
  mail.threads = {{1, 1, "pcs00002"}};
  mail.messages = {
      {1, 0, "\r\nMail from pcs00002.\r\n", "pcs00002", "Jiro"},
      {1, 1, "From: pcs00002\r\n" + subject + "Date: 95/01/05\r\n\r\nHow are you?\r\n", "pcs00002", "Jiro"},
  };
  return mail;
}

// The signature's date as the clock writes it.
const std::string kDate = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

class Outgoing : public ::testing::Test {
 protected:
  void SetUp() override { install("#cpw\r\nno\r\n"); }
  void install(const std::string& extraConfig, const std::vector<StoredBoard>& boards = {talkBoard()}) {
    inst.writeFile("kels.cfg", extraConfig + "#edt\r\nsh ed.sh\r\n");
    inst.writeFile("ed.sh", kEditor);
    ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);
    storefixture::writeStore(inst.path("log"), boards);
  }
  RunResult read(const std::string& keys, const std::string& mode = "append") {
    RunResult r = inst.run({"v", kUser}, keys, {"EDMODE=" + mode});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }
  std::string list() const { return inst.readFile("usr/" + kUser + ".kel"); }
  std::string upload(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "upl/%05dupl", n);
    return inst.readFile(name);
  }
  bool uploadExists(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "upl/%05dupl", n);
    return std::filesystem::exists(inst.path(name));
  }
  Installation inst;
};

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

TEST_F(Outgoing, AResponseIsQueuedWithItsSignatureAndEntry) {
  read("\rwqq");
  EXPECT_TRUE(matches(upload(0), "\r\n" + kTyped + "\r\nTaro /\\* read up to res\\.3 \\(" + kDate + "\\) \\*/\r\n"))
      << upload(0);
  EXPECT_EQ(list(), "response\r\npcs.talk\r\n5\r\nupl\\00000upl\r\n");
  EXPECT_EQ(std::filesystem::status(inst.path("upl/00000upl")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The next one takes the next number.
  read("\rnwqq");
  EXPECT_EQ(list(), "response\r\npcs.talk\r\n5\r\nupl\\00000upl\r\nresponse\r\npcs.talk\r\n5\r\nupl\\00001upl\r\n");
}

TEST_F(Outgoing, AnAbandonedTextLeavesNoFileNoEntryAndNoNumberUsed) {
  for (const std::string mode : {"keep", "empty"}) {
    for (const std::string keys : {"\rwqq", "\rWqq", "\rmpcs99999\rHi\rqq", "\rrHi\rqq"}) {
      read(keys, mode);
      EXPECT_EQ(list(), "") << mode << " " << keys;
      EXPECT_FALSE(uploadExists(0)) << mode << " " << keys;
    }
  }
  read("\rwqq");
  EXPECT_EQ(list(), "response\r\npcs.talk\r\n5\r\nupl\\00000upl\r\n");
}

}  // namespace
}  // namespace kels::e2e
