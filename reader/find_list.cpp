#include "reader/find_list.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "platform/shift_jis.h"
#include "reader/listings.h"
#include "reader/navigation.h"
#include "screen/console.h"
#include "screen/key_watch.h"
#include "screen/line_input.h"
#include "screen/menus.h"

namespace kels {

namespace {

constexpr size_t kLine = static_cast<size_t>(kViewLineBytes);
constexpr int kNumberDigits = 9;
constexpr size_t kBoardShown = 16;
constexpr int kNoteDigits = 4;
constexpr size_t kNoteResShown = 9;  // "nnnn/rrrr"
constexpr size_t kDateShown = 8;
constexpr size_t kAuthorShown = 8;
constexpr size_t kWriteChunk = size_t{1} << 20;  // list bytes gathered before a write

// A field cut (never inside a double-byte character) or padded to width.
void appendLeft(std::string& out, std::string_view text, size_t width) {
  const std::string_view cut = cutFieldView(text, width);
  out += cut;
  out.append(width - cut.size(), ' ');
}

// Cut to the view's 79 bytes on a character boundary, padded with blanks.
void finishLine(std::string& line) {
  if (line.size() > kLine) line.resize(cutFieldView(line, kLine).size());
  line.append(kLine - line.size(), ' ');
}

// The current message written into the view file again (the list was
// there), with notice.
void showStart(ReadingSession& s, std::string_view notice = {}) {
  showAgain(s.store, s.pos, s.view);
  s.view.notice = std::string(notice);
}

std::string notFoundNotice(int32_t noteNo) {
  char text[64];
  std::snprintf(text, sizeof text, texts::basenoteNotFound.c_str(), static_cast<long>(shownNoteNo(noteNo)));
  return text;
}

// Shows the entry's message on its board, opening the board when another
// is open (or, from the board list, always).  False when its board cannot
// be opened or the message is no longer there.
bool openEntry(ReadingSession& s, const FindEntry& e, bool always) {
  if (always || !s.store.boardReady() || e.boardPos != s.store.boardPos) {
    if (!s.store.openBoardAt(e.boardPos)) return false;
    s.seq.useBoard(s.store.wanted.name);
  }
  const std::optional<int32_t> p = s.store.messagePosition(e.noteNo, e.resNo);
  if (!p) return false;
  ReadingPosition at;
  at.msgPos = *p;
  at.basePos = s.store.firstHeaderPosition(e.noteNo).value_or(*p);
  if (!s.store.headerAt(at.msgPos)) return false;
  s.pos = at;
  showAgain(s.store, s.pos, s.view);
  s.view.notice.clear();
  return true;
}

// Asks "Find:" with the last find offered; the words, or none when the
// answer is empty or only blanks.
std::vector<std::string> askFind(ReadingSession& s, std::string& typed) {
  s.view.notice.clear();
  typed = promptLine(texts::findPrompt, s.findString);
  std::vector<std::string> words = splitFindWords(typed);
  if (!words.empty()) s.findString = typed;
  return words;
}

const FindEntry* chosenEntry(const FindListing& listing, const ListChoice& choice) {
  if (choice.key != kKeyEnter && choice.key != 'l') return nullptr;
  if (choice.position < 0 || static_cast<size_t>(choice.position) >= listing.entries.size()) return nullptr;
  return &listing.entries[static_cast<size_t>(choice.position)];
}

}  // namespace

std::vector<std::string> splitFindWords(std::string_view typed) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  auto endWord = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    if (isSjisLeadByte(static_cast<unsigned char>(c)) && i + 1 < typed.size()) {
      // A whole double-byte character; the ideographic space separates as
      // a blank does (typed with the input method still on).
      if (!quoted && c == '\x81' && typed[i + 1] == '\x40') {
        endWord();
      } else {
        word.append(typed, i, 2);
      }
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      endWord();
    } else {
      word += c;
    }
  }
  endWord();
  return words;
}

std::string findListLine(int64_t number, const FoundMessage& found, char mark) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%*lld", kNumberDigits, static_cast<long long>(number));
  std::string line = digits;
  line += mark;
  appendLeft(line, found.boardName, kBoardShown);
  line += ' ';
  std::string noteRes;
  std::snprintf(digits, sizeof digits, "%*ld", kNoteDigits, static_cast<long>(shownNoteNo(found.noteNo)));
  noteRes = digits;
  if (found.resNo != 0) {
    std::snprintf(digits, sizeof digits, "/%ld", static_cast<long>(found.resNo));
    noteRes += digits;
  }
  if (noteRes.size() < kNoteResShown) noteRes.append(kNoteResShown - noteRes.size(), ' ');
  line += noteRes;
  line += ' ';
  appendLeft(line, found.header.date, kDateShown);
  line += ' ';
  appendLeft(line, found.header.author, kAuthorShown);
  line += ' ';
  // As the message's heading shows it: a mail by its subject, a mailbox's
  // first message by the sender's handle (the thread's title there); the
  // blank a capture leaves after "Title:" or "Subject:" dropped, so that the
  // column starts on its first character.
  std::string_view title = found.mailbox && found.resNo != 0 ? found.subject : found.title;
  while (!title.empty() && title.front() == ' ') title.remove_prefix(1);
  line += title;
  finishLine(line);
  return line;
}

