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

TEST_F(Outgoing, ANewBasenoteFromTheIndexWithTwoResponses) {
  // "i" opens the board index; "w", a title, the editor, then two
  // responses and no third.
  read("\riwFresh start\ryynqq");
  EXPECT_EQ(list(),
            "new_base\r\npcs.talk\r\nFresh start\r\nupl\\00000upl\r\n"
            "new_res\r\npcs.talk\r\nFresh start\r\nupl\\00001upl\r\n"
            "new_res\r\npcs.talk\r\nFresh start\r\nupl\\00002upl\r\n");
  EXPECT_EQ(upload(0), kTyped);  // no signature on the basenote
  EXPECT_TRUE(matches(upload(1), kTyped + "\r\nTaro /\\* \\(" + kDate + "\\) \\*/\r\n")) << upload(1);

  // "W" (author write only) answered yes; answered no it writes nothing.
  read("\riWnqq");
  read("\riWyLocked\rnqq");
  EXPECT_EQ(list().substr(list().size() - 44), "new_base_G\r\npcs.talk\r\nLocked\r\nupl\\00003upl\r\n");
  // An empty title asks nothing more.
  const std::string before = list();
  RunResult r = read("\riw\rqq");
  EXPECT_EQ(list(), before);
  EXPECT_FALSE(uploadExists(4));
}

TEST_F(Outgoing, QuotingSkeletonsFollowTheKeyAndTheAttributionSetting) {
  struct Case {
    const char* config;
    const char* keys;
    std::string start;
  };
  const std::string attribution = "/* from the basenote on #5 written by pcs00001 (Taro) */\r\n";
  const std::string mailAttribution = "/* from the basenote on #5 (pcs.talk) written by pcs00001 (Taro) */\r\n";
  const Case cases[] = {
      {"", "\rwqq", "\r\n" + kTyped},
      {"", "\rWqq", "\r\n>\r\n>Hello all.\r\n>Second line.\r\n" + attribution + kTyped},
      {"#top\r\nyes\r\n", "\rWqq", "\r\n" + attribution + ">\r\n>Hello all.\r\n>Second line.\r\n" + kTyped},
      {"", "\rMpcs99999\rHi\rqq", "\r\n>\r\n>Hello all.\r\n>Second line.\r\n" + mailAttribution + kTyped},
      {"", "\rRHi\rqq", "\r\n>\r\n>Hello all.\r\n>Second line.\r\n" + mailAttribution + kTyped},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(inst.path("upl/00000upl"));
    std::filesystem::remove(inst.path("usr/" + kUser + ".kel"));
    inst.writeFile("kels.cfg", std::string("#cpw\r\nno\r\n") + c.config + "#edt\r\nsh ed.sh\r\n");
    read(c.keys);
    EXPECT_EQ(upload(0).substr(0, c.start.size()), c.start) << c.keys << " " << c.config;
  }
  // "R" on a note board offers no subject and writes to the author.
  EXPECT_EQ(list(), "postmail\r\npcs00001\r\nHi\r\nupl\\00000upl\r\n");
}

TEST_F(Outgoing, ReplySubjectsInAMailbox) {
  struct Case {
    std::string subjectLine, offered;
  };
  const Case cases[] = {
      {"Subject: Hello\r\n", "Re:  Hello"},
      {"Subject: Re:  Hello\r\n", "Re:  Hello"},
      {"Subject: Re: Hello\r\n", "Re:  Re: Hello"},
      {"", "Re:  ReplyMail"},
      {"Subject: " + std::string(90, 'x') + "\r\n", "Re:  " + std::string(72, 'x')},
  };
  for (const Case& c : cases) {
    storefixture::writeStore(inst.path("log"), {talkBoard(), mailBoard(c.subjectLine)});
    std::filesystem::remove(inst.path("usr/" + kUser + ".kel"));
    // Board 2, the greeting, the mail; "r" and the offered subject taken.
    RunResult r = read("2\rnr\rqq");
    EXPECT_NE(r.out.find("Subject:" + c.offered.substr(0, 40)), std::string::npos) << c.offered << r.out;
    EXPECT_EQ(list(), "postmail\r\npcs00002\r\n" + c.offered + "\r\nupl\\00000upl\r\n") << c.subjectLine;
    std::filesystem::remove(inst.path("upl/00000upl"));
  }
}

