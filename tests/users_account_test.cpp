// The command `a`: registration and password change, driven by keys on
// standard input, checking the dialogue and the user file's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

// The tests compare whole outputs against this line, so it has to be byte-exact, with the empty
// line in front. It follows the usage text after a refusal and stands alone after a success.
const std::string farewell = "\nSee you next...\n";
const std::string alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-./:;<=>|";

// Builds one expected record of 82 bytes: 8 + 1 + 18 + 1 + 18 + 1 + 33 + 2 for the line end. The
// ID therefore starts at byte 0, the handle at 9, the password at 28 and the stem at 47, the
// offsets that the helpers below and the tests use as plain numbers.
std::string record(const std::string& id, const std::string& handle, const std::string& password,
                   const std::string& stem) {
  auto pad = [](std::string s, size_t w) {
    // resize cuts as well as pads, so a value that is too long loses its tail and the record still
    // has 82 bytes.
    s.resize(w, ' ');
    return s;
  };
  return pad(id, 8) + " " + pad(handle, 18) + " " + pad(password, 18) + " " + pad(stem, 33) + "\r\n";
}

// The password field of record k: alphabet characters, then blanks.
std::string passwordField(const std::string& file, size_t k) { return file.substr(k * 82 + 28, 18); }
// A blank is not in the alphabet, so the all-blank field of an empty password fails this check,
// and so does a hash shorter than the field.
bool isHashField(const std::string& field) {
  return field.size() == 18 && field[0] == '|' && field.find_first_not_of(alphabet) == std::string::npos;
}
// The record with its password field blanked, for comparing the rest.
std::string withoutPassword(std::string file, size_t k) {
  // Blanks of the same width replace the field, so the offsets of the records after it do not
  // move.
  file.replace(k * 82 + 28, 18, std::string(18, ' '));
  return file.substr(k * 82, 82);
}

// The ID goes on the command line, so the keys start with the password, typed twice, and then the
// handle. The caller has to check the status, because a refusal is returned like a success.
RunResult registerUser(const Installation& inst, const std::string& id, const std::string& password,
                       const std::string& handle) {
  return inst.run({"a", id}, password + "\r" + password + "\r" + handle + "\r");
}

TEST(AccountCommand, RegistersANewUserWithAHashedPassword) {
  Installation inst;
  RunResult r = registerUser(inst, "pcs12345", "tiger7", "Taro");
  EXPECT_EQ(dialogue(r.out),
            "login User ID: pcs12345\n"
            "User Password:\n"
            "   Type Again:\n"
            "  Your handle: Taro\n"
            "Thank you for your join!\n" +
                farewell);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 27), "\nL I V E   N E T W O R K ?\n");

  std::string file = inst.readFile("usr/userfile.kel");
  ASSERT_EQ(file.size(), 82u);
  // The stem is stored with a backslash, although the test itself opens the file with a slash. An
  // empty password passed to record gives the same blanks that withoutPassword puts in.
  EXPECT_EQ(withoutPassword(file, 0), record("pcs12345", "Taro", "", "usr\\pcs12345"));
  EXPECT_TRUE(isHashField(passwordField(file, 0))) << passwordField(file, 0);
  // Searching the whole file shows that the typed password was not stored in clear in another
  // field either.
  EXPECT_EQ(file.find("tiger7"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(inst.path("usr/pcs12345.seq")));  // no personal file is made
}

TEST(AccountCommand, AskedIdAndEmptyPasswordAndIdOrder) {
  Installation inst;
  // No ID on the command line and no default: it is asked for and echoed.
  RunResult r = inst.run({"a"}, "pcs22222\r\r\rJiro\r");
  EXPECT_EQ(dialogue(r.out),
            "login User ID: pcs22222\n"
            "User Password:\n"
            "   Type Again:\n"
            "  Your handle: Jiro\n"
            "Thank you for your join!\n" +
                farewell);
  // An ID that sorts first goes first; one that is a prefix of another
  // sorts before it.
  ASSERT_EQ(registerUser(inst, "pcs11111", "", "Ichiro").status, 0);
  // Registered in the order 22222, 11111, 2222, the users must end up as 11111, 2222, 22222, so a
  // new record has to be inserted in its place and not just appended.
  ASSERT_EQ(registerUser(inst, "pcs2222", "", "Short").status, 0);
  // An empty password is stored as 18 blanks and not as a hash, which is why record with an empty
  // third argument matches these users exactly.
  EXPECT_EQ(inst.readFile("usr/userfile.kel"), record("pcs11111", "Ichiro", "", "usr\\pcs11111") +
                                                    record("pcs2222", "Short", "", "usr\\pcs2222") +
                                                    record("pcs22222", "Jiro", "", "usr\\pcs22222"));
  // The default ID of the configuration stands in for a missing argument.
  inst.writeFile("kels.cfg", "#def\r\npcs33333\r\n");
  // The keys hold no ID this time: two empty passwords and the handle. If the default were
  // ignored, the first empty answer would be taken as the ID.
  r = inst.run({"a"}, "\r\rSaburo\r");
  EXPECT_EQ(dialogue(r.out).substr(0, 24), "login User ID: pcs33333\n");
  // The new ID sorts last, so it is the fourth record and starts at byte 3 * 82 = 246.
  EXPECT_EQ(inst.readFile("usr/userfile.kel").substr(3 * 82, 8), "pcs33333");
}

