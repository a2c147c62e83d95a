/*
 * Checks the console's plain stream output, the pager's row rules and the layout of view file
 * lines. The stream test swaps the standard output descriptor for a scratch file and compares
 * bytes; the pager test installs a MemoryConsole through a ConsoleScope instead. settings() is
 * shared by the tests, so each one sets the fields it depends on.
 */
#include "screen/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/settings.h"
#include "platform/console_io.h"
#include "screen/line_input.h"
#include "screen/memory_console.h"
#include "screen/pager.h"

namespace kels {
namespace {

// Standard output redirected into a scratch file for the life of the object.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~CapturedOutput() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  // Runs from both text() and the destructor; saved_ at -1 makes the second call do nothing. The
  // flush must come before dup2, or text still buffered would go to the real output.
  void restore() {
    if (saved_ < 0) return;
    consoleFlush();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

TEST(DumbConsole, PositionsAndAttributesDoNothingAndClearsEndTheLine) {
  settings().terminalDosV = 0;
  CapturedOutput out;
  moveCursor(10, 5);
  setCursorShape(1);
  clearScreen();
  clearToEol();
  putCell('x');
  putText(std::string_view("ab\0cd", 5));  // a NUL ends the text
  putTextAt(5, 5, "yz");
  putText(std::string(90, 'w'));           // at most 80 bytes
  // The two newlines come from clearScreen() and clearToEol(); the moves and the cursor shape
  // leave no bytes.
  EXPECT_EQ(out.text(), "\n\nxabyz" + std::string(80, 'w'));
}

TEST(PagerGeometry, StatusRowAndLastRowFlag) {
  Settings& s = settings();
  s.screenLines = 23;
  MemoryConsole con(MemoryConsole::Dumb);  // no terminal rows: the page as configured
  ConsoleScope scope(con);
  EXPECT_EQ(statusRow(), 24);
  setRowAttribute(20, 2, kAttrNormal);
  EXPECT_EQ(currentAttribute(), kAttrLastRow);
  setRowAttribute(19, 2, kAttrCursorBar);
  EXPECT_EQ(currentAttribute(), kAttrCursorBar);
  setRowAttribute(18, 4, kAttrCursorBar);
  // Row 18 with 4 and row 20 with 2 both add up to 22, one less than the page of 23, and get the
  // flag; 19 with 2 gives 21 and does not.
  EXPECT_EQ(currentAttribute(), kAttrCursorBar | kAttrRowFlag);
  setAttribute(kAttrNormal);
}

TEST(ViewDataLine, SeventyNineBytesAndCrLf) {
  EXPECT_EQ(viewDataLine("abc"), "abc" + std::string(76, ' ') + "\r\n");
  EXPECT_EQ(viewDataLine(std::string(100, 'x')), std::string(79, 'x') + "\r\n");
  // The two-byte character would need columns 79 and 80, so a blank takes its place rather than
  // half of it.
  EXPECT_EQ(viewDataLine(std::string(78, 'x') + "\x95\x5c"), std::string(78, 'x') + " \r\n");
  EXPECT_EQ(viewDataLine("").size(), static_cast<size_t>(kViewRecordBytes));
}

}  // namespace
}  // namespace kels
