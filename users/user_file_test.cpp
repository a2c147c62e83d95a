#include "users/user_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "users/test_scratch.h"

namespace kels {
namespace {

using namespace std::string_literals;

// A record as the file holds it, with a blank password field.
std::string recordText(const std::string& id, const std::string& handle, const std::string& stem) {
  // The mark stays a blank and the password field empty, so the result equals a saved record only
  // for a user with an empty password.
  UserRecord r;
  r.id = id;
  r.handle = handle;
  r.fileStem = stem;
  return formatUserRecord(r);
}

bool onlyAlphabetThenBlanks(std::string_view field) {
  size_t end = field.find_last_not_of(' ');
  // Blanks are not in the alphabet, so one between the used characters fails the test, while a
  // field of blanks alone passes as empty.
  std::string_view used = field.substr(0, end == std::string_view::npos ? 0 : end + 1);
  return used.find_first_not_of(passwordAlphabet) == std::string_view::npos;
}

TEST(UserRecordFormat, LaysOutTheFieldsAndCutsLongValues) {
  struct Case {
    UserRecord r;
    std::string want;
  };
  UserRecord plain;
  plain.id = "pcs12345";
  plain.handle = "Taro";
  plain.scrambledPassword = "|abcdefABCDEFGHIJK";
  plain.fileStem = "usr\\pcs12345";
  // The ID is cut to 8 bytes and the stem to 33. The handle has 19 bytes, one too many, and half a
  // kana must not remain, so the whole pair goes: 17 letters, one blank of filling and the
  // separator give the two blanks in the expected text.
  UserRecord tooLong;
  tooLong.id = "abcdefghij";
  tooLong.mark = '*';
  tooLong.handle = std::string(17, 'h') + "\x82\xA0";  // the kana would straddle the end
  tooLong.fileStem = std::string(40, 's');
  const std::vector<Case> cases = {
      {plain, "pcs12345 Taro               |abcdefABCDEFGHIJK usr\\pcs12345                     \r\n"},
      {tooLong, "abcdefgh*" + std::string(17, 'h') + "  " + std::string(18, ' ') + " " + std::string(33, 's') +
                    "\r\n"},
  };
  for (const Case& c : cases) {
    std::string got = formatUserRecord(c.r);
    EXPECT_EQ(got.size(), 82u);
    EXPECT_EQ(got, c.want);
  }
}

TEST(UserRecordFormat, ParsesTrimmedFieldsAndShortRecords) {
  // The stem is filled with only four blanks here, so CR LF falls inside the 33 bytes of its field
  // and has to be trimmed off along with them.
  UserRecord r = parseUserRecord("pcs12345*Taro               |abcdefABCDEFGHIJK usr\\pcs12345    \r\n");
  EXPECT_EQ(r.id, "pcs12345");
  EXPECT_EQ(r.mark, '*');
  EXPECT_EQ(r.handle, "Taro");
  EXPECT_EQ(r.scrambledPassword, "|abcdefABCDEFGHIJK");
  EXPECT_EQ(r.fileStem, "usr\\pcs12345");
  EXPECT_TRUE(r.password.empty());

  UserRecord shortOne = parseUserRecord("abc");  // a read past the end: empty fields
  EXPECT_EQ(shortOne.id, "abc");
  EXPECT_EQ(shortOne.handle, "");
  EXPECT_EQ(shortOne.fileStem, "");
}

TEST(PasswordField, HoldsAHashThatOnlyTheRightPasswordMatches) {
  std::optional<std::string> field = hashPassword("open sesame");
  ASSERT_TRUE(field);
  ASSERT_EQ(field->size(), userPasswordWidth);
  EXPECT_EQ((*field)[0], passwordAlphabet[79]);
  EXPECT_TRUE(onlyAlphabetThenBlanks(*field));
  EXPECT_EQ(field->find("open"), std::string::npos);

  EXPECT_TRUE(storedPasswordMatches(*field, "open sesame"));
  // Near misses: another case, one letter less, nothing, and a blank more, which shows that the
  // typed text is not trimmed before hashing.
  for (std::string_view wrong : {"open sesamE", "open sesam", "", "open sesame "}) {
    EXPECT_FALSE(storedPasswordMatches(*field, wrong)) << wrong;
  }
  // A fresh salt each time: the same password gives another field.
  std::optional<std::string> again = hashPassword("open sesame");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *field);
  EXPECT_TRUE(storedPasswordMatches(*again, "open sesame"));

