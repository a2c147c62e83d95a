// The program's start-up, command-line dispatch, fixed texts and
// configuration file, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/console_io.h"
#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

namespace fs = std::filesystem;

const std::string usageUtf8 =
    "\n"
    "KELs(Kelvane)\n"
    "=== < ASCII-NET LOG VIEWER > " + std::string(49, '=') + "\n"
    "\n"
    " kels [v] [<ASCII-NET's ID>] : メッセージ閲覧\n"
    " kels  a  [<ASCII-NET's ID>] : ユーザー登録, パスワード変更\n"
    " kels  l  [<LOG filename>]   : ログカット\n"
    " kels  d  [<delete date>]    : メッセージ削除, 再構築(yy/mm/dd)\n"
    " kels  r                     : メッセージ再構築\n" +
    std::string(63, ' ') + "[] 内は省略可\n"
    "\n" +
    std::string(64, '=') + "けるまver0.70=\n";
const std::string farewell = "\nSee you next...\n";

std::string usageSjis() { return utf8ToSjis(usageUtf8); }

TEST(Shell, UsageTextIsExactAndFollowedByTheFarewell) {
  Installation inst;
  RunResult r = inst.run({"x"});
  EXPECT_EQ(r.out, usageSjis() + farewell);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(usageUtf8.find(" u "), std::string::npos);  // the hidden command stays hidden
}

TEST(Shell, UsageTextIsShownInUtf8OnAUtf8Console) {
  Installation inst;
  RunResult r = inst.run({"x"}, "", {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.out, usageUtf8 + farewell);
  EXPECT_EQ(r.status, 1);
}

TEST(Shell, LogCommandWithoutNamesPrintsOnlyTheFarewell) {
  Installation inst;  // no kels.cfg at all: the defaults hold
  RunResult r = inst.run({"l"});
  EXPECT_EQ(r.out, farewell);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(inst.path("usr/userfile.kel")));  // the user file was opened
  for (const char* d : {"log", "usr", "upl", "prf", "mcr", "."}) {
    EXPECT_FALSE(fs::exists(inst.path(d) / "kelstemp.tmp")) << d;
  }
}

TEST(Shell, LinesTheDispatchRefusesGiveTheUsageTextAndTheFarewell) {
  const std::vector<std::vector<std::string>> cases = {
      {"x"},                         // unknown letter
      {"?"},
      {"r", "95/01/01"},             // r takes no argument
      {"rebuild", "95/01/01"},
      {"d", "95/01/01", "x"},        // more than one argument to a command other than l
      {"a", "pcs00001", "pcs00002"},
      {"v", "pcs00001", "x", "y"},
      {"", "pcs00001"},              // an empty command word has no letter
      {"x" + std::string(300, 'x'), std::string(500, 'y')},  // long arguments are no trouble
  };
  for (const auto& args : cases) {
    Installation inst;
    RunResult r = inst.run(args);
    EXPECT_EQ(r.out, usageSjis() + farewell) << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
  }
}

TEST(Shell, LogCommandImportsEveryNamedLogInOrder) {
  Installation inst;
  for (const char* name : {"a.log", "b.log", "c.log"}) inst.writeFile(name, "");
  RunResult r = inst.run({"l", "c.log", "a.log", "b.log"});
  size_t c = r.out.find("log file 'c.log'");
  size_t a = r.out.find("log file 'a.log'");
  size_t b = r.out.find("log file 'b.log'");
  ASSERT_NE(c, std::string::npos) << r.out;
  EXPECT_LT(c, a);
  EXPECT_LT(a, b);
  EXPECT_NE(b, std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - farewell.size()), farewell);
  EXPECT_EQ(r.status, 0);
}

// The exit status says whether the command did its job: 1 for a log that
// cannot be read (the others named are still imported), an unknown user,
// a refused ID; 0 for a log that adds nothing.
TEST(Shell, ExitStatusesTellWhetherTheCommandDidItsJob) {
  const std::string sample = readWholeFile(fs::path(KELS_SOURCE_DIR) / "examples/sample.log");
  ASSERT_FALSE(sample.empty());
  const std::string notFound = "Log file 'missing.log' is not found.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // in this order in the output
  };
  const std::vector<Case> cases = {
      {{"l", "missing.log"}, 1, {notFound}},
      {{"l", "adir"}, 1, {"Log file 'adir' is not found.\n"}},
      {{"l", "empty.log"}, 0, {"No message include.\n"}},
      {{"l", "sample.log"}, 0, {" included.\n"}},
      {{"l", "sample.log", "sample.log"}, 0, {" included.\n", "'sample.log'"}},  // the second adds nothing new
      {{"l", "missing.log", "sample.log"}, 1, {notFound, " included.\n"}},
      {{"l", "empty.log", "missing.log", "empty.log"}, 1, {"No message include.\n", notFound, "No message include.\n"}},
      {{"l"}, 0, {}},
      {{"nobody"}, 1, {"Who are you?\n"}},
      {{"v", "nobody"}, 1, {"Who are you?\n"}},
      {{"a", "-x"}, 1, {"Sorry.\n"}},
      {{"x"}, 1, {"KELs(Kelvane)"}},
      {{"--help"}, 0, {"KELs(Kelvane)", "--version"}},
      {{"-h"}, 0, {"KELs(Kelvane)", "--version"}},
      {{"--version"}, 0, {"kels 0.70\n"}},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.writeFile("sample.log", sample);
    inst.writeFile("empty.log", "");
    fs::create_directory(inst.path("adir"));
    RunResult r = inst.run(c.args);
    std::string name = c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.out;
    size_t at = 0;
    for (const std::string& text : c.shown) {
      at = r.out.find(text, at);
      ASSERT_NE(at, std::string::npos) << name << ": " << text << "\n" << r.out;
      at += text.size();
    }
  }
}

