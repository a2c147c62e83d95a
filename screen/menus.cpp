/*
 * Shows messages and lists page by page and turns keys into movement or a choice. Both
 * runNotePager() and runListMenu() loop around Pager::showViewPage(), which gives back a key; they
 * change the top line, and in lists the bar, and draw again until a key leaves. List files have
 * fixed-size records, so Entries can reach one by its index. A choice made by number or mark goes
 * back through view.notice, along with the returned key and position.
 */
#include "screen/menus.h"

#include <algorithm>
#include <string>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "screen/view_file.h"

namespace kels {

namespace {

constexpr int kMessageHeaderLines = 4;
constexpr int kListHeaderLines = 2;
constexpr size_t kTypedNumberBytes = 19;  // of the typed text kept after the selection
constexpr size_t kNumberInputBytes = 97;  // the text part of a 100-byte counted buffer

// The offset just after the first `lines` lines of the file.
int64_t offsetAfterLines(File& file, int lines) {
  LineReader reader(file, 4096);
  reader.seek(0);
  std::string piece;
  for (int i = 0; i < lines; ++i) {
    // A line over 4096 bytes arrives in pieces, so only a piece ending in a newline counts as the
    // end of a line. In a file with too few lines the offset ends up where reading stopped.
    while (reader.readLine(piece, 4096) && piece.back() != '\n') {
    }
  }
  return reader.offset();
}

// The list kinds and what tells them apart.
struct ListKind {
  char letter;
  size_t numberAt;   // the byte where an entry's number starts
  size_t markAt;     // the byte of its "+" mark
  const char* help;  // its help file in the user directory
};

constexpr ListKind kListKinds[] = {
    {'B', 5, 9, "kelboard.hlp"},
    {'I', 5, 9, "kelindex.hlp"},
    {'R', 0, 3, "kelreidx.hlp"},
    {'U', 5, 9, "keluplst.hlp"},
    {'F', 0, 9, "kelfind.hlp"},
};

// The first byte of the prompt decides the kind, and with it the columns, the help file and the
// keys accepted, so rewording a prompt can change how its list behaves. An empty or unknown prompt
// gets the first table row.
const ListKind& listKindOf(std::string_view prompt) {
  for (const ListKind& k : kListKinds)
    if (!prompt.empty() && prompt[0] == k.letter) return k;
  return kListKinds[0];
}

// The entries of a list view: 79 bytes each, found by seeking.
class Entries {
 public:
  // The line count includes the header, so 12 lines give 10 entries, numbered 0 to 9; a file with
  // only a header gives none.
  Entries(File& file, int32_t lineCount)
      : file_(file), first_(offsetAfterLines(file, kListHeaderLines)), count_(std::max(0, lineCount - kListHeaderLines)) {}
  int32_t count() const { return count_; }
  // Entry k's bytes (fewer, or none, where the file ends).
  std::string at(int32_t k) const {
    std::string line(kViewLineBytes, '\0');
    // Records are 81 bytes apart with the CR LF, of which 79 are read: entry 3 starts 243 bytes
    // after the first. A failed read gives an empty string.
    int64_t n = file_.readAt(first_ + static_cast<int64_t>(k) * kViewRecordBytes, line.data(), kViewLineBytes);
    line.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    return line;
  }
  // Calls visit(k, bytes) for the entries from..to-1 in order (read in one
  // sweep) until it returns true; the index where it did, or -1.
  template <typename Visit>
  int32_t find(Visit visit, int32_t from = 0, int32_t to = -1) const {
    if (to < 0 || to > count_) to = count_;
    // Lets callers ask for the range after the last entry, or before the first, without a check of
    // their own.
    if (from >= to) return -1;
    LineReader reader(file_);
    reader.seek(first_ + static_cast<int64_t>(from) * kViewRecordBytes);
    std::string line;
    for (int32_t k = from; k < to; ++k) {
      // The file may hold fewer records than the line count promises; the search then ends as not
      // found.
      if (!reader.readLine(line, kViewRecordBytes)) break;
      if (visit(k, std::string_view(line).substr(0, std::min<size_t>(line.size(), kViewLineBytes)))) return k;
    }
    return -1;
  }

