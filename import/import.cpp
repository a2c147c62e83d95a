#include "import/import.h"

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "import/importer.h"
#include "platform/console_io.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "store/note_store.h"
#include "users/user_file.h"

namespace kels {

namespace {

constexpr int kBarWidth = 78;

// The bar's marks: 78 x position / size, in 64 bits (in 32 bits it would
// overflow for a log over 27 MB); the bar never moves back.
class ProgressBar {
 public:
  explicit ProgressBar(int64_t size) : size_(size) {
    consoleWrite(std::string(kBarWidth, '.') + std::string(kBarWidth, '\b'));
  }
  void update(int64_t position) {
    if (size_ <= 0) return;
    int64_t target = kBarWidth * position / size_;
    if (target > drawn_) {
      consoleWrite(std::string(static_cast<size_t>(target - drawn_), 'o'));
      drawn_ = target;
    }
  }

 private:
  int64_t size_;
  int64_t drawn_ = 0;
};

// Whether a line read from the log can match any marker once trimmed: every
// marker begins with one of a few bytes, and an announcement board's header
// line ends with ")".  Most body and chatter lines need no trimming.
bool mayHoldMarker(std::string_view raw) {
  if (raw.empty()) return false;
  switch (static_cast<unsigned char>(raw[0])) {
    case ' ':     // " Note ", the mail list heads
    case 'N':     // "Note "
    case 'F':     // "From "
    case '[':     // "[ ANNOUNCE", "[ NEWS"
    case 0x83:    // the numbered-mail marker
      return true;
    default:
      return raw.find(')') != std::string_view::npos;
  }
}

}  // namespace

void importLog(NoteStore& store, UserFile& users, const std::string& logName) {
  importLog(store, users, logName, ImportLimits{});
}

void importLog(NoteStore& store, UserFile& users, const std::string& logName, const ImportLimits& limits) {
  std::string path = logName;
  if (path.empty()) {
    consoleWrite(texts::logNamePrompt.sjis);
    path = editLine("", 40);
    consoleWrite("\n");
  }
  File log;
  if (!log.open(path, OpenMode::Read)) {
    consolePrintf(texts::logNotFound.c_str(), path.c_str());
    return;
  }
  users.open();
  importFlag = true;
  int64_t size = log.length();
  consolePrintf(texts::pilingUp.c_str(), path.c_str());
  ProgressBar bar(size);

  const Settings& s = settings();
  LogSource source(log);
  Importer importer(store, users, source, limits);
  std::string line, spare;
  std::string_view raw;
  while (!interrupted() && source.next(raw)) {
    if (!mayHoldMarker(raw)) {
      bar.update(source.offset());
      continue;
    }
    line.assign(trimmedView(raw, spare));
    if (line.starts_with(texts::noteMarkerBlank.sjis) || line.starts_with(texts::noteMarker.sjis)) {
      importer.readNoteScreen(line);
    }
    if (s.fromLineMail) {
      while (line.starts_with(texts::fromLineMarker.sjis) && !source.ended() && !interrupted()) {
        if (!importer.readFromStyleMail(line)) break;  // nothing consumed: never again for this line
        bar.update(source.offset());
      }
    } else if (line.starts_with(texts::mailListHead.sjis) || line.starts_with(texts::mailListHeadWide.sjis)) {
      importer.readMailList();
    } else if (line.starts_with(texts::numberedMailMarker.sjis)) {
      importer.readNumberedMail(line);
    }
    if (!line.empty() && line.back() == ')') {
      for (const std::string& entry : s.announceLines) {
        if (entry.size() <= line.size() && line.ends_with(entry)) {
          importer.selectAnnounceBoard(entry);
          break;
        }
      }
    }
    if (line.starts_with(texts::announceMarker.sjis)) {
      importer.readOfficeItem(officeItemNumber(line, texts::announceMarker.sjis.size()), importer.counts.announces);
    }
    if (line.starts_with(texts::newsMarker.sjis)) {
      importer.readOfficeItem(officeItemNumber(line, texts::newsMarker.sjis.size()), importer.counts.news);
    }
    bar.update(source.offset());
  }
  log.close();
  users.close();
  importer.closeAll();
  store.closeBoard();
  setAttribute(kAttrNormal);
  consoleWrite("\n");
  consoleWrite(summaryLine(importer.counts));
  consoleFlush();
}

}  // namespace kels