TEST(AccountCommand, DifferingPasswordsRegisterNothing) {
  Installation inst;
  // The handle stays unread, since the dialogue ends at the second password; the expected text has
  // no handle prompt.
  RunResult r = inst.run({"a", "pcs12345"}, "one\rtwo\rTaro\r");
  EXPECT_EQ(dialogue(r.out),
            "login User ID: pcs12345\n"
            "User Password:\n"
            "   Type Again:\n"
            "Sorry.\n" +
                usageOf(inst) + farewell);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(inst.readFile("usr/userfile.kel"), "");
}

TEST(AccountCommand, RefusesIdsThatDoNotFitOrAreNotSafeInFileNames) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string config;
    std::string reason;
  };
  const std::string longDir(30, 'd');
  const std::string ascii = "kels: a user ID holds only ASCII letters, digits, \"-\" and \"_\".\n";
  const std::string dash = "kels: a user ID may not begin with \"-\": the command line would take it for an option.\n";
  const std::vector<Case> cases = {
      {{"a", "pcs123456"}, "", "", "kels: a user ID has at most 8 characters.\n"},
      {{"a", "../x"}, "", "", ascii},
      {{"a", "pcs 1"}, "", "", ascii},
      {{"a", "\x82\xA0"}, "", "", ascii},
      {{"a", "\x83\x86\x81\x5B\x83\x55\x81\x5B\x83\x86\x81\x5B"}, "", "", ascii},  // long, but first not ASCII
      {{"a", "-x"}, "", "", dash},  // would be read as an option on the command line
      {{"a", "--"}, "", "", dash},
      {{"a", "--help"}, "", "", dash},
      {{"a"}, "\r", "", "kels: no user ID was given.\n"},
      {{"a", "pcs1234"}, "", "#usr\r\n" + longDir + "\\\r\n",
       "kels: the user directory is too long for this user ID's files (at most 33 bytes together).\n"},
  };
  for (const Case& c : cases) {
    Installation inst(c.config);
    if (!c.config.empty()) std::filesystem::create_directory(inst.path(longDir));
    RunResult r = inst.run(c.args, c.keys + "pw\rpw\rname\r");
    std::string d = dialogue(r.out);
    size_t lineEnd = d.find('\n');
    EXPECT_EQ(d.substr(lineEnd + 1), c.reason + "Sorry.\n" + usageOf(inst) + farewell) << c.args.back();
    EXPECT_EQ(r.status, 1) << c.args.back();
    std::string userFile = c.config.empty() ? "usr/userfile.kel" : longDir + "/userfile.kel";
    EXPECT_EQ(inst.readFile(userFile), "") << c.args.back();
  }
  // Right at the limit the stem still fits: 31 + 2 bytes.
  Installation inst("#usr\r\n" + longDir + "\\\r\n");
  std::filesystem::create_directory(inst.path(longDir));
  ASSERT_EQ(registerUser(inst, "ab", "", "h").status, 0);
  EXPECT_EQ(inst.readFile(longDir + "/userfile.kel").substr(47, 35), longDir + "\\ab\r\n");
}

