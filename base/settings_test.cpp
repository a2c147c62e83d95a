#include "base/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace kels {
namespace {

using namespace std::string_literals;

// Starts from a default record on each call, so a field the text does not set keeps its default
// and no case depends on an earlier one.
Settings read(const std::string& text) {
  Settings s;
  readSettingsText(s, text);
  return s;
}

// The defaulted == compares every field, so a stray change anywhere fails. " #log" is no key
// because only trailing blanks are trimmed, and "#logs" is none because the whole line must match;
// the lines after them are then ordinary lines, not values.
TEST(ReadSettings, TextWithoutKeysGivesExactlyTheDefaults) {
  for (const std::string& text : {""s, "\r\n\r\n"s, "; a comment\n #log\nlog2\\\n#logs\nx\n"s, "#nokey\n"s}) {
    EXPECT_EQ(read(text), Settings{}) << text;
  }
}

TEST(ReadSettings, KeysMatchTheWholeTrimmedLineInAnyCase) {
  EXPECT_EQ(read("#log\nbase\\\n").logDir, "base\\");
  EXPECT_EQ(read("#LOG\r\nbase\\  \r\n").logDir, "base\\");
  EXPECT_EQ(read("#Log \t\nbase\\\n").logDir, "base\\");
  EXPECT_EQ(read(" #log\nbase\\\n").logDir, "log\\");  // a leading blank: no key
  // A value line is never taken for a key.
  Settings s = read("#def\n#log\nother\\\n");
  EXPECT_EQ(s.defaultId, "#log");
  EXPECT_EQ(s.logDir, "log\\");
}

TEST(ReadSettings, ADirectoryEndsWithItsSeparatorAndFitsItsField) {
  struct Case {
    std::string value;
    std::string dir;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"mylog", "mylog\\", false},
      {"a/b/", "a/b/", false},
      {"a\\b\\", "a\\b\\", false},
      {"", "", false},  // the current directory
      {std::string(253, 'd'), std::string(253, 'd') + "\\", false},
      {std::string(253, 'd') + "\\", std::string(253, 'd') + "\\", false},
      {std::string(254, 'd'), std::string(254, 'd'), true},  // no room for the separator: kept within the field
  };
  for (const Case& c : cases) {
    Settings s = read("#upl\n" + c.value + "\r\n");
    EXPECT_EQ(s.uploadDir, c.dir) << c.value;
    EXPECT_EQ(s.overlongDirs.size(), c.refused ? 1u : 0u) << c.value;
  }
  // A value given again replaces the refusal.
  EXPECT_TRUE(read("#upl\n" + std::string(300, 'd') + "\n#upl\nshort\n").overlongDirs.empty());
}

// Each key gets a value of its own, so two keys wired to each other's fields in the key table
// would show up here.
TEST(ReadSettings, EveryTextKeyFillsItsField) {
  Settings s = read(
      "#log\nL\\\n#usr\nU\\\n#upl\nP\\\n#tmp\nT\\\n#prf\nF\\\n#mcr\nM\\\n"
      "#edt\nvi\n#def\npcs00001\n#prm\nMAIN>\n#mes\n-- cut --\n");
  EXPECT_EQ(s.logDir, "L\\");
  EXPECT_EQ(s.userDir, "U\\");
  EXPECT_EQ(s.uploadDir, "P\\");
  EXPECT_EQ(s.tempDir, "T\\");
  EXPECT_EQ(s.profileDir, "F\\");
  EXPECT_EQ(s.macroDir, "M\\");
  EXPECT_EQ(s.editorCommand, "vi");
  EXPECT_EQ(s.defaultId, "pcs00001");
  EXPECT_EQ(s.menuPrompt, "MAIN>");
  EXPECT_EQ(s.cutNotice, "-- cut --");
}

TEST(ReadSettings, ValuesKeepTheirFieldSizesAndTheRestIsReadAsALine) {
  const std::string dir200(200, 'd'), dir300(300, 'd');
  EXPECT_EQ(read("#log\n" + dir200 + "\\\n").logDir, dir200 + "\\");
  // A directory running on past its field is refused at start-up.
  Settings cut = read("#log\n" + dir300 + "\n");
  EXPECT_EQ(cut.logDir, std::string(254, 'd'));
  EXPECT_EQ(cut.overlongDirs, std::vector<std::string Settings::*>{&Settings::logDir});
  EXPECT_EQ(read("#def\n" + std::string(45, 'a') + "\n").defaultId, std::string(39, 'a'));
  EXPECT_EQ(read("#mes\n" + std::string(120, 'm') + "\n").cutNotice, std::string(99, 'm'));
  // The rest of a long value line is a line of its own; here it is a key.
  Settings s = read("#def\n" + std::string(39, 'a') + "#new\nyes\n");
  EXPECT_EQ(s.defaultId, std::string(39, 'a'));
  EXPECT_EQ(s.markUnread, 1);
  // A double-byte character cut at the field's end goes entirely.
  EXPECT_EQ(read("#prm\n" + std::string(38, 'p') + "\x82\xA0\n").menuPrompt, std::string(38, 'p'));
  // Key lines are read in pieces of 79 bytes: a key may follow the first piece.
  EXPECT_EQ(read(std::string(79, 'x') + "#def\npcs00002\n").defaultId, "pcs00002");
}