TEST_F(Outgoing, ProfilesAreShownOrRequested) {
  // "P" twice: two requests with consecutive numbers.
  RunResult r = read("\rPPqq");
  EXPECT_NE(r.out.find("get profile"), std::string::npos);
  EXPECT_EQ(upload(0), "pcs00001 (Taro)\r\n");
  EXPECT_EQ(list(), "profile\r\npcs00001 (Taro)\r\n\r\nupl\\00000upl\r\nprofile\r\npcs00001 (Taro)\r\n\r\nupl\\00001upl\r\n");
  // "p" with a stored profile shows it and queues nothing; without, it asks.
  inst.writeFile("prf/pcs00002", "Jiro's profile.\r\n");
  const std::string before = list();
  r = read("\rnpqqq");
  EXPECT_NE(r.out.find("Jiro's profile."), std::string::npos);
  EXPECT_NE(r.out.find("PROFILE>> "), std::string::npos);
  EXPECT_EQ(list(), before);
  read("\rnnpqq");
  EXPECT_EQ(upload(2), "pcs00003 (Saburo)\r\n");
  // Internet authors have no profile: nothing is written either way.
  for (const char* keys : {"\r*Pqq", "\r*pqq"}) {
    r = read(keys);
    EXPECT_NE(r.out.find("can't profile internet"), std::string::npos) << keys;
    EXPECT_FALSE(uploadExists(3));
  }
}

TEST_F(Outgoing, NumbersFollowTheHighestListedAndSkipTakenNames) {
  inst.writeFile("usr/" + kUser + ".kel",
                 "response\r\npcs.talk\r\n5\r\nupl\\00003upl\r\npostmail\r\npcs00002\r\nHi\r\nupl\\00007upl\r\n");
  inst.writeFile("upl/00008upl.bak", "an editor's copy\r\n");
  read("\rPqq");
  EXPECT_EQ(upload(9), "pcs00001 (Taro)\r\n");
  EXPECT_EQ(inst.readFile("upl/00008upl.bak"), "an editor's copy\r\n");

  // With "/" in the upload directory the numbers are read the same way.
  inst.writeFile("kels.cfg", "#cpw\r\nno\r\n#upl\r\nupl/\r\n#edt\r\nsh ed.sh\r\n");
  std::filesystem::remove(inst.path("usr/" + kUser + ".kel"));
  inst.writeFile("usr/" + kUser + ".kel", "profile\r\nx (y)\r\n\r\nupl/00004upl\r\n");
  read("\rPqq");
  EXPECT_EQ(list().substr(list().size() - 14), "upl/00005upl\r\n");
}

