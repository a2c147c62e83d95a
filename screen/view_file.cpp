/*
 * Turns a text file into a temporary file of fixed-width lines and pages through it. makeViewFile
 * picks a free name, and fold reads the text in blocks and hands finished lines to a ViewWriter,
 * which pads, buffers and counts them. viewTextFile then opens the result, moves a top line in
 * answer to keys, and deletes the file on leaving.
 */
#include "screen/view_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"
#include "screen/console.h"

namespace kels {

namespace {

constexpr int kTabStop = 8;
constexpr int kMaxViewFiles = 10000;      // "kels0000.tmp" to "kels9999.tmp"
constexpr size_t kWriteChunk = 64 * 1024;

// Writes the view file's lines through a buffer; every write is checked.
class ViewWriter {
 public:
  explicit ViewWriter(File& file) : file_(file) {}
  void line(std::array<char, kViewLineBytes>& text) {
    for (char& c : text)
      if (c == '\0') c = ' ';
    pending_.append(text.data(), text.size());
    pending_ += "\r\n";
    ++lines_;
    if (pending_.size() >= kWriteChunk) flush();
  }
  bool flush() {
    // A short write counts as a failure, and failed_ is never reset, so the last flush also
    // reports an error from an earlier one.
    if (!pending_.empty() && file_.write(pending_) != static_cast<int64_t>(pending_.size())) failed_ = true;
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    return !failed_;
  }
  int32_t lines() const { return lines_; }
  int64_t written() const { return written_; }

 private:
  File& file_;
  std::string pending_;
  int32_t lines_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Folds the text into lines of 79 columns.
void fold(File& text, ViewWriter& out) {
  std::array<char, kViewLineBytes> line{};
  int c = 0;
  auto endLine = [&] {
    int kept = -1;
    // A lead byte in the last column has its trail byte still to come. It is blanked here and put
    // first on the next line, so that line starts with c at 1.
    if (shiftJisByteType(std::string_view(line.data(), line.size()), kViewLineBytes - 1) == SjisByte::Lead) {
      kept = static_cast<unsigned char>(line[kViewLineBytes - 1]);
      line[kViewLineBytes - 1] = '\0';
    }
    out.line(line);
    line.fill('\0');
    c = 0;
    if (kept >= 0) line[c++] = static_cast<char>(kept);
  };
  char buf[8192];
  int64_t n;
  while ((n = text.read(buf, sizeof buf)) > 0) {
    for (int64_t i = 0; i < n; ++i) {
      // Unsigned, since a negative char would fail the test below and Shift-JIS bytes from 0x80 up
      // would be dropped.
      const unsigned char b = static_cast<unsigned char>(buf[i]);
      if (b >= 32) {
        line[static_cast<size_t>(c++)] = static_cast<char>(b);
      } else if (b == '\t') {
        // From column 10 a tab fills to 16; from 75 the stop would be 80 and is cut to 79, which
        // ends the line.
        const int stop = std::min((c / kTabStop + 1) * kTabStop, kViewLineBytes);
        while (c < stop) line[static_cast<size_t>(c++)] = ' ';
      } else if (b == '\n') {
        // Lets the check below end the line; columns not filled are still NUL and become blanks.
        c = kViewLineBytes;
      }
      // CR and the other control bytes are dropped.
      if (c >= kViewLineBytes) endLine();
    }
  }
  // A last line without its line end is shown too.
  if (c > 0) endLine();
}

// The first view file name that is free in tempDir; empty when none is.
std::string freeViewName() {
  for (int n = 0; n < kMaxViewFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "kels%04d.tmp", n);
    if (!fileExists(settings().tempDir + name)) return name;
  }
  return {};
}

}  // namespace

bool makeViewFile(std::string_view textPath, ViewState& view) {
  File text;
  if (!text.open(textPath, OpenMode::Read)) return false;
  std::string name = freeViewName();
  if (name.empty()) return false;
  const std::string path = settings().tempDir + name;
  File out;
  if (!out.open(path, OpenMode::WriteTruncate)) return false;
  ViewWriter writer(out);
  fold(text, writer);
  // Writes what is left in the buffer; lines() and written() are used only if this succeeds.
  bool ok = writer.flush();
  out.close();
  if (!ok) {
    removeFile(path);
    return false;
  }
  view.name = name;
  view.lineCount = writer.lines();
  view.size = static_cast<int32_t>(std::min<int64_t>(writer.written(), INT32_MAX));
  return true;
}

void viewTextFile(std::string_view path, std::string_view prompt) {
  ViewState view;
  if (!makeViewFile(path, view)) return;
  const std::string viewPath = settings().tempDir + view.name;
  view.notice.clear();
  File file;
  if (file.open(viewPath, OpenMode::Read)) {
    Pager pager;
    int32_t top = 0;
    bool redraw = true;
    bool leave = false;
    while (!leave) {
      const int key = pager.showViewPage(file, top, -1, view, 2, prompt, redraw);
      const int32_t page = pageLength();
      switch (key) {
        case kKeyRight:
        case ' ':
        case 'l':
          if (top + page < view.lineCount) top += page - 5;
          break;
        case kKeyLeft:
        case kKeyBackspace:
          if (top > 0) top = std::max(0, top - (page + 5));
          break;
        case kKeyDown:
        case 'j':
          // With 30 lines, top stops at 27 here.
          if (top + 1 < view.lineCount - 2) ++top;
          break;
        case kKeyUp:
        case 'k':
          if (top > 0) --top;
          break;
        case 'G':
          top = std::max(0, view.lineCount - page);
          break;
        case 'g':
          top = 0;
          break;
        case '?':
          // The help text does not open itself again. The nested call gets its own file, as this
          // one still exists and its name is taken.
          if (!prompt.starts_with('H')) {
            viewTextFile(settings().userDir + "kelprint.hlp", texts::helpPrompt);
            redraw = true;
          }
          break;
        case kKeyEnter:
        case kKeyEsc:
        case 'Q':
        case '\\':
        case 'q':
        case 'z':
          leave = true;
          break;
        default:
          break;
      }
    }
    file.close();
    setAttribute(kAttrNormal);
  }
  // Reached even when the view file could not be opened, so it is not left in tempDir.
  removeFile(viewPath);
}

}  // namespace kels