TEST(Shell, HelpAndVersionAreAnsweredBeforeAnythingElse) {
  const std::string helpMore =
      "\n"
      " kels --help, -h             : this text\n"
      " kels --version              : the version\n"
      " kels  l  -                  : the log from standard input (a pipe)\n"
      " kels  s  <word>...          : the messages holding every word, in every board\n"
      "\n"
      " The exit status is 0 when the command did its job, 1 when it did not.\n"
      " The manual: man kels\n";
  // No working directories at all: the start-up checks would fail, and no
  // configuration is read, so a #def of "--help" changes nothing.
  Installation inst("#def\npcs00001\n");
  for (const char* d : {"log", "usr", "upl", "prf", "mcr"}) fs::remove_all(inst.path(d));
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {{"--help"}, usageSjis() + helpMore, {}},
      {{"-h"}, usageSjis() + helpMore, {}},
      {{"--help"}, usageUtf8 + helpMore, {"LC_ALL=C.UTF-8"}},
      {{"--help", "extra"}, usageSjis() + helpMore, {}},
      {{"--version"}, "kels 0.70\n", {}},
  };
  for (const Case& c : cases) {
    RunResult r = inst.run(c.args, "", c.env);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(inst.path("log")));
}

// Arguments shown back appear as they were typed: a user ID is taken into
// Shift-JIS like typed text, a log name is the file system's bytes, opened
// and shown exactly as given (a backslash is part of the name, and a name
// with characters Shift-JIS lacks still shows right).
TEST(Shell, ArgumentsAreShownBackAsTyped) {
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  Installation inst;
  RunResult id = inst.run({"a", "ユーザ"}, "", utf8);
  const std::string refusal =
      "login User ID: ユーザ\n"
      "kels: a user ID holds only ASCII letters, digits, \"-\" and \"_\".\n";
  EXPECT_EQ(dialogue(id.out).substr(0, refusal.size()), refusal);
  EXPECT_EQ(id.status, 1);

  const std::vector<std::string> names = {"ログ.log", "café.log", "a\\b.log", "C:x.log"};
  for (const std::string& name : names) {
    RunResult missing = inst.run({"l", name}, "", utf8);
    EXPECT_EQ(missing.out, "Log file '" + name + "' is not found.\n" + farewell) << name;
    EXPECT_EQ(missing.status, 1) << name;
    inst.writeFile(name, "");
    RunResult found = inst.run({"l", name}, "", utf8);
    const std::string piling = "\nPiling up notes from log file '" + name + "'....\n";
    EXPECT_EQ(found.out.substr(0, piling.size()), piling) << name;
    EXPECT_EQ(found.status, 0) << name;
  }
  // In the C locale the bytes pass as they are.
  RunResult raw = inst.run({"l", "\xE3\x83\xAD.log"});
  EXPECT_EQ(raw.out, "Log file '\xE3\x83\xAD.log' is not found.\n" + farewell);
}

// Pairs of command lines that must behave the same, run in fresh
// installations with the same keys (whatever the commands do by now).
TEST(Shell, EquivalentCommandLinesBehaveAlike) {
  const std::string config = "#def\npcs00001\n#cpw\nno\n";
  struct Case {
    std::vector<std::string> a, b;
  };
  const std::vector<Case> cases = {
      {{}, {"v"}},
      {{}, {"pcs00001"}},
      {{"v"}, {"v", "pcs00001"}},
      {{"pcs00002"}, {"v", "pcs00002"}},
      {{"view", "pcs00002"}, {"v", "pcs00002"}},  // only the first letter counts
      {{"a"}, {"a", "pcs00001"}},
      {{"account", "pcs00003"}, {"a", "pcs00003"}},
      {{"d"}, {"r"}},
      {{"delete", "95/01/01"}, {"d", "95/01/01"}},
  };
  for (const Case& c : cases) {
    Installation first(config), second(config);
    RunResult ra = first.run(c.a, "\r\n\r\n");
    RunResult rb = second.run(c.b, "\r\n\r\n");
    std::string name = (c.a.empty() ? "" : c.a[0]) + " / " + c.b[0];
    EXPECT_EQ(ra.out, rb.out) << name;
    EXPECT_EQ(ra.status, rb.status) << name;
  }
}

