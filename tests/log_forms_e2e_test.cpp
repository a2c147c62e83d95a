// Logs as users keep them, through build/kels: read from a pipe (named "-",
// as /dev/stdin, as a process substitution), with bare LF line ends, or
// converted to UTF-8.  Each stores, byte for byte, what its Shift-JIS CR LF
// original stores, with the same console lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

const std::string kGenCapture = std::string(KELS_BINARY_DIR) + "/gen_capture";
const std::string kSample = std::string(KELS_SOURCE_DIR) + "/examples/sample.log";

std::map<std::string, std::string> storeOf(const Installation& inst) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(inst.path("log"))) {
    files[e.path().filename().string()] = readWholeFile(e.path());
  }
  return files;
}

// The console output with the log's name, as it was given, made one.
std::string withoutName(std::string out, const std::string& name) {
  const std::string shown = "log file '" + name + "'";
  size_t at = out.find(shown);
  if (at != std::string::npos) out.replace(at, shown.size(), "log file 'LOG'");
  return out;
}

// An installation with the original capture in orig.log and the user
// pcs00001 registered.
void prepare(const Installation& inst, const std::string& original) {
  if (original.empty()) {
    RunResult g = runProgram({kGenCapture, "--messages", "1500", "--boards", "5", "--seed", "17", "--long", "10",
                              "--japanese", "70", "--office", "6", "--config", inst.path("gen.cfg").string(),
                              inst.path("orig.log").string()},
                             inst.dir(), "", {});
    ASSERT_EQ(g.status, 0) << g.err;
    inst.writeFile("kels.cfg", inst.readFile("gen.cfg") + "#def\r\npcs00001\r\n#cpw\r\nno\r\n");
  } else {
    std::filesystem::copy_file(original, inst.path("orig.log"));
    inst.writeFile("kels.cfg", "#def\r\npcs00001\r\n#cpw\r\nno\r\n");
  }
  ASSERT_EQ(inst.run({"a"}, "\r\rTester\r").status, 0);
}

TEST(LogForms, EachStoresWhatItsShiftJisCrLfOriginalStores) {
  // A shell line that imports the original in another form ($0 is kels),
  // and the name the import shows.
  struct Form {
    const char* what;
    const char* command;
    const char* name;
  } forms[] = {
      {"bare LF line ends", "sed 's/\\r$//' orig.log > form.log && exec \"$0\" l form.log", "form.log"},
      {"UTF-8", "iconv -f CP932 -t UTF-8 orig.log > form.log && exec \"$0\" l form.log", "form.log"},
      {"UTF-8 with bare LF", "iconv -f CP932 -t UTF-8 orig.log | sed 's/\\r$//' > form.log && exec \"$0\" l form.log",
       "form.log"},
      {"a pipe named -", "cat orig.log | \"$0\" l -", "-"},
      {"a pipe as /dev/stdin", "cat orig.log | \"$0\" l /dev/stdin", "/dev/stdin"},
      {"standard input from the file", "exec \"$0\" l - < orig.log", "-"},
      {"a process substitution in UTF-8 with bare LF",
       "exec \"$0\" l <(iconv -f CP932 -t UTF-8 orig.log | sed 's/\\r$//')", nullptr},
  };
  for (const std::string& original : {std::string(), kSample}) {
    SCOPED_TRACE(original.empty() ? "generated capture" : "the sample");
    Installation plain;
    prepare(plain, original);
    RunResult wanted = plain.run({"l", "orig.log"});
    ASSERT_EQ(wanted.status, 0);
    ASSERT_NE(wanted.out.find(" included.\n"), std::string::npos) << wanted.out;
    const std::map<std::string, std::string> store = storeOf(plain);
    for (const Form& f : forms) {
      SCOPED_TRACE(f.what);
      Installation inst;
      prepare(inst, original);
      RunResult got = runProgram({"/bin/bash", "-c", f.command, KELS_EXE}, inst.dir(), "", {});
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_TRUE(storeOf(inst) == store);
      // A process substitution is named as the shell names it.
      std::string name = f.name != nullptr ? f.name : "";
      if (name.empty()) {
        const size_t at = got.out.find("log file '") + 10;
        name = got.out.substr(at, got.out.find('\'', at) - at);
      }
      EXPECT_EQ(withoutName(got.out, name), withoutName(wanted.out, "orig.log"));
    }
  }
}

}  // namespace
}  // namespace kels::e2e