TEST(AccountCommand, ChangesThePasswordOfARegisteredUser) {
  Installation inst;
  ASSERT_EQ(registerUser(inst, "pcs12345", "old", "Taro").status, 0);
  // The second user is there to show that a password change leaves the neighbouring record alone.
  ASSERT_EQ(registerUser(inst, "pcs99999", "", "Other").status, 0);
  const std::string before = inst.readFile("usr/userfile.kel");

  struct Case {
    const char* name;
    std::string keys;
    std::string wantDialogue;  // after the ID line
    bool changed;
  };
  // The order matters, since the cases share one installation: both refusals need "old" to be the
  // current password, so the case that replaces it comes last.
  const std::vector<Case> cases = {
      {"wrong current password", "bad\rnew\rnew\r", "User Password:\nSorry.\n", false},
      {"new passwords differ", "old\rnew\rnew2\r", "User Password:\n New Password:\n   Type Again:\nSorry.\n", false},
      {"changed", "old\rnew\rnew\r", "User Password:\n New Password:\n   Type Again:\nPassword changed.\n", true},
  };
  for (const Case& c : cases) {
    RunResult r = inst.run({"a", "pcs12345"}, c.keys);
    std::string want = "login User ID: pcs12345\n" + c.wantDialogue;
    if (!c.changed) want += usageOf(inst);
    EXPECT_EQ(dialogue(r.out), want + farewell) << c.name;
    EXPECT_EQ(r.status, c.changed ? 0 : 1) << c.name;
    std::string file = inst.readFile("usr/userfile.kel");
    if (!c.changed) {
      EXPECT_EQ(file, before) << c.name;
      continue;
    }
    // Same handle, stem and mark, and the other user untouched; a new hash.
    ASSERT_EQ(file.size(), before.size());
    EXPECT_EQ(withoutPassword(file, 0), withoutPassword(before, 0));
    EXPECT_EQ(file.substr(82), before.substr(82));
    EXPECT_NE(passwordField(file, 0), passwordField(before, 0));
    EXPECT_TRUE(isHashField(passwordField(file, 0)));
  }
  // The reader now takes the new password only.
  EXPECT_NE(inst.run({"v", "pcs12345"}, "old\r").out.find("Sorry."), std::string::npos);
  EXPECT_NE(inst.run({"v", "pcs12345"}, "new\r").out.find("No piled up notes."), std::string::npos);
}

TEST(AccountCommand, KeysThatRunOutRegisterNothing) {
  Installation inst;
  struct Case {
    std::vector<std::string> args;
    std::string keys;
  };
  // Without the end of input counting as an answer, each of these would
  // register a user with an empty password or a cut ID.
  const std::vector<Case> cases = {
      {{"a", "pcs12345"}, ""},
      {{"a", "pcs12345"}, "\r"},
      {{"a", "pcs12345"}, "\r\rTaro"},
      {{"a"}, "pcs1"},
  };
  for (const Case& c : cases) {
    RunResult r = inst.run(c.args, c.keys);
    EXPECT_NE(r.out.find("Sorry.\n" + usageOf(inst)), std::string::npos) << c.keys;
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos) << c.keys;
    EXPECT_EQ(r.status, 1) << c.keys;
    EXPECT_EQ(inst.readFile("usr/userfile.kel"), "") << c.keys;
  }
  // Nor does a password change happen on them.
  ASSERT_EQ(registerUser(inst, "pcs12345", "", "Taro").status, 0);
  const std::string before = inst.readFile("usr/userfile.kel");
  // This user's password is empty, so the first Enter passes the check of the current one. The
  // three inputs then stop before the current password, before the new one and before its
  // repetition.
  for (std::string keys : {"", "\r", "\rnew\r"}) {
    EXPECT_EQ(inst.run({"a", "pcs12345"}, keys).status, 1) << keys;
    EXPECT_EQ(inst.readFile("usr/userfile.kel"), before) << keys;
  }
}

TEST(AccountCommand, AnUnopenedUserFileRegistersNobody) {
  Installation inst;
  // A directory under this name makes the opening fail whatever rights the test runs with, which
  // removing permissions would not do for root.
  std::filesystem::create_directory(inst.path("usr/userfile.kel"));  // cannot be opened as a file
  RunResult r = registerUser(inst, "pcs12345", "pw", "Taro");
  EXPECT_EQ(r.out.substr(0, 35), "Can't open 'usr\\userfile.kel' file.");
  // The failed opening is reported at the start, yet the dialogue still asks all its questions;
  // the refusal comes after the handle.
  EXPECT_EQ(dialogue(r.out),
            "login User ID: pcs12345\n"
            "User Password:\n"
            "   Type Again:\n"
            "  Your handle: Taro\n"
            "Sorry.\n" +
                usageOf(inst) + farewell);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace kels::e2e