// A command this build does not contain says so and never succeeds.
TEST(Shell, CommandsNotInThisBuildFailLoudly) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a", "pcs00001"}, {"d"}, {"r"}, {"u"}, {"u", "ignored"}, {"l", "none.log"},
  };
  for (const auto& args : cases) {
    Installation inst("#cpw\nno\n");
    RunResult r = inst.run(args, "\r\n");
    if (r.out.find("is not available in this build") != std::string::npos) {
      EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args[0]);
      EXPECT_NE(r.out.find(farewell), std::string::npos);
    }
  }
}

TEST(Shell, AFailingDirectoryCheckStopsBeforeAnythingIsOpened) {
  struct Case {
    std::string config;
    std::string removed;  // a default directory taken away
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "log", "Error #LOG\n   -> log\\\n"},
      {"", "usr", "Error #USR\n   -> usr\\\n"},
      {"", "upl", "Error #UPL\n   -> upl\\\n"},
      {"#tmp\nscratch\\\n", "", "Error #TMP\n   -> scratch\\\n"},
      {"", "prf", "Error #PRF\n   -> prf\\\n"},
      {"", "mcr", "Error #MCR\n   -> mcr\\\n"},
      {"#mcr\nmacros/\n", "", "Error #MCR\n   -> macros/\n"},
      // A directory without its final separator gains one; one longer than
      // its field is refused, not cut into another directory's name.
      {"#log\nmylog\n", "", "Error #LOG\n   -> mylog\\\n"},
      {"#usr\n" + std::string(300, 'u') + "\n", "", "Error #USR\n   -> " + std::string(254, 'u') + "\n"},
      {"#prf\n" + std::string(254, 'p') + "\n", "", "Error #PRF\n   -> " + std::string(254, 'p') + "\n"},
      // Checks stop at the first failure, in their fixed order.
      {"#mcr\nnone\\\n", "upl", "Error #UPL\n   -> upl\\\n"},
      {"#usr\nnone\\\n", "log", "Error #LOG\n   -> log\\\n"},
  };
  for (const Case& c : cases) {
    Installation inst(c.config);
    if (!c.removed.empty()) fs::remove_all(inst.path(c.removed));
    RunResult r = inst.run({"l"});
    EXPECT_EQ(r.out, c.error + usageSjis()) << c.error;  // no farewell
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_FALSE(fs::exists(inst.path("usr/userfile.kel"))) << c.error;
    EXPECT_FALSE(fs::exists(inst.path("log/notefile.kel"))) << c.error;
  }
}

TEST(Shell, DirectoriesMayBeLongAndUseEitherSeparator) {
  const std::string deep = "a/" + std::string(100, 'b') + "\\" + std::string(100, 'c') + "/";
  Installation inst("#log\n" + deep + "\n");
  fs::create_directories(inst.path("a") / std::string(100, 'b') / std::string(100, 'c'));
  RunResult r = inst.run({"l"});
  EXPECT_EQ(r.out, farewell);
  EXPECT_EQ(r.status, 0);
}

// The configuration file: kels.cfg in the current directory, else the name
// made from the program's path.  A missing log directory named by the file
// shows which file was read.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(inst_.path("bin"));
    fs::copy_file(KELS_EXE, inst_.path("bin/kels"));
    fs::create_symlink("kels", inst_.path("bin/kelsv"));
  }
  RunResult runAs(const std::string& argv0) const {
    return runProgram({argv0, "l"}, inst_.dir(), "", {});
  }
  static std::string errorFor(const std::string& dir) { return "Error #LOG\n   -> " + dir + "\n"; }
  Installation inst_;
};

TEST_F(ConfigFileTest, TheNameIsDerivedFromTheProgramPath) {
  inst_.writeFile("bin/kels.cfg", "#log\nfrom-bin\\\n");
  const std::vector<std::string> names = {"./bin/kels", "./bin/kelsv", (inst_.dir() / "bin/kels").string()};
  for (const std::string& argv0 : names) {
    RunResult r = runAs(argv0);
    EXPECT_EQ(r.out, errorFor("from-bin\\") + usageSjis()) << argv0;
  }
}

TEST_F(ConfigFileTest, KelsCfgInTheCurrentDirectoryComesFirst) {
  inst_.writeFile("bin/kels.cfg", "#log\nfrom-bin\\\n");
  inst_.writeFile("kels.cfg", "#log\nfrom-here\\\n");
  EXPECT_EQ(runAs("./bin/kels").out, errorFor("from-here\\") + usageSjis());
}

TEST_F(ConfigFileTest, AProgramFoundThroughThePathUsesItsOwnFile) {
  inst_.writeFile("bin/kels.cfg", "#log\nfrom-bin\\\n");
  // env finds "kels" through PATH and starts it with argument 0 "kels".
  RunResult r = runProgram({"/usr/bin/env", "PATH=" + (inst_.dir() / "bin").string(), "kels", "l"},
                           inst_.dir(), "", {});
  EXPECT_EQ(r.out, errorFor("from-bin\\") + usageSjis());
}

TEST_F(ConfigFileTest, NoFileMeansDefaults) {
  RunResult r = runAs("./bin/kels");
  EXPECT_EQ(r.out, farewell);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kels::e2e