TEST(ReadSettings, TemplatesReadTheirLinesAndKeepDefaultsAtTheEnd) {
  Settings s = read("#sig\nfirst $D\n");
  EXPECT_EQ(s.signatureTemplates[0], "first $D");
  // The text ends before the second template line, and the reader leaves a field alone when it
  // gets no line for it.
  EXPECT_EQ(s.signatureTemplates[1], Settings{}.signatureTemplates[1]);

  s = read("#sig\n one \ntwo\n#inc\n|\n:\nfrom $A\nfrom $A on $B\nmail $A\n");
  // Only the trailing blank goes: a leading one may be a wanted part of a template.
  EXPECT_EQ(s.signatureTemplates[0], " one");
  EXPECT_EQ(s.signatureTemplates[1], "two");
  EXPECT_EQ(s.quoteTemplates[0], "|");
  EXPECT_EQ(s.quoteTemplates[4], "mail $A");

  // Value lines are read as they come, even empty ones and keys.
  s = read("#inc\n\n#log\n");
  EXPECT_EQ(s.quoteTemplates[0], "");
  EXPECT_EQ(s.quoteTemplates[1], "#log");
  EXPECT_EQ(s.quoteTemplates[2], Settings{}.quoteTemplates[2]);
  EXPECT_EQ(s.logDir, "log\\");
}

TEST(ReadSettings, NumbersReadTheirLeadingDigits) {
  struct Case {
    std::string text;
    int32_t bodyLimit, screenLines;
  };
  // A screen height is clamped to 7..32769 before two is taken off: 25 gives 23, 3 gives 7 - 2 =
  // 5, and 99999999999 gives 32769 - 2 = 32767. Text without digits counts as 0 and so also gives
  // 5. The body limit is clamped only to the int32_t range, so -1 stays -1.
  const std::vector<Case> cases = {
      {"#lin\n25\n", 0, 23},
      {"#lin\n3\n", 0, 5},
      {"#lin\n7\n", 0, 5},
      {"#lin\n8\n", 0, 6},
      {"#lin\n  +42 rows\n", 0, 40},
      {"#lin\nmany\n", 0, 5},
      {"#lin\n-3\n", 0, 5},
      {"#lin\n99999999999\n", 0, 32767},
      {"#lin\n-99999999999999999999999\n", 0, 5},  // the most negative value, less two, must not wrap
      {"#max\n 4096\n", 4096, 23},
      {"#max\n-1\n", -1, 23},
      {"#max\n99999999999\n", std::numeric_limits<int32_t>::max(), 23},
      {"#max\n10\n#max\n20\n", 20, 23},  // a key given twice takes its last value
      {"#lin", 0, 23},                   // no value line: unchanged
  };
  for (const Case& c : cases) {
    Settings s = read(c.text);
    EXPECT_EQ(s.bodyLimit, c.bodyLimit) << c.text;
    EXPECT_EQ(s.screenLines, c.screenLines) << c.text;
  }
}

TEST(ReadSettings, SwitchesTakeNoAndYesInAnyCaseAndIgnoreTheRest) {
  struct Case {
    std::string value;
    int fromYes, fromNo;  // the switch afterwards when it was 1 / 0 before
  };
  // Only the start of the value counts, so "No thanks" and "yessir" work. "off", "ye" and " no"
  // begin with neither word and leave the switch as it was, which is why their two results differ.
  const std::vector<Case> cases = {
      {"No thanks", 0, 0}, {"no", 0, 0},  {"NO", 0, 0},   {"YES", 1, 1}, {"yessir", 1, 1},
      {"off", 1, 0},       {"n", 1, 0},   {" no", 1, 0},  {"ye", 1, 0},  {"", 1, 0},
  };
  const std::vector<std::pair<std::string, int Settings::*>> switches = {
      {"#cpw", &Settings::askPassword},   {"#ksh", &Settings::cursorKeyEscapes},
      {"#reg", &Settings::fromLineMail},  {"#new", &Settings::markUnread},
      {"#tim", &Settings::showClock},     {"#top", &Settings::attributionOnTop},
      {"#gma", &Settings::generalMailAdd}, {"#gmr", &Settings::generalMailRead},
  };
  for (const auto& [key, field] : switches) {
    for (const Case& c : cases) {
      Settings on, off;
      // Both starting states are set by hand because the defaults differ (askPassword is 1, the
      // others 0), and one start alone could not tell an ignored value from one that set the same
      // state.
      on.*field = 1;
      off.*field = 0;
      readSettingsText(on, key + "\n" + c.value + "\n");
      readSettingsText(off, key + "\n" + c.value + "\n");
      EXPECT_EQ(on.*field, c.fromYes) << key << " " << c.value;
      EXPECT_EQ(off.*field, c.fromNo) << key << " " << c.value;
    }
  }
}