TEST_F(Outgoing, TheUploadListShowsDeletesAndPurges) {
  read("\rmpcs99999\rLunch\rqq");
  read("\rPqq");
  read("\rwqq");
  RunResult r = read("\r@q", "append");
  EXPECT_NE(r.out.find("[ UPLOAD LIST ] pcs12345 (Taro)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       No FileName Kind"), std::string::npos);
  // The bar starts on the last entry; the page shows lines without their
  // trailing blanks.
  EXPECT_NE(r.out.find("        1 00000upl postmail   pcs99999\n"
                       "        2 00001upl profile    pcs00001 (Taro)\n"
                       "---->   3 00002upl response   pcs.talk\n"),
            std::string::npos)
      << r.out;

  // Enter on the mail: its heading, then its text, under its own prompt.
  r = read("\r@kk\rqq");
  EXPECT_NE(r.out.find("Send to pcs99999 (postmail)\nTitle:Lunch\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("00000upl>> "), std::string::npos);

  // "D" on entry 2: the file goes, the entry stays marked; "Z" drops it.
  read("\r@kDyq");
  EXPECT_FALSE(uploadExists(1));
  r = read("\r@q");
  EXPECT_NE(r.out.find("*       2 00001upl profile"), std::string::npos) << r.out;
  read("\r@Zq");
  EXPECT_EQ(list(),
            "postmail\r\npcs99999\r\nLunch\r\nupl\\00000upl\r\nresponse\r\npcs.talk\r\n5\r\nupl\\00002upl\r\n");

  // Every file gone: "Z" keeps the last entry, so numbering goes on.
  std::filesystem::remove(inst.path("upl/00000upl"));
  std::filesystem::remove(inst.path("upl/00002upl"));
  read("\r@Zq");
  EXPECT_EQ(list(), "response\r\npcs.talk\r\n5\r\nupl\\00002upl\r\n");

  // An entry naming a file outside the upload directory is never touched.
  inst.writeFile("outside.txt", "keep me\r\n");
  inst.writeFile("usr/" + kUser + ".kel",
                 "response\r\npcs.talk\r\n5\r\noutside.txt\r\nresponse\r\npcs.talk\r\n5\r\nupl\\00009upl\r\n");
  r = read("\r@kDyeq");
  EXPECT_NE(r.out.find("*       1 outside."), std::string::npos) << r.out;
  EXPECT_EQ(inst.readFile("outside.txt"), "keep me\r\n");
}

TEST_F(Outgoing, SavingAMessageOrItsThread) {
  // "s" on response 1 in the save form.
  read("\rnssaved.txt\rnqq");
  const std::string one = inst.readFile("saved.txt");
  EXPECT_EQ(one.substr(0, 9), "Note 5 ta") << one;
  EXPECT_NE(one.find("\r\nHi.\r\n"), std::string::npos);
  EXPECT_EQ(one.find("Hello all."), std::string::npos);

  // "S" appended over a final Ctrl-Z: the whole thread, quoted, in order.
  inst.writeFile("saved.txt", "old\x1a");
  RunResult r = read("\rnSsaved.txt\ray" "qq");
  EXPECT_NE(r.out.find("save message"), std::string::npos);
  const std::string all = inst.readFile("saved.txt");
  EXPECT_EQ(all.substr(0, 5), "old>\r") << all;
  const size_t a = all.find("Hello all."), b = all.find("Hi."), c = all.find("Bye.");
  EXPECT_TRUE(a < b && b < c) << all;
  EXPECT_EQ(all.find("Nothing here."), std::string::npos);
  // The same response is shown again after it.
  EXPECT_NE(r.out.rfind("[ RESPONSE:   1 of   3 ]"), std::string::npos);

  // "o" replaces; "q" writes nothing and asks no more.
  read("\rssaved.txt\ronqq");
  EXPECT_EQ(inst.readFile("saved.txt").substr(0, 9), "Note 5 ta");
  const std::string kept = inst.readFile("saved.txt");
  r = read("\rnssaved.txt\rqqq");
  EXPECT_EQ(inst.readFile("saved.txt"), kept);
  EXPECT_NE(r.out.find("(a/o/q)"), std::string::npos);
  EXPECT_EQ(r.out.find("(y/n)"), std::string::npos);
}

TEST_F(Outgoing, EditingATypedFileKeepsTheUsersOwnBackup) {
  inst.writeFile("report.txt", "draft\r\n");
  inst.writeFile("report.txt.bak", "mine\r\n");
  read("\rereport.txt\rqq");
  EXPECT_EQ(inst.readFile("report.txt"), "draft\r\n" + kTyped);
  EXPECT_EQ(inst.readFile("report.txt.bak"), "mine\r\n");
  // A copy the editor makes in this run goes.
  read("\rfresh.txt\rqq", "bak");
  read("\refresh.txt\rqq", "bak");
  EXPECT_FALSE(std::filesystem::exists(inst.path("fresh.txt.bak")));
  // A name with shell words in it is only a file name.
  read("\rex;touch hacked\rqq");
  EXPECT_FALSE(std::filesystem::exists(inst.path("hacked")));
  EXPECT_EQ(inst.readFile("x;touch hacked"), kTyped);
}

TEST_F(Outgoing, TheUploadListFromTheBoardListAndTheIndex) {
  read("\rPqq");
  for (const char* keys : {"@qq", "\ri@qqq"}) {
    RunResult r = read(keys);
    EXPECT_NE(r.out.find("---->   1 00000upl profile    pcs00001 (Taro)\n"), std::string::npos) << keys << r.out;
    EXPECT_NE(r.out.find("UPLOAD>> "), std::string::npos) << keys;
  }
}

}  // namespace
}  // namespace kels::e2e
