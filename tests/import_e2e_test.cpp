// The command "l" run as a whole: console lines, progress bar, several logs.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

// Each test writes small captured note screens into a fresh scratch directory, runs the import
// there and compares its output with text joined from these shared pieces. The bar is 78 dots
// followed by 78 backspaces, which bring the cursor back to the first dot so that the 'o' marks
// printed later overwrite the dots.
const std::string kBar = std::string(78, '.') + std::string(78, '\b');

std::string piling(const std::string& name) { return "\nPiling up notes from log file '" + name + "'....\n"; }

// Joins one captured screen with CRLF line ends; the byte count comes from the body, so "hello"
// gives "Bytes: 5".
std::string noteScreen(int noteNo, const std::string& status, const std::string& author, const std::string& body) {
  return " Note " + std::to_string(noteNo) + " Board talk (sig.test)\r\n" + status + "\r\nTitle:T\r\nBytes: " +
         std::to_string(body.size()) + " Date : 9:00am 1/1/95  Author: " + author + " (A)\r\n" + body + "\r\n";
}

TEST(ImportCommand, AnEmptyLogDrawsTheBarAndFindsNothing) {
  Installation inst;
  inst.writeFile("empty.log", "");
  RunResult r = inst.run({"l", "empty.log"});
  EXPECT_EQ(r.out, piling("empty.log") + kBar + "\nNo message include.\n\nSee you next...\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ImportCommand, AMissingLogIsReportedAndTheNextOneStillImported) {
  Installation inst;
  inst.writeFile("b.log", noteScreen(1, "[ BASENOTE ]", "abc12345", "hello"));
  RunResult r = inst.run({"l", "missing.log", "b.log"});
  EXPECT_EQ(r.out, "Log file 'missing.log' is not found.\n" + piling("b.log") + kBar + std::string(78, 'o') +
                       "\n1 basenote included.\n\nSee you next...\n");
}

TEST(ImportCommand, EachLogHasItsOwnBarAndSummary) {
  Installation inst;
  std::string capture = noteScreen(1, "[ BASENOTE ]", "abc12345", "hello") +
                        noteScreen(1, "[ RESPONSE:   1 of   1 ]", "xyz67890", "reply");
  inst.writeFile("a.log", capture);
  inst.writeFile("c.log", capture);
  RunResult r = inst.run({"l", "a.log", "c.log"});
  // c.log repeats the screens of a.log, so its bar still fills but nothing in it counts as new.
  EXPECT_EQ(r.out, piling("a.log") + kBar + std::string(78, 'o') + "\n1 basenote & 1 response included.\n" +
                       piling("c.log") + kBar + std::string(78, 'o') + "\nNo message include.\n\nSee you next...\n");
  EXPECT_EQ(inst.readFile("log/notefile.kel").size(), 82u);
}

TEST(ImportCommand, TheBarFillsAsTheLogIsRead) {
  Installation inst;
  std::string capture;
  // With 200 notes for 78 columns, the marks cannot be one per note.
  for (int n = 1; n <= 200; ++n) capture += noteScreen(n, "[ BASENOTE ]", "abc12345", "body of " + std::to_string(n));
  inst.writeFile("a.log", capture);
  RunResult r = inst.run({"l", "a.log"});
  std::string marks = r.out.substr(piling("a.log").size() + kBar.size());
  // The first 79 characters are the 78 marks and their newline, so the summary starts at offset
  // 79.
  EXPECT_EQ(marks.substr(0, 79), std::string(78, 'o') + "\n");
  EXPECT_EQ(marks.substr(79), "200 basenotes included.\n\nSee you next...\n");
}

}  // namespace
}  // namespace kels::e2e
