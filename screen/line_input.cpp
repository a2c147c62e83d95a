/*
 * Turns single keys into edited lines, answers and passwords. The status-row questions share
 * startStatusPrompt() and show the cursor only while they wait, and promptLine() leaves the
 * editing to editLine(). Each key loop tests inputEnded() straight after readKey(), before it
 * looks at the key, because at the end of input readKey() goes on returning at once and the loop
 * would never finish.
 */
#include "screen/line_input.h"

#include <algorithm>

#include "base/settings.h"
#include "base/text.h"
#include "platform/console_io.h"
#include "screen/console.h"
#include "screen/pager.h"

namespace kels {

namespace {

constexpr size_t kPasswordBytes = 40;
constexpr size_t kPromptDefaultBytes = 97;  // the text part of a 100-byte counted buffer

// Column 1 of the status row, cleared, with the prompt written.
void startStatusPrompt(std::string_view prompt) {
  moveCursor(1, statusRow());
  clearToEol();
  putText(prompt);
}

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

// The live text is the first n bytes of text. Erasing only lowers n, so stale bytes may follow
// until the next typed byte or Enter cuts them off with resize(n).
std::string editLine(std::string_view defaultText, int maxBytes) {
  if (maxBytes < 0) maxBytes = 0;
  if (maxBytes > 255) maxBytes = 255;
  std::string text(defaultText);
  size_t n = text.size();
  syncTrackedPosition();
  // Before the dosv screen is up (a prompt printed on the plain console) the
  // default goes to the stream like the echo.
  if (screenActive()) {
    putText(text);
  } else {
    echoText(text);
  }
  for (;;) {
    int key = readKey();
    if (inputEnded()) return {};
    if (key == kKeyEnter) {
      text.resize(n);
      return text;
    }
    if (key == kKeyBackspace || key == kKeyLeft) {
      if (n == 0) continue;
      echoText("\b \b");
      --n;
      // The byte just erased may have been the second half of a double-byte character. With "a"
      // 0x95 0x5C, n goes from 3 to 2, the last byte left is a lead byte, and it goes too, leaving
      // n at 1.
      if (n > 0 && shiftJisByteType(std::string_view(text).substr(0, n), static_cast<int64_t>(n) - 1) == SjisByte::Lead) {
        echoText("\b \b");
        --n;
      }
    } else if (key == kKeyCtrlU) {
      for (size_t i = 0; i < n; ++i) echoText("\b \b");
      n = 0;
    } else if (key >= 32) {
      if (n >= static_cast<size_t>(maxBytes)) continue;
      char c = static_cast<char>(key);
      // Drops erased bytes first; otherwise the new byte would land behind them and not at
      // position n.
      text.resize(n);
      text += c;
      ++n;
      echoText(std::string_view(&c, 1));
    }
  }
}

std::string promptLine(std::string_view prompt, std::string_view defaultText) {
  startStatusPrompt(prompt);
  // A prompt of 9 bytes leaves room for 70, so prompt and typed text stay within 79 columns.
  int room = 79 - static_cast<int>(prompt.size());
  std::string def(defaultText.substr(0, std::min(defaultText.size(), kPromptDefaultBytes)));
  setCursorShape(2);
  std::string line = editLine(def, room < 0 ? 0 : room);
  setCursorShape(0);
  return line;
}

int askYesNo(std::string_view prompt) {
  startStatusPrompt(prompt);
  putText(" (y/n) : ");
  setCursorShape(2);
  // Starts as no, so the end of the input can never count as consent.
  int answer = 0;
  for (;;) {
    int key = readKey();
    if (inputEnded()) break;
    if (key == 'y' || key == 'Y') {
      answer = 1;
      break;
    }
    if (key == 'n' || key == 'N') break;
  }
  setCursorShape(0);
  return answer;
}

int askChoice(std::string_view prompt, std::string_view letters) {
  startStatusPrompt(prompt);
  putText(" (");
  for (size_t i = 0; i < letters.size(); ++i) {
    if (i > 0) putCell('/');
    putCell(static_cast<unsigned char>(letters[i]));
  }
  putText(") :");
  setCursorShape(2);
  // With the letters "aoq" this is 3, the answer kept if the input ends before a match.
  int chosen = static_cast<int>(letters.size());
  for (;;) {
    int key = readKey();
    if (inputEnded()) break;
    // The search has no early exit, which is what lets a repeated letter resolve to its later
    // position.
    int found = 0;
    for (size_t i = 0; i < letters.size(); ++i)
      if (upper(static_cast<unsigned char>(letters[i])) == upper(static_cast<unsigned char>(key))) found = static_cast<int>(i) + 1;
    if (found > 0) {
      chosen = found;
      break;
    }
  }
  setCursorShape(0);
  return chosen;
}

std::string readPassword(std::string_view prompt) {
  // The buffer never grows, so no copy of a partial password is left behind
  // in freed memory; what is dropped is overwritten first.
  std::string text;
  text.reserve(kPasswordBytes);
  auto wipe = [&text] {
    // The fill must come before clear(), which only has to reset the length and may leave the old
    // bytes in the buffer.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
  };
  consoleWrite(prompt);
  for (;;) {
    int key = readKey();
    if (inputEnded()) {
      wipe();
      return text;
    }
    if (key == kKeyEnter) {
      consoleWrite("\n");
      return text;
    }
    if (key == kKeyBackspace || key == kKeyLeft) {
      // Takes off one byte, not a whole double-byte character; the string's terminating NUL lands
      // on the dropped byte.
      if (!text.empty()) text.pop_back();
    } else if (key == kKeyCtrlU) {
      wipe();
    } else if (text.size() < kPasswordBytes) {
      text += static_cast<char>(key);
    }
  }
}

}  // namespace kels
