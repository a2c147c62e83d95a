// The command "l" under the shell's resource limits (ulimit): with room for
// few threads it stores the same bytes; with little memory it ends with one
// line, the farewell and status 1, the store sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' shadow memory does not fit any such limit
#else
constexpr bool kSanitized = false;
#endif

const std::string kGenCapture = std::string(KELS_BINARY_DIR) + "/gen_capture";
const std::string kStoreCheck = std::string(KELS_BINARY_DIR) + "/store_check";

// An installation holding a generated capture (mail for its registered
// user, announcement boards configured).
void prepare(const Installation& inst) {
  RunResult g = runProgram({kGenCapture, "--messages", "4000", "--boards", "12", "--seed", "9", "--config",
                            inst.path("gen.cfg").string(), inst.path("cap.log").string()},
                           inst.dir(), "", {});
  ASSERT_EQ(g.status, 0) << g.err;
  inst.writeFile("kels.cfg", inst.readFile("gen.cfg") + "#def\r\npcs00001\r\n#cpw\r\nno\r\n");
  ASSERT_EQ(inst.run({"a"}, "\r\rTester\r").status, 0);
}

// kels l cap.log under the limits, as a shell sets them for what it runs.
RunResult importUnder(const Installation& inst, const std::string& limits) {
  return runProgram({"/bin/sh", "-c", limits + " && exec \"$0\" l cap.log", KELS_EXE}, inst.dir(), "", {});
}

std::map<std::string, std::string> storeOf(const Installation& inst) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(inst.path("log"))) {
    files[e.path().filename().string()] = readWholeFile(e.path());
  }
  return files;
}

// Each thread's stack takes a gigabyte of the address space it may use:
// only one or two threads can be had, and the reader comes first.
TEST(ImportUnderLimits, RoomForFewThreadsStoresTheSameBytes) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not suit sanitized builds";
  Installation free, tight;
  prepare(free);
  prepare(tight);
  for (int pass = 0; pass < 2; ++pass) {  // the second finds everything stored
    SCOPED_TRACE(pass);
    RunResult a = free.run({"l", "cap.log"});
    RunResult b = importUnder(tight, "ulimit -v 2500000 && ulimit -s 1000000");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.out, a.out);
    EXPECT_TRUE(storeOf(tight) == storeOf(free));
  }
}

TEST(ImportUnderLimits, LittleMemoryEndsCleanly) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not suit sanitized builds";
  Installation reference;
  prepare(reference);
  ASSERT_EQ(reference.run({"l", "cap.log"}).status, 0);
  const std::map<std::string, std::string> whole = storeOf(reference);
  // Which limit stops the import, and how, depends on how many of its
  // threads (each stack 8 MB of address space) are alive at the moment: a
  // stop is either of the two lines, and the lowest limit always stops it.
  const std::string outOfMemory = "kels: out of memory; the import of 'cap.log' stopped there, what it stored is kept in order.\n";
  const std::string noThread = "kels: no thread could be started to read 'cap.log'; what was stored is kept in order.\n";
  int stopped = 0;
  for (int kb : {16000, 20000, 24000, 32000, 40000, 80000, 120000, 160000, 200000, 240000, 280000, 320000, 360000, 400000}) {
    SCOPED_TRACE(kb);
    Installation inst;
    prepare(inst);
    RunResult r = importUnder(inst, "ulimit -v " + std::to_string(kb));
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
    EXPECT_TRUE(r.out.ends_with(std::string(kFarewell))) << r.out;
    if (r.status == 0) {
      EXPECT_TRUE(storeOf(inst) == whole);
      continue;
    }
    ++stopped;
    EXPECT_TRUE(r.out.ends_with("\n" + outOfMemory + std::string(kFarewell)) ||
                r.out.ends_with("\n" + noThread + std::string(kFarewell)))
        << r.out;
    RunResult check = runProgram({kStoreCheck, inst.path("log").string()}, inst.dir(), "", {});
    EXPECT_EQ(check.status, 0) << check.out;
  }
  EXPECT_GT(stopped, 0);  // the lowest limit leaves too little for the import
}

}  // namespace
}  // namespace kels::e2e