std::string findListHeadLine(std::string_view typed, int64_t count, bool stopped) {
  const FixedText& format = stopped ? texts::findListHeadStopped : texts::findListHead;
  char line[256];
  const int overhead = std::snprintf(line, sizeof line, format.c_str(), "", static_cast<long long>(count));
  const size_t room = overhead > 0 && static_cast<size_t>(overhead) < kLine ? kLine - static_cast<size_t>(overhead) : 0;
  const std::string shown(cutFieldView(typed, room));
  std::snprintf(line, sizeof line, format.c_str(), shown.c_str(), static_cast<long long>(count));
  return line;
}

FindListing buildFindList(ReadingSession& s, std::string_view typed, const std::vector<std::string>& words) {
  FindListing listing;
  ViewState& view = s.view;
  view.notice.clear();
  File out;
  if (!out.open(settings().tempDir + view.name, OpenMode::WriteTruncate)) return listing;
  // The head line is known at the end: a blank line of its length stands in.
  std::string pending(kLine, ' ');
  pending += "\r\n";
  pending += texts::findListColumns;
  view.lineCount = 2;
  int64_t written = 0;
  bool ok = true;
  auto spill = [&] {
    if (ok && out.write(pending) != static_cast<int64_t>(pending.size())) ok = false;
    written += static_cast<int64_t>(pending.size());
    pending.clear();
  };
  if (screenActive()) {
    moveCursor(1, statusRow());
    clearToEol();
    putText(texts::findSearching);
  }
  const std::string startBoard = s.seq.boardName;
  std::string marksOf = startBoard;  // the board whose read marks the file has selected
  KeyWatch keys;
  const FindResult result = findInStore(
      s.store, s.users.user.id, words,
      [&](const FoundMessage& m) {
        if (m.boardName != marksOf) {
          s.seq.useBoard(m.boardName);
          marksOf = m.boardName;
        }
        const char mark = listingMark(m.mailbox, m.noteNo, ' ', m.resNo, s.seq.getMark(m.noteNo));
        pending += findListLine(static_cast<int64_t>(listing.entries.size()) + 1, m, mark);
        pending += "\r\n";
        ++view.lineCount;
        listing.entries.push_back({m.boardPos, m.noteNo, m.resNo});
        if (pending.size() >= kWriteChunk) spill();
      },
      [&] { return keys.stopped(); });
  if (marksOf != startBoard && !startBoard.empty()) s.seq.useBoard(startBoard);
  listing.stopped = result.stopped;
  spill();
  std::string head = findListHeadLine(typed, static_cast<int64_t>(listing.entries.size()), listing.stopped);
  finishLine(head);
  head += "\r\n";
  if (ok && out.writeAt(0, head.data(), static_cast<int64_t>(head.size())) != static_cast<int64_t>(head.size())) ok = false;
  ok = out.flush() && ok;
  out.close();
  view.size = static_cast<int32_t>(std::min<int64_t>(written, INT32_MAX));
  listing.written = ok;
  return listing;
}

void runFindCommand(ReadingSession& s) {
  std::string typed;
  const std::vector<std::string> words = askFind(s, typed);
  if (words.empty()) return;
  const FindListing listing = buildFindList(s, typed, words);
  if (!listing.written) {
    showStart(s, texts::noticeCantWrite);
    return;
  }
  if (listing.entries.empty()) {
    showStart(s, listing.stopped ? texts::searchInterrupted : texts::cantFind);
    return;
  }
  const ListChoice choice = runListMenu(s.view, texts::findListPrompt, 0);
  if (choice.key == 'z') {
    s.reading = false;
    s.boardLoop = false;
    return;
  }
  const FindEntry* e = chosenEntry(listing, choice);
  if (!e) {
    showStart(s);
    return;
  }
  const int32_t startBoard = s.store.boardPos;
  if (openEntry(s, *e, false)) return;
  // The message cannot be shown: back to where the search began.
  if (s.store.boardPos != startBoard || !s.store.boardReady()) {
    if (s.store.openBoardAt(startBoard)) s.seq.useBoard(s.store.wanted.name);
  }
  showStart(s, notFoundNotice(e->noteNo));
}

bool findFromBoardList(ReadingSession& s) {
  s.boardLoop = true;
  std::string typed;
  const std::vector<std::string> words = askFind(s, typed);
  if (words.empty()) return false;
  const FindListing listing = buildFindList(s, typed, words);
  if (!listing.written) return false;
  const ListChoice choice = runListMenu(s.view, texts::findListPrompt, 0);
  if (choice.key == 'z') {
    s.boardLoop = false;
    return false;
  }
  const FindEntry* e = chosenEntry(listing, choice);
  return e && openEntry(s, *e, true);
}

}  // namespace kels