TEST(ReadSettings, TerminalTakesDosvOrDumb) {
  EXPECT_EQ(read("#trm\nDOSV\n").terminalDosV, 1);
  EXPECT_EQ(read("#trm\ndosv screen\n").terminalDosV, 1);
  // The default is already 0, so "dosv" comes first to prove that "Dumb" really clears the flag.
  EXPECT_EQ(read("#trm\ndosv\n#trm\nDumb\n").terminalDosV, 0);
  EXPECT_EQ(read("#trm\ndosv\n#trm\nvt100\n").terminalDosV, 1);
  EXPECT_EQ(read("#trm\ndos\n").terminalDosV, 0);
}

TEST(ReadSettings, AnnouncementListEndsAtAnEmptyLineTheEndOrFiftyEntries) {
  EXPECT_EQ(read("#ann\nOne\nTwo \nThree\n\n#def\npcs00001\n").announceLines,
            (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(read("#ann\nOne\nTwo\nThree").announceLines, (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(read("#ann\n   \r\nOne\n").announceCount(), 0);  // blank after trimming ends it at once

  std::string sixty = "#ann\n";
  for (int i = 1; i <= 60; ++i) {
    sixty += i == 55 ? "#def\n" : i == 56 ? "pcs00009\n" : "title " + std::to_string(i) + "\n";
  }
  Settings s = read(sixty);
  ASSERT_EQ(s.announceCount(), 50);
  EXPECT_EQ(s.announceLines[49], "title 50");
  EXPECT_EQ(s.defaultId, "pcs00009");  // lines after the fiftieth are read as ordinary lines

  // A second key replaces the whole list; a longer title is read as pieces
  // of 79 bytes, each an entry.
  s = read("#ann\nA\nB\n\n#ann\n" + std::string(85, 't') + "\n\n");
  // The 85 bytes split into 79 and 6, and the empty line after them ends the list. A and B are
  // gone because the key clears the list before reading.
  EXPECT_EQ(s.announceLines, (std::vector<std::string>{std::string(79, 't'), "tttttt"}));
}

TEST(ReadSettings, AnyBytesAndLengthsNeverBreakTheReader) {
  std::string junk;
  for (int i = 0; i < 200000; ++i) junk += static_cast<char>((i * 131 + i / 7) & 0xFF);
  // The line feed before "#def" ends the last junk line; without it the key would be joined to
  // junk and not match.
  Settings s = read(junk + "\n#def\npcs00003\n" + junk);
  EXPECT_EQ(s.defaultId, "pcs00003");
  // The s suffix keeps the bytes after the NUL in the string, and the literal is split so that
  // "abc", all hex digits, is not read as part of the \x01 escape.
  EXPECT_EQ(read("#def\n\0\x01" "abc\n"s).defaultId, "");  // the field ends at its NUL
  EXPECT_EQ(read("#def\n\x1B[1mabc\n").defaultId, "_[1mabc");
}

TEST(DerivedConfigName, ReplacesTheExtensionOfTheLastComponent) {
  // A "v" is dropped only right before the extension dot of the last component. In
  // "/opt/v.d/kelsv" the last dot lies in a directory, so a dot is assumed at the end of the name
  // and the "v" of "kelsv" goes, while "v.d" stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./build/kels", "./build/kels.cfg"},
      {"./build/kelsv", "./build/kels.cfg"},
      {"./build/kelsV", "./build/kels.cfg"},
      {"/opt/bin/KELS.EXE", "/opt/bin/KELS.cfg"},
      {"/opt/bin/KELSV.EXE", "/opt/bin/KELS.cfg"},
      {"/opt/kels.d/kels", "/opt/kels.d/kels.cfg"},          // a dot in a directory is no extension
      {"/opt/v.d/kelsv", "/opt/v.d/kels.cfg"},
      {"kels.tar.gz", "kels.tar.cfg"},
      {"/usr/local/bin/kels", "/usr/local/bin/kels.cfg"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(derivedConfigName(path), want) << path;
}

class CheckDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kels-settings-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so dir_ must be taken from
    // tmpl after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(CheckDirectoryTest, LeavesNoProbeFileBehind) {
  // A probe file that already exists must not make the check fail: it is truncated, then removed
  // like a new one.
  std::ofstream(dir_ / "kelstemp.tmp") << "left over";
  // The separator is added here because checkDirectory joins directory and file name without one.
  EXPECT_TRUE(checkDirectory(dir_.string() + "/", "#LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "kelstemp.tmp"));
  EXPECT_TRUE(checkDirectory(dir_.string() + "\\", "#LOG"));  // the system's separator works too
}

TEST_F(CheckDirectoryTest, FailsOnADirectoryThatCannotTakeAFile) {
  testing::internal::CaptureStdout();
  // The result is kept and tested only after the capture ends, so that a failure report does not
  // land in the captured text.
  bool ok = checkDirectory(dir_.string() + "/missing/", "#USR");
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  // The directory is printed as it was passed, with its final slash and without the probe's file
  // name.
  EXPECT_EQ(out, "Error #USR\n   -> " + dir_.string() + "/missing/\n");
}

}  // namespace
}  // namespace kels