  // One changed hash digit, or a field that is not one of ours, matches nothing.
  std::string tampered = *field;
  // Index 17 is the last of the eleven hash digits. The replacement is a valid digit too, so the
  // field passes the form checks and fails in the hash comparison.
  tampered[17] = tampered[17] == '0' ? '1' : '0';
  EXPECT_FALSE(storedPasswordMatches(tampered, "open sesame"));
  // Six bytes are not a hashed field, so a password standing there in clear does not match even
  // itself.
  EXPECT_FALSE(storedPasswordMatches("secret", "secret"));
  // Right length and right marker, but the marker is no digit: the field is refused before
  // hashing.
  EXPECT_FALSE(storedPasswordMatches(std::string(18, '|'), ""));
}

TEST(PasswordField, EmptyPasswordIsAnEmptyFieldThatMatchesOnlyEmpty) {
  // Holds for an optional with an empty string in it; nullopt, the sign of failed hashing, would
  // not compare equal.
  EXPECT_EQ(hashPassword(""), std::string());
  EXPECT_TRUE(storedPasswordMatches("", ""));
  EXPECT_FALSE(storedPasswordMatches("", " "));
}

class UserFileTest : public usertest::ScratchUserDir {
 protected:
  void SetUp() override {
    // Has to run before open(), which takes the directory from settings().
    ScratchUserDir::SetUp();
    ASSERT_EQ(users.open(), 1);
  }
  // Registers id the way the command `a` does, with an empty password
  // unless one is given (hashing is slow, so most tests skip it).
  void add(const std::string& id, const std::string& handle = "h", const std::string& password = "") {
    // saveUser writes the whole of user, so all four values are set; a value left out would carry
    // over from the user added before.
    users.setId(id);
    users.setHandle(handle);
    users.setPassword(password);
    // To come back whole from a reload, the stem must fit its 33 bytes: under /tmp the scratch
    // directory with its slash takes 23, and an 8-byte ID makes 31.
    users.setFileStem(settings().userDir + id);
    ASSERT_EQ(users.saveUser(), 1);
  }
  // Taken from the disk while users is still open, so it shows what has been written so far.
  std::string file() const { return readFile("userfile.kel"); }

