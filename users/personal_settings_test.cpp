/*
 * Writes small settings files into a scratch directory, reads them with applyPersonalSettings and
 * compares the outcome field by field. Each table row pairs a file's text with a function that
 * makes the expected changes, so the expectation starts from the same values as the tested object,
 * and a row with an empty function demands that nothing changes. A second test covers a stem that
 * has no file.
 */
#include "users/personal_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "users/test_scratch.h"

namespace kels {
namespace {

class PersonalSettingsTest : public usertest::ScratchUserDir {};

TEST_F(PersonalSettingsTest, OverridesTheFiveKeysOnly) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(Settings&)> expect;  // applied to the defaults
  };
  // At 50 bytes this is longer than the 39 taken as a value; the 11 bytes left over are no key and
  // change nothing.
  const std::string longEditor(50, 'e');
  const std::vector<Case> cases = {
      {"editor", "#edt\r\nvi\r\n", [](Settings& s) { s.editorCommand = "vi"; }},
      {"LF line ends, key in capitals", "#EDT\nemacs -nw\n", [](Settings& s) { s.editorCommand = "emacs -nw"; }},
      {"signatures", "#sig\r\n-- a\r\n-- b  \r\n",
       [](Settings& s) { s.signatureTemplates = {"-- a", "-- b"}; }},
      {"three of five quote lines", "#inc\r\n}\r\n]\r\nq3\r\n",
       [](Settings& s) {
         // Only three values are given, so the comparison also demands that later entries keep
         // their starting text.
         s.quoteTemplates[0] = "}";
         s.quoteTemplates[1] = "]";
         s.quoteTemplates[2] = "q3";
       }},
      {"switches in any case", "#TOP\r\nYES\r\n#gmr\r\nyes\r\n",
       [](Settings& s) {
         s.attributionOnTop = 1;
         s.generalMailRead = 1;
       }},
      {"other switch values change nothing", "#top\r\nmaybe\r\n#gmr\r\n y\r\n", [](Settings&) {}},
      {"other keys have no effect", "#cpw\r\nno\r\n#new\r\nyes\r\n#usr\r\nelsewhere\\\r\n", [](Settings&) {}},
      {"a leading blank hides the key", " #edt\r\nvi\r\n", [](Settings&) {}},
      {"the last of a repeated key wins", "#edt\r\nvi\r\n#edt\r\nnano\r\n",
       [](Settings& s) { s.editorCommand = "nano"; }},
      {"a missing value line keeps the field", "#edt", [](Settings&) {}},
      // 39 bytes taken; the rest of the line is a line of its own, and when
      // that rest is a key it counts.
      {"long value", "#edt\r\n" + longEditor + "\r\n",
       [&](Settings& s) { s.editorCommand = longEditor.substr(0, 39); }},
      {"rest of a long value read as a line", "#edt\r\n" + std::string(39, 'x') + "#top\r\nyes\r\n",
       [](Settings& s) {
         s.editorCommand = std::string(39, 'x');
         s.attributionOnTop = 1;
       }},
  };
  for (const Case& c : cases) {
    writeFile("u.cfg", c.file);
    Settings got;
    // Both switches start at 0 so that a "yes" row shows a real change to 1, whatever the defaults
    // are; want is copied afterwards to share that start.
    got.attributionOnTop = 0;
    got.generalMailRead = 0;
    Settings want = got;
    c.expect(want);
    applyPersonalSettings(settings().userDir + "u", got);
    EXPECT_EQ(got.editorCommand, want.editorCommand) << c.name;
    EXPECT_EQ(got.signatureTemplates, want.signatureTemplates) << c.name;
    EXPECT_EQ(got.quoteTemplates, want.quoteTemplates) << c.name;
    EXPECT_EQ(got.attributionOnTop, want.attributionOnTop) << c.name;
    EXPECT_EQ(got.generalMailRead, want.generalMailRead) << c.name;
    // No row's function touches these last three fields, so they must keep their starting values.
    EXPECT_EQ(got.askPassword, want.askPassword) << c.name;
    EXPECT_EQ(got.markUnread, want.markUnread) << c.name;
    EXPECT_EQ(got.userDir, want.userDir) << c.name;
  }
}

TEST_F(PersonalSettingsTest, AMissingFileChangesNothing) {
  Settings s;
  // A value set beforehand shows that the field is neither cleared nor replaced.
  s.editorCommand = "global";
  applyPersonalSettings(settings().userDir + "nobody", s);
  EXPECT_EQ(s.editorCommand, "global");
}

}  // namespace
}  // namespace kels