 private:
  File& file_;
  int64_t first_;
  int32_t count_;
};

// An entry too short to reach the column counts as number 0, which askListNumber() never looks
// for.
int64_t numberAt(std::string_view entry, size_t at) { return at < entry.size() ? leadingNumber(entry.substr(at)) : 0; }

std::string selectionOf(std::string_view entry) { return std::string(entry.substr(0, std::min(entry.size(), kSelectionBytes))); }

bool markedAt(std::string_view entry, size_t at) { return at < entry.size() && entry[at] == '+'; }

// The message pager's keys that end it and go to the reading commands.
bool isReadingCommandKey(int key) {
  static constexpr std::string_view keys = "\x1b!*./;=@CDJLMNPQRSUWZ[]beimnpqrswxz123456789";
  // The range test comes before the cast, which would otherwise fold larger key codes onto
  // ordinary letters.
  return key > 0 && key < 256 && keys.find(static_cast<char>(key)) != std::string_view::npos;
}

}  // namespace

// Returns the key that ended the paging, for the caller to act on, or 0 when the file cannot be
// opened.
int runNotePager(ViewState& view, bool noUnreadLeft) {
  File file;
  if (!file.open(settings().tempDir + view.name, OpenMode::Read)) return 0;
  Pager pager;
  int32_t top = 0;
  bool redraw = true;
  const int32_t lines = view.lineCount;
  int key = 0;
  for (;;) {
    key = pager.showViewPage(file, top, -1, view, kMessageHeaderLines, texts::notesPrompt, redraw);
    const int32_t page = pageLength();
    bool leave = false;
    switch (key) {
      case kKeyDown:
      case 'j':
        // Keeps the last five lines in reach of the page: with 30 lines, top stops at 25.
        if (top < lines - 5) ++top;
        break;
      case kKeyUp:
      case 'k':
        if (top > 0) --top;
        break;
      case kKeyRight:
      case ' ':
      case 'l':
        if (noUnreadLeft || top + page >= lines) {
          leave = true;  // nothing unread to look for, or the last page is shown
        } else {
          // With a page of 23 this moves 18 lines, so five lines of the old page stay in view.
          top += page - 5;
        }
        break;
      case kKeyLeft:
      case kKeyBackspace:
        if (top > 0) {
          top = std::max(0, top - (page + 5));
        } else {
          leave = true;  // on the first page: to the previous message
        }
        break;
      case 'g':
        top = 0;
        break;
      case 'G':
        // Puts the last line at the bottom: 30 lines and a page of 23 give top 7. A text shorter
        // than the page stays at 0.
        top = std::max(0, lines - page);
        break;
      case '?':
        viewTextFile(settings().userDir + "kelnotes.hlp", texts::helpPrompt);
        redraw = true;
        break;
      case '\\':
        // The caller sees ESC, so it needs no case for the backslash.
        key = kKeyEsc;
        leave = true;
        break;
      default:
        leave = isReadingCommandKey(key);
        break;
    }
    if (leave) break;
  }
  file.close();
  setAttribute(kAttrNormal);
  return key;
}

// Asks for a number and looks through the whole list for it, not just the page shown. On success
// key becomes Enter, so the caller goes on as if the entry had been picked with the bar; on
// failure key, view.notice and position are left alone.
bool askListNumber(ViewState& view, File& listFile, int& key, int32_t* position, size_t numberByte) {
  const bool digit = key >= '1' && key <= '9';
  std::string typed = promptLine(digit ? texts::numberPrompt : texts::baseNotePrompt,
                                 digit ? std::string(1, static_cast<char>(key)) : std::string());
  typed.resize(std::min(typed.size(), kNumberInputBytes));
  const int64_t wanted = leadingNumber(typed);
  // Zero means no usable number was typed. It must stop here, because entries without a number
  // also read as 0.
  if (wanted == 0) return false;
  Entries entries(listFile, view.lineCount);
  std::string chosen;
  const int32_t k = entries.find([&](int32_t, std::string_view entry) {
    if (numberAt(entry, numberByte) != wanted) return false;
    chosen = selectionOf(entry);
    return true;
  });
  if (k < 0) return false;
  // The typed text follows the selection bytes directly, so whatever was typed after the number
  // reaches the caller too.
  view.notice = chosen + typed.substr(0, std::min(typed.size(), kTypedNumberBytes));
  key = kKeyEnter;
  if (position) *position = k;
  return true;
}

ListChoice runListMenu(ViewState& view, std::string_view prompt, int32_t target,
                       const std::function<void()>& uploadList, int32_t startAt) {
  const ListKind& kind = listKindOf(prompt);
  view.notice.clear();
  ListChoice choice;
  File file;
  if (file.open(settings().tempDir + view.name, OpenMode::Read)) {
    const int32_t lines = view.lineCount;
    Entries entries(file, lines);
    const int32_t count = entries.count();
    int32_t top = 0, cursor = 0;
    int32_t chosen = -1;  // an entry chosen by number or by its mark
    bool redraw = true;
    Pager pager;
    moveCursor(1, 1);
    // The bar stays on an entry (on the first when there is none).
    auto keepOnEntries = [&] {
      // With 10 entries, top 5 and bar 8, the bar would be on entry 13; it moves to 4, which is
      // entry 9. In an empty list the result can be negative, so the next line sets it to 0.
      if (top + cursor >= count) cursor = count - 1 - top;
      if (cursor < 0) cursor = 0;
    };
    int32_t page = pageLength();
    // A start position wins over a target number. For a target, the bar goes to the first entry
    // numbered at least that: with 3, 7, 9 and target 8 it lands on 9. If there is none, find()
    // gives -1 and the first entry is used.
    if (startAt >= 0 && count > 0) {
      cursor = std::min(startAt, count - 1);
    } else if (target > 0) {
      cursor = std::max(0, entries.find([&](int32_t, std::string_view e) { return numberAt(e, kind.numberAt) >= target; }));
    }
    // The last list row is P - 3.
    if (cursor > page - 3) {
      top = cursor - (page - 3);
      cursor -= top;
    }
    int key = 0;
    for (;;) {
      key = pager.showViewPage(file, top, cursor, view, kListHeaderLines, prompt, redraw);
      // Asked for again after each key, since the terminal may have been resized while waiting.
      page = pageLength();
      bool leave = false;
      switch (key) {
        case kKeyDown:
        case 'j':
          // The bar moves first and is held to the entries; only when it passes the last list row
          // does the list scroll under it. The scroll is taken back if the page would run past the
          // end of the file.
          ++cursor;
          keepOnEntries();
          if (cursor > page - 3) {
            --cursor;
            ++top;
            if (top + page > lines) --top;
          }
          break;
        case kKeyUp:
        case 'k':
          if (--cursor < 0) {
            cursor = 0;
            top = std::max(0, top - 1);
          }
          break;
        case kKeyRight:
        case ' ':
          if (top + page < lines) {
            top += page - 5;
            keepOnEntries();
          }
          break;
        case kKeyLeft:
        case kKeyBackspace:
          if (top > 0) top = std::max(0, top - (page + 5));
          break;
        case 'g':
          top = cursor = 0;
          break;
        case 'G':
          // With a page of 23 and 31 entries this gives bar 20 and top 10. With 8 entries top
          // comes out as -13, which is taken off the bar instead: bar 7, top 0.
          cursor = page - 3;
          top = count - 1 - cursor;
          if (top < 0) {
            cursor += top;
            top = 0;
          }
          keepOnEntries();
          break;
        // Goes to the next entry with a mark. If the bar is on one already, it is chosen;
        // otherwise the bar moves there, and on the cell screen a second press chooses it.
        case 'l': {
          if (count == 0) break;
          const int32_t here = top + cursor;
          const std::string entry = entries.at(here);
          if (markedAt(entry, kind.markAt)) {
            view.notice = selectionOf(entry);
            chosen = here;
            leave = true;
            break;
          }
          // After the bar to the end, then on from the first entry.
          std::string found;
          auto marked = [&](int32_t, std::string_view e) {
            if (!markedAt(e, kind.markAt)) return false;
            found = selectionOf(e);
            return true;
          };
          // The entry under the bar is left out of both searches, as it has just been tested.
          int32_t k = entries.find(marked, here + 1);
          if (k < 0) k = entries.find(marked, 0, here);
          if (k < 0) break;  // nothing has news: nothing changes
          // Scrolls only as far as needed to show entry k; if it is on the page already, only the
          // bar moves.
          if (top > k) {
            top = k;
          } else if (top + page - 3 < k) {  // below the last list row
            top = k - (page - 3);
          }
          cursor = k - top;
          if (!screenActive()) {  // dumb: chosen at once
            view.notice = found;
            chosen = k;
            leave = true;
          }
          break;
        }
        case kKeyEnter:
        case kKeyEsc:
        case 'Q':
        case 'q':
        case 'z':
          leave = true;
          break;
        case '\\':
          key = kKeyEsc;
          leave = true;
          break;
        case '?':
          viewTextFile(settings().userDir + kind.help, texts::helpPrompt);
          redraw = true;
          break;
        case '@':
          if ((kind.letter == 'B' || kind.letter == 'I') && uploadList) {
            uploadList();
            redraw = true;
          }
          break;
        case 'D':
        case 'Z':
        case 'e':
          // These keys, like those in the next two cases, end only the list that has a use for
          // them and are ignored in the others.
          leave = kind.letter == 'U';
          break;
        case 'W':
        case 'w':
          leave = kind.letter == 'I';
          break;
        case '/':
          leave = kind.letter == 'B';  // a find over every board
          break;
        case 'b':
          // A successful number search changes key to Enter and sets chosen; a failed one leaves
          // the list running.
          if (kind.letter == 'I') leave = askListNumber(view, file, key, &chosen, kind.numberAt);
          break;
        default:
          if (key >= '1' && key <= '9' && kind.letter != 'R') leave = askListNumber(view, file, key, &chosen, kind.numberAt);
          break;
      }
      if (leave) break;
    }
    file.close();
    setAttribute(kAttrNormal);
    choice.key = key;
    // An entry found by number or mark comes before the bar, which may be elsewhere; -1 means the
    // list was empty.
    choice.position = chosen >= 0 ? chosen : count > 0 ? top + cursor : -1;
  }
  // Keeps the selection text only where the key can mean a choice, so leaving with ESC hands back
  // an empty notice; the U list keeps it for every key.
  if (choice.key != kKeyEnter && choice.key != 'l' && kind.letter != 'U') view.notice.clear();
  return choice;
}

}  // namespace kels