  UserFile users;
};

TEST_F(UserFileTest, KeepsRecordsInIdOrder) {
  add("pcs22222");
  add("pcs33333");
  add("abc");       // sorts first: everything else moves up
  add("abcd");      // a prefix sorts before the longer ID
  add("pcs00001");
  std::string want = recordText("abc", "h", settings().userDir + "abc") +
                     recordText("abcd", "h", settings().userDir + "abcd") +
                     recordText("pcs00001", "h", settings().userDir + "pcs00001") +
                     recordText("pcs22222", "h", settings().userDir + "pcs22222") +
                     recordText("pcs33333", "h", settings().userDir + "pcs33333");
  EXPECT_EQ(file(), want);
  EXPECT_EQ(users.recordCount, 5);

  std::vector<std::string> walked;
  // The walk reads the image in memory, so it shows that the image was sorted in step with the
  // file.
  for (int more = users.firstUser(); more; more = users.nextUser()) walked.push_back(users.user.id);
  EXPECT_EQ(walked, (std::vector<std::string>{"abc", "abcd", "pcs00001", "pcs22222", "pcs33333"}));
}

TEST_F(UserFileTest, SavingAnExistingIdOverwritesItsRecordInPlace) {
  add("pcs11111", "first");
  add("pcs22222", "second");
  // user is still pcs22222 from the last add(). Loading brings back the first user's stem and
  // password field, so that only the handle changes.
  ASSERT_EQ(users.loadUser("pcs11111"), 1);
  users.setHandle("renamed");
  ASSERT_EQ(users.saveUser(), 1);
  EXPECT_EQ(users.recordCount, 2);
  EXPECT_EQ(file(), recordText("pcs11111", "renamed", settings().userDir + "pcs11111") +
                        recordText("pcs22222", "second", settings().userDir + "pcs22222"));
}

TEST_F(UserFileTest, StoresAHashThatMatchesAfterAReload) {
  add("pcs12345", "Taro", "tiger7");
  std::string bytes = file();
  ASSERT_EQ(bytes.size(), 82u);
  // Byte 28 follows ID 8, mark 1, handle 18 and one separator.
  std::string field = bytes.substr(28, 18);
  EXPECT_EQ(bytes.find("tiger7"), std::string::npos);
  EXPECT_TRUE(onlyAlphabetThenBlanks(field));
  EXPECT_TRUE(users.user.password.empty());  // the clear text is gone after saving

  users.close();
  ASSERT_EQ(users.open(), 1);
  // A loaded record has passwordIsNew off, so the checks below go through the hash and not through
  // a clear text.
  ASSERT_EQ(users.loadUser("pcs12345"), 1);
  EXPECT_EQ(users.passwordMatches("tiger7"), 1);
  EXPECT_EQ(users.passwordMatches("tiger"), 0);

  // Read and written back unchanged, the record keeps its bytes, hash too.
  users.readRecord(0);
  // Writing must not hash again: a new salt would change the bytes. storeCurrent hashes only when
  // passwordIsNew is set, which reading a record leaves off.
  users.writeRecord(0);
  EXPECT_EQ(file(), bytes);
  // A handle change keeps the stored password.
  users.setHandle("Jiro");
  ASSERT_EQ(users.saveUser(), 1);
  EXPECT_EQ(file().substr(28, 18), field);
}

TEST_F(UserFileTest, ComparesClearTextsRightAfterSetPassword) {
  add("pcs12345");
  ASSERT_EQ(users.loadUser("pcs12345"), 1);
  EXPECT_EQ(users.passwordMatches(""), 1);  // the empty stored password
  EXPECT_EQ(users.passwordMatches("x"), 0);
  users.setPassword("new one");
  EXPECT_EQ(users.passwordMatches("new one"), 1);
  EXPECT_EQ(users.passwordMatches("new on"), 0);
  // The file still holds the empty password, but from setPassword on the new clear text counts,
  // even before it is saved.
  EXPECT_EQ(users.passwordMatches(""), 0);
}

TEST_F(UserFileTest, EmptyPasswordIsEighteenBlanks) {
  add("pcs12345");
  // Bytes 27 to 46 are the 18 of the field with the separator on each side.
  EXPECT_EQ(file().substr(27, 20), std::string(20, ' '));
}

TEST_F(UserFileTest, LoadUserIsCaseSensitiveAndAppliesPersonalSettings) {
  add("pcs12345");
  // Lies next to the user's stem, which add() made from the directory and the ID; loadUser passes
  // that stem on to the personal settings.
  writeFile("pcs12345.cfg", "#edt\r\nvi\r\n");
  EXPECT_EQ(users.loadUser("PCS12345"), 0);
  // The default from the reset in SetUp: a failed lookup must not apply the settings file.
  EXPECT_EQ(settings().editorCommand, "mifes");
  // All seven bytes agree with the record, but the trimmed ID has eight.
  EXPECT_EQ(users.loadUser("pcs1234"), 0);
  ASSERT_EQ(users.loadUser("pcs12345"), 1);
  EXPECT_EQ(users.user.id, "pcs12345");
  EXPECT_EQ(users.user.fileStem, settings().userDir + "pcs12345");
  EXPECT_EQ(settings().editorCommand, "vi");
}

TEST_F(UserFileTest, RecognisesAddressesOfRegisteredUsers) {
  add("pcs12345");
  add("\x82\x8F\x82\x90\x82\x91\x82\x92");  // four full-width small letters: 8 bytes
  struct Case {
    std::string address;
    int want;
    std::string after;  // the caller's text afterwards
  };
  const std::string domain(networkMailDomain);
  // The third value shows that an address at the domain is cut and lower-cased even when no user
  // is found. The full-width capitals 0x82 0x6E become 0x82 0x8F, the first letter of the second
  // ID; their lead bytes stay.
  const std::vector<Case> cases = {
      {"pcs12345", 1, "pcs12345"},
      {"pcs12345" + domain, 1, "pcs12345"},
      {"PCS12345" + domain, 1, "pcs12345"},                   // lower-cased in place
      {"\x82\x6E\x82\x6F\x82\x70\x82\x71" + domain, 1, "\x82\x8F\x82\x90\x82\x91\x82\x92"},
      {"PCS12345", 0, "PCS12345"},                           // no "@": compared as it is
      {"pcs12345@example.com", 0, "pcs12345@example.com"},   // another domain: untouched
      {"pcs12345" + domain + "x", 0, "pcs12345" + domain + "x"},
      {"pcs1234" + domain, 0, "pcs1234"},                    // 7 and 9 characters
      {"pcs123456" + domain, 0, "pcs123456"},
      {"pcs99999" + domain, 0, "pcs99999"},
  };
  for (const Case& c : cases) {
    std::string text = c.address;
    EXPECT_EQ(users.isRegisteredAddress(text), c.want) << c.address;
    EXPECT_EQ(text, c.after) << c.address;
  }
  std::string found = "PCS12345" + domain;
  ASSERT_EQ(users.isRegisteredAddress(found), 1);
  // The match is left in current; user is not changed by this lookup.
  EXPECT_EQ(users.current.id, "pcs12345");
}

TEST_F(UserFileTest, AClosedFileFindsAndSavesNothing) {
  add("pcs12345");
  users.close();
  std::string before = file();
  EXPECT_EQ(users.loadUser("pcs12345"), 0);
  std::string address = "PCS12345" + std::string(networkMailDomain);
  // The closed file is noticed before the address is touched, so the text keeps its capitals and
  // its domain.
  EXPECT_EQ(users.isRegisteredAddress(address), 0);
  EXPECT_EQ(address, "PCS12345" + std::string(networkMailDomain));
  // The setters change only memory and work without an open file; it is saveUser that refuses.
  users.setId("pcs99999");
  EXPECT_EQ(users.saveUser(), 0);
  EXPECT_EQ(users.firstUser(), 0);
  EXPECT_EQ(file(), before);
}

TEST_F(UserFileTest, FindsIdsAsTheirTrimmedFieldsReadAndIgnoresAPartialRecord) {
  // An edited file: a control byte in an ID reads as "_"; a partial record
  // at the end is not a record.
  writeFile("userfile.kel", recordText("a\x01" "b", "h", "usr\\ab") + recordText("pcs12345", "h", "usr\\pcs12345") +
                                "pcs9");
  // A second object, because users read the file while it was empty and its image knows nothing of
  // these bytes.
  UserFile other;
  ASSERT_EQ(other.open(), 1);
  // 2 * 82 + 4 = 168 bytes, and the division by 82 leaves the last four out.
  EXPECT_EQ(other.recordCount, 2);
  EXPECT_EQ(other.loadUser("a_b"), 1);
  // The raw bytes are equal, yet the field reads as a_b, and that reading decides.
  EXPECT_EQ(other.loadUser("a\x01" "b"), 0);
  EXPECT_EQ(other.loadUser("pcs12345"), 1);
  EXPECT_EQ(other.loadUser("pcs9"), 0);
}

}  // namespace
}  // namespace kels
