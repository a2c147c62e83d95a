// make install into a staging directory: every file in its place, and an
// installation started from what it installed as the README says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Install, PutsTheFilesInPlaceAndTheyStartAnInstallation) {
  const fs::path source = KELS_SOURCE_DIR;
  const fs::path build = fs::path(KELS_EXE).parent_path();
  Installation stage;
  const fs::path dest = stage.path("dest");
  RunResult made = runProgram({"/usr/bin/env", "make", "-s", "-C", source.string(), "install",
                               "BUILD=" + build.string(), "DESTDIR=" + dest.string(), "PREFIX=/opt/kels"},
                              stage.dir(), "", {});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const fs::path prefix = dest / "opt/kels";

  struct Placed {
    fs::path installed, from;
  };
  std::vector<Placed> placed = {
      {prefix / "bin/kels", KELS_EXE},
      {prefix / "share/man/man1/kels.1", source / "docs/kels.1"},
      {prefix / "share/kels/kels.cfg", source / "examples/kels-install.cfg"},
  };
  for (const auto& entry : fs::directory_iterator(source / "help")) {
    if (entry.path().extension() == ".hlp") placed.push_back({prefix / "share/kels" / entry.path().filename(), entry.path()});
  }
  for (const Placed& p : placed) {
    ASSERT_TRUE(fs::exists(p.installed)) << p.installed;
    EXPECT_EQ(readWholeFile(p.installed), readWholeFile(p.from)) << p.installed;
  }
  EXPECT_NE(fs::status(prefix / "bin/kels").permissions() & fs::perms::others_exec, fs::perms::none);

  // The README's few commands: the directories, kels.cfg with the user's
  // ID, the help files, the first user, a first import.
  Installation home;
  fs::create_directory(home.path("tmp"));  // the example keeps its scratch files there
  std::string config = readWholeFile(prefix / "share/kels/kels.cfg");
  const std::string commented = ";#def\n;pcs00001\n";
  ASSERT_NE(config.find(commented), std::string::npos);
  config.replace(config.find(commented), commented.size(), "#def\npcs00001\n");
  home.writeFile("kels.cfg", config);
  for (const Placed& p : placed) {
    if (p.installed.extension() == ".hlp") fs::copy_file(p.installed, home.path("usr") / p.installed.filename());
  }
  home.writeFile("today.log", readWholeFile(source / "examples/sample.log"));
  const std::string kels = (prefix / "bin/kels").string();
  RunResult joined = runProgram({kels, "a"}, home.dir(), "pw\rpw\rTaro\r", {});
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_NE(joined.out.find("Thank you for your join!"), std::string::npos) << joined.out;
  RunResult imported = runProgram({kels, "l", "today.log"}, home.dir(), "", {});
  EXPECT_EQ(imported.status, 0) << imported.out;
  EXPECT_NE(imported.out.find("6 basenotes & 14 responses & 14 mails included."), std::string::npos) << imported.out;
}

}  // namespace
}  // namespace kels::e2e
