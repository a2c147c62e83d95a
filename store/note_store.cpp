#include "store/note_store.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/resources.h"
#include "store/board_swap.h"
#include "store/rewrite.h"

namespace kels {

namespace {

constexpr const char* kCatalogueName = "notefile.kel";
// Beside a board's files while records were appended out of order and the
// files are not yet put back in order.
constexpr const char* kMarkerSuffix = "u.kel";
constexpr size_t kTextFlushBytes = 1 << 16;
// Appended text is handed to the device once this much has gathered in the
// file: it never changes again, and a long import that leaves it all to the
// OS's own writeback is held back once it piles up.
constexpr int64_t kTextWritebackBytes = int64_t{1} << 23;
// Records gathered per record file of an open board during an import.
constexpr size_t kRecordGatherBytes = 1 << 15;
// The slot is position & (kKeySlots - 1), which works as a remainder only for a power of two.
// Positions 5 and 4101 share slot 5, and the later one replaces the earlier.
constexpr size_t kKeySlots = 4096;  // a power of two
// Blocks of the header and text files kept for reads (an import's repeat
// checks), allocated on a board's first read.
constexpr int64_t kHeaderReadBlock = 8192;
constexpr int64_t kTextReadBlock = 32768;

// A file that cannot be opened is a failure of the command (status 1).
void reportOpenFailure(const std::string& path) {
  consolePrintf(texts::cantOpenFile.c_str(), path.c_str());
  exitCode = 1;
}

// The newline keeps name "ab" with title "c" apart from name "a" with title "bc".
std::string boardKey(const std::string& name, const std::string& title) { return name + '\n' + title; }

// A stem made a plain file name: ASCII letters, digits, "-" and "_" only.
void makeStemSafe(std::string& stem) {
  for (char& c : stem) {
    // Works byte by byte, so a double-byte character becomes one replacement for each byte outside
    // the set and the length never changes.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) c = '_';
  }
}


void normaliseField(std::string& text, size_t width) { text = catalogueText(text, width); }

// Records a mend reads at a time (bytes).
constexpr size_t kMendBlockBytes = 1 << 16;
// Note numbers as record fields hold them (six digits): kept in tables of
// that size, so that a mend's memory does not grow with the board; any
// other number a damaged record holds goes into a map.
constexpr int32_t kNoteNumbers = 1'000'000;

class NoteSet {
 public:
  void insert(int32_t n) {
    if (n >= 0 && n < kNoteNumbers) {
      if (bits_.empty()) bits_.assign(static_cast<size_t>(kNoteNumbers), false);
      bits_[static_cast<size_t>(n)] = true;
    } else {
      other_.insert(n);
    }
  }
  bool contains(int32_t n) const {
    if (n >= 0 && n < kNoteNumbers) return !bits_.empty() && bits_[static_cast<size_t>(n)];
    return other_.contains(n);
  }

 private:
  std::vector<bool> bits_;
  std::unordered_set<int32_t> other_;
};

// The highest response number per note among its headers (at least 0), or
// kNoHeader for a note without one.
constexpr int32_t kNoHeader = std::numeric_limits<int32_t>::min();
class NoteCounts {
 public:
  void raise(int32_t n, int32_t count) {
    int32_t* top = nullptr;
    if (n >= 0 && n < kNoteNumbers) {
      const size_t at = static_cast<size_t>(n);
      if (at >= top_.size()) top_.resize(std::min<size_t>(kNoteNumbers, std::max(at + 1, 2 * top_.size())), kNoHeader);
      top = &top_[at];
    } else {
      top = &other_.try_emplace(n, kNoHeader).first->second;
    }
    *top = std::max({*top, 0, count});
  }
  int32_t get(int32_t n) const {
    if (n >= 0 && n < kNoteNumbers) return static_cast<size_t>(n) < top_.size() ? top_[static_cast<size_t>(n)] : kNoHeader;
    auto it = other_.find(n);
    return it == other_.end() ? kNoHeader : it->second;
  }

 private:
  std::vector<int32_t> top_;
  std::unordered_map<int32_t, int32_t> other_;
};

}  // namespace

NoteStore::NoteStore()
    : indexPending_(kRecordGatherBytes),
      headerPending_(kRecordGatherBytes),
      headerCache_(kHeaderReadBlock),
      textCache_(kTextReadBlock) {
  forgetKeys();
}

// The board goes first, since closing it may still flush gathered records and, in an import,
// rewrite its files.
NoteStore::~NoteStore() {
  closeBoard();
  catalogue_.close();
}

// --- catalogue ---

void NoteStore::openCatalogue() {
  std::string path = settings().logDir + kCatalogueName;
  // With no stem remembered, the next selectBoard can't take the shortcut for a board that is
  // already open.
  openStem.clear();
  flushWrites();
  index_.close();
  header_.close();
  // Has to follow the flush, which moves the end of the text, and precede the close, because it
  // does nothing on a closed file.
  startTextWriteback(true);
  text_.close();
  headerCache_.forget();
  textCache_.forget();
  catalogue_.close();
  boards_.clear();
  boardCount = 0;
  // On failure the lists stay empty and boardCount stays 0, so openBoardAt refuses every position.
  if (!catalogue_.open(path, OpenMode::ReadWriteCreate)) {
    reportOpenFailure(path);
    boardMap_.clear();
    boardState.clear();
    return;
  }
  int64_t length = std::max<int64_t>(catalogue_.length(), 0);
  // Only whole records count. A partial one at the end is ignored, and the next board added is
  // written over it, because it goes to position boardCount.
  boardCount = static_cast<int32_t>(length / kBoardRecordLength);
  std::string bytes(static_cast<size_t>(boardCount) * kBoardRecordLength, '\0');
  catalogue_.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  boards_.reserve(static_cast<size_t>(boardCount));
  for (int32_t i = 0; i < boardCount; ++i) {
    boards_.push_back(parseBoardRecord(std::string_view(bytes).substr(static_cast<size_t>(i) * kBoardRecordLength,
                                                                      kBoardRecordLength)));
  }
  rebuildBoardMap();
  boardState.assign(static_cast<size_t>(boardCount), kBoardUnexamined);
}

void NoteStore::rebuildBoardMap() {
  boardMap_.clear();
  for (size_t i = 0; i < boards_.size(); ++i) {
    // try_emplace keeps the first entry, so of two boards with the same name and title the one
    // earlier in the catalogue is found.
    boardMap_.try_emplace(boardKey(boards_[i].name, boards_[i].title), static_cast<int32_t>(i));
  }
}

// Served from the copy in memory, not from the file. A position outside the list clears boardBuf,
// while a closed catalogue leaves it as it was.
void NoteStore::readBoardRecord(int32_t position) {
  if (!catalogue_.isOpen()) return;
  if (position >= 0 && static_cast<size_t>(position) < boards_.size()) {
    boardBuf = boards_[static_cast<size_t>(position)];
  } else {
    boardBuf = BoardRecord{};  // nothing read: the cleared fields
    boardBuf.mark = '\0';
  }
}

// Writes boardBuf to the file and then brings boards_, boardMap_, boardCount and boardState into
// line with it. Position boardCount appends; a lower one overwrites.
void NoteStore::writeBoardRecord(int32_t position) {
  if (!catalogue_.isOpen() || position < 0) return;
  std::string record = formatBoardRecord(boardBuf);
  catalogue_.writeAt(int64_t{position} * kBoardRecordLength, record.data(), kBoardRecordLength);
  size_t at = static_cast<size_t>(position);
  bool appended = at == boards_.size();
  if (at >= boards_.size()) {
    // A write beyond the end leaves positions in between that hold no board; they get empty
    // records so that list index and file position still agree.
    BoardRecord hole;
    hole.mark = '\0';
    boards_.resize(at + 1, hole);
  }
  // Parsed back from the formatted bytes, so memory holds what a later openCatalogue would read,
  // not what the caller passed in.
  boards_[at] = parseBoardRecord(record);
  if (appended) {
    boardMap_.try_emplace(boardKey(boards_[at].name, boards_[at].title), position);
  } else {
    // An overwritten record may have had another name or title, and its old key would otherwise
    // still lead here. A plain append has no old key to remove.
    rebuildBoardMap();
  }
  if (position >= boardCount) boardCount = position + 1;
  if (boardState.size() < static_cast<size_t>(boardCount)) boardState.resize(static_cast<size_t>(boardCount), 0);
}

std::optional<BoardRecord> NoteStore::boardAt(int32_t position) const {
  if (!catalogue_.isOpen() || position < 0 || static_cast<size_t>(position) >= boards_.size()) return std::nullopt;
  return boards_[static_cast<size_t>(position)];
}

std::vector<CatalogueEntry> NoteStore::listCatalogue() const {
  std::vector<CatalogueEntry> out;
  if (!catalogue_.isOpen()) return out;
  out.reserve(boards_.size());
  auto countOf = [](const std::string& stem, const char* suffix, int length) -> int32_t {
    if (!stemNamesPlainFile(stem)) return 0;
    File f;
    if (!f.open(settings().logDir + stem + suffix, OpenMode::Read)) return 0;
    return static_cast<int32_t>(std::max<int64_t>(f.length(), 0) / length);
  };
  for (size_t i = 0; i < boards_.size(); ++i) {
    CatalogueEntry e;
    e.position = static_cast<int32_t>(i);
    e.board = boards_[i];
    if (!openStem.empty() && e.board.stem == openStem && boardReady()) {
      e.indexCount = indexCount_;
      e.headerCount = headerCount_;
    } else {
      bool wide = isMailboxName(e.board.name);
      e.indexCount = countOf(e.board.stem, "i.kel", kels::indexRecordLength(wide));
      e.headerCount = countOf(e.board.stem, "n.kel", kels::headerRecordLength(wide));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// One more than the largest number that starts a stem: with "007ab" and "012" it is 13. The cap
// before adding 1 keeps the result within int32_t.
int32_t NoteStore::nextStemNumber() {
  int64_t largest = 0;
  for (const BoardRecord& b : boards_) largest = std::max(largest, leadingNumber(b.stem));
  return static_cast<int32_t>(std::min<int64_t>(largest, std::numeric_limits<int32_t>::max() - 1) + 1);
}

bool NoteStore::stemInUse(std::string_view stem) const {
  // Compared without case: two stems differing only in case would share
  // files on a host that ignores case.
  for (const BoardRecord& b : boards_) {
    if (equalsIgnoringCase(b.stem, stem)) return true;
  }
  return false;
}

// The stem of a board about to be added: the caller's when it is free and
// fits, else "%03d" of the next stem number and the rest of the caller's.
// False (after one line) when no three-digit number is left.
bool NoteStore::newBoardStem() {
  std::string& stem = wanted.stem;
  size_t digits = 0;
  while (digits < stem.size() && stem[digits] >= '0' && stem[digits] <= '9') ++digits;
  bool numberFits = digits < 4 || leadingNumber(stem) <= 999;
  if (!stem.empty() && stem.size() <= kStemWidth && numberFits && !stemInUse(stem)) return true;
  std::string rest = stem.substr(digits).substr(0, kStemWidth - 3);
  for (int32_t number = nextStemNumber(); number <= 999; ++number) {
    char head[16];
    std::snprintf(head, sizeof head, "%03d", static_cast<int>(number));
    std::string fresh = head + rest;
    if (!stemInUse(fresh)) {
      stem = fresh;
      return true;
    }
  }
  consolePrintf("Can't add board '%s': no file name left.\n", wanted.name.c_str());
  exitCode = 1;  // its messages are not stored
  return false;
}

bool NoteStore::selectBoard() {
  normaliseField(wanted.name, kBoardNameWidth);
  normaliseField(wanted.title, kBoardTitleWidth);
  maskControls(wanted.stem);
  makeStemSafe(wanted.stem);

  int32_t match = -1;
  if (catalogue_.isOpen()) {
    auto it = boardMap_.find(boardKey(wanted.name, wanted.title));
    if (it != boardMap_.end()) match = it->second;
  }
  if (match >= 0) {
    const BoardRecord& stored = boards_[static_cast<size_t>(match)];
    wanted.stem = stored.stem;  // the catalogue's stem wins
    boardBuf = stored;
    if (wanted.mark != stored.mark) {
      boardBuf = wanted;
      writeBoardRecord(match);
    }
  } else if (!newBoardStem()) {
    closeBoard();
    return false;
  }

  if (!openStem.empty() && openStem == wanted.stem) {
    if (boardReady()) return true;
    closeBoard();  // selected, but its files were closed: open them again
    return openBoardFiles();
  }
  closeBoard();
  if (match < 0) {
    boardBuf = wanted;
    writeBoardRecord(boardCount);
  }
  openStem = wanted.stem;
  return openBoardFiles();
}

// Built from openStem, so the path belongs to the selected board and changes as soon as openStem
// does.
std::string NoteStore::boardFilePath(std::string_view suffix) const {
  std::string path = settings().logDir;
  path += openStem;
  path += suffix;
  return path;
}

std::string NoteStore::markerPath() const { return boardFilePath(kMarkerSuffix); }

bool NoteStore::openBoardFiles() {
  forgetKeys();
  headerCache_.forget();
  textCache_.forget();
  textPending_.clear();
  indexPending_.discard();
  headerPending_.discard();
  wide_ = isMailbox();
  bool safe = stemNamesPlainFile(openStem);
  bool ok = true;
  if (safe) settleBoardSwap(openStem);  // a rebuild or delete cut short is finished or undone

  std::string path = boardFilePath("i.kel");
  if (safe && index_.open(path, OpenMode::ReadWriteCreate)) {
    indexLength_ = kels::indexRecordLength(wide_);
    indexCount_ = indexSorted_ = static_cast<int32_t>(index_.length() / indexLength_);
  } else {
    reportOpenFailure(path);
    ok = false;
  }
  path = boardFilePath("n.kel");
  if (safe && header_.open(path, OpenMode::ReadWriteCreate)) {
    headerLength_ = kels::headerRecordLength(wide_);
    headerCount_ = headerSorted_ = static_cast<int32_t>(header_.length() / headerLength_);
  } else {
    reportOpenFailure(path);
    ok = false;
  }
  path = boardFilePath("r.kel");
  if (safe && text_.open(path, OpenMode::ReadWriteCreate)) {
    textFileEnd_ = textWrittenBack_ = std::max<int64_t>(textFileLength(text_), 0);
  } else {
    reportOpenFailure(path);
    ok = false;
  }
  if (!ok) {
    closeBoard();
    return false;
  }
  outOfOrderMarked_ = false;
  renumberPending_ = false;
  writeFailed_ = false;
  failedPath_.clear();
  failedReason_.clear();
  if (fileExists(markerPath())) {
    // A command did not finish with this board: make it whole, then put it
    // in order.  A mend that cannot write leaves the mark for the next one.
    // Readers share the store, so two may open the board at once: the mend
    // is done holding the mark's own lock, and one that finds the mark gone
    // once it has the lock opens the files again (the other's mend may have
    // put new ones in their place).
    File guard;
    if (guard.open(markerPath(), OpenMode::Read)) guard.lock(LockKind::Exclusive);
    if (!fileExists(markerPath())) {
      closeBoard();
      return openBoardFiles();
    }
    if (mendUnfinished()) {
      recoverOrder();
    } else {
      outOfOrderMarked_ = true;
      indexSorted_ = headerSorted_ = 0;
    }
  }
  startIndexBytes_ = std::max<int64_t>(index_.length(), 0);
  startHeaderBytes_ = std::max<int64_t>(header_.length(), 0);
  startTextBytes_ = std::max<int64_t>(text_.length(), 0);
  return true;
}

namespace {

// The mark's bytes: the lengths of the index, header and text files when
// the unfinished command began, as decimal numbers on one line.  An empty
// or unreadable mark (left by an older build) gives none: all zero.
std::string markBytes(int64_t index, int64_t header, int64_t text) {
  return std::to_string(index) + ' ' + std::to_string(header) + ' ' + std::to_string(text) + '\n';
}

bool parseMark(std::string_view bytes, int64_t (&lengths)[3]) {
  size_t at = 0;
  for (int64_t& length : lengths) {
    while (at < bytes.size() && bytes[at] == ' ') ++at;
    size_t from = at;
    int64_t value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - from < 18) {
      value = value * 10 + (bytes[at++] - '0');
    }
    if (at == from) return false;
    length = value;
  }
  return true;
}

}  // namespace

bool NoteStore::writeMark() {
  File marker;
  std::string bytes = markBytes(startIndexBytes_, startHeaderBytes_, startTextBytes_);
  if (!marker.open(markerPath(), OpenMode::WriteTruncate) ||
      marker.write(bytes) != static_cast<int64_t>(bytes.size())) {
    failWrite(kMarkerSuffix);
    // Nothing was written to the board yet: a mark cut short would only
    // mislead the next opening.
    marker.close();
    removeFile(markerPath());
    return false;
  }
  return true;
}

bool NoteStore::wholeAfterFailure() {
  // What reached the files is what counts now: the gathered writes were dropped.
  indexCount_ = static_cast<int32_t>(std::max<int64_t>(index_.length(), 0) / indexLength_);
  headerCount_ = static_cast<int32_t>(std::max<int64_t>(header_.length(), 0) / headerLength_);
  indexSorted_ = std::min(indexSorted_, indexCount_);
  headerSorted_ = std::min(headerSorted_, headerCount_);
  return fileExists(markerPath()) && mendUnfinished();
}

bool NoteStore::failOutside(const std::string& path) {
  if (!writeFailed_) {
    failedReason_ = lastSystemError();
    failWrite({});
    failedPath_ = path;
  }
  return false;
}

void NoteStore::abandonGathered() { failWrite({}); }

bool NoteStore::failWrite(std::string_view suffix) {
  if (!writeFailed_) {
    writeFailed_ = true;
    failedPath_ = boardFilePath(suffix);
    failedReason_ = lastSystemError();
  }
  textPending_.clear();
  indexPending_.discard();
  headerPending_.discard();
  return false;
}

void NoteStore::forIndex(int32_t from, int32_t to, const std::function<void(int32_t, const IndexRecord&)>& each) {
  const int32_t perBlock = std::max<int32_t>(1, static_cast<int32_t>(kMendBlockBytes) / std::max(indexLength_, 1));
  for (int32_t at = from; at < to; at += perBlock) {
    std::vector<IndexRecord> block = indexRange(at, std::min(perBlock, to - at));
    for (size_t k = 0; k < block.size(); ++k) each(at + static_cast<int32_t>(k), block[k]);
  }
}

void NoteStore::forHeaders(int32_t from, int32_t to, const std::function<bool(int32_t, const HeaderRecord&)>& each) {
  const int32_t perBlock = std::max<int32_t>(1, static_cast<int32_t>(kMendBlockBytes) / std::max(headerLength_, 1));
  for (int32_t at = from; at < to; at += perBlock) {
    std::vector<HeaderRecord> block = headerRange(at, std::min(perBlock, to - at));
    for (size_t k = 0; k < block.size(); ++k) {
      if (!each(at + static_cast<int32_t>(k), block[k])) return;
    }
  }
}

bool NoteStore::isFirstPartOnly(int32_t count, int32_t firstNewIndex) {
  std::optional<HeaderRecord> last = headerAt(count - 1);
  if (!last || last->resNo != 0) return false;
  const bool twoParts = wide_ ? isMailbox()
                              : last->author == texts::officeAuthor.sjis && last->handle == texts::officeHandle.sjis;
  if (!twoParts) return false;
  bool answered = false;
  forHeaders(0, count, [&](int32_t, const HeaderRecord& h) {
    answered = h.noteNo == last->noteNo && h.resNo != 0;
    return !answered;
  });
  if (answered) return false;
  // Its index record must be the command's own, so that it goes too.
  bool older = false;
  forIndex(0, firstNewIndex, [&](int32_t, const IndexRecord& r) { older = older || r.noteNo == last->noteNo; });
  return !older;
}

namespace {

// The mark's second line while a basenote is being renumbered: "renumber
// <old> <new> <index position> <header count> <board name>".
constexpr std::string_view kRenumberWord = "renumber ";

}  // namespace

std::optional<NoteStore::Renumbering> NoteStore::parseRenumbering(std::string_view mark) {
  const size_t lineEnd = mark.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view line = mark.substr(lineEnd + 1);
  const size_t end = line.find('\n');
  // A line the kill left half written was never acted on.
  if (end == std::string_view::npos || !line.starts_with(kRenumberWord)) return std::nullopt;
  line = line.substr(kRenumberWord.size(), end - kRenumberWord.size());
  int64_t numbers[4] = {};
  size_t at = 0;
  for (int64_t& n : numbers) {
    size_t from = at;
    while (at < line.size() && at - from < 10 && line[at] >= '0' && line[at] <= '9') n = n * 10 + (line[at++] - '0');
    if (at == from || at >= line.size() || line[at] != ' ' || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
    ++at;
  }
  Renumbering r;
  r.oldNo = static_cast<int32_t>(numbers[0]);
  r.newNo = static_cast<int32_t>(numbers[1]);
  r.indexPosition = static_cast<int32_t>(numbers[2]);
  r.headerCount = static_cast<int32_t>(numbers[3]);
  r.boardName = std::string(line.substr(at));
  return r;
}

int64_t NoteStore::markFirstLineLength() const {
  File marker;
  char bytes[64] = {};
  if (!marker.open(markerPath(), OpenMode::Read)) return -1;
  int64_t got = marker.read(bytes, sizeof bytes);
  const void* lf = got > 0 ? std::memchr(bytes, '\n', static_cast<size_t>(got)) : nullptr;
  return lf == nullptr ? -1 : static_cast<const char*>(lf) - bytes + 1;
}

bool NoteStore::beginRenumbering(int32_t oldNo, int32_t newNo, int32_t indexPosition) {
  if (!index_.isOpen() || writeFailed_ || !importMode_) return false;
  if (!noteOutOfOrder()) return false;
  const std::string line = std::string(kRenumberWord) + std::to_string(oldNo) + ' ' + std::to_string(newNo) + ' ' +
                           std::to_string(indexPosition) + ' ' + std::to_string(headerCount_) + ' ' + wanted.name + '\n';
  const int64_t at = markFirstLineLength();
  File marker;
  if (at < 0 || !marker.open(markerPath(), OpenMode::ReadWrite) ||
      marker.writeAt(at, line.data(), static_cast<int64_t>(line.size())) != static_cast<int64_t>(line.size())) {
    return failWrite(kMarkerSuffix);
  }
  return true;
}

bool NoteStore::endRenumbering() { return !writeFailed_ && endRenumberingLine(); }

namespace {
NoteStore::ReadMarkMover readMarkMover = nullptr;
}  // namespace

void NoteStore::setReadMarkMover(ReadMarkMover mover) { readMarkMover = mover; }

// The thread's records are given the new number where they still hold the
// old one (the index record at its place, every header before the count),
// then every user's read mark follows; the mark's line goes once all is
// done.  Done again, it changes nothing more.
bool NoteStore::redoRenumbering(const Renumbering& r) {
  char record[kWideHeaderRecordLength];
  if (r.indexPosition >= 0 && r.indexPosition < indexCount_) {
    std::optional<IndexRecord> at = indexAt(r.indexPosition);
    if (at && at->noteNo == r.oldNo) {
      at->noteNo = r.newNo;
      if (formatIndexRecordInto(record, *at, wide_) &&
          index_.writeAt(int64_t{r.indexPosition} * indexLength_, record, indexLength_) != indexLength_) {
        return failWrite("i.kel");
      }
    }
  }
  const int32_t count = std::min(r.headerCount, headerCount_);
  constexpr int32_t kBlock = 1024;
  for (int32_t from = 0; from < count; from += kBlock) {
    std::vector<HeaderRecord> block = headerRange(from, std::min(kBlock, count - from));
    for (size_t k = 0; k < block.size(); ++k) {
      if (block[k].noteNo != r.oldNo) continue;
      block[k].noteNo = r.newNo;
      const int64_t offset = (int64_t{from} + static_cast<int64_t>(k)) * headerLength_;
      if (formatHeaderRecordInto(record, block[k], wide_) && header_.writeAt(offset, record, headerLength_) != headerLength_) {
        return failWrite("n.kel");
      }
    }
  }
  forgetKeys();
  headerCache_.forget();
  // Read marks are moved only by a command that holds the store alone; any
  // other keeps the line, and the mark, for the next one.
  if (readMarkMover == nullptr) {
    renumberPending_ = true;
    return true;
  }
  std::string failedFile;
  if (!readMarkMover(r.boardName, r.oldNo, r.newNo, failedFile)) return failOutside(failedFile);
  renumberPending_ = false;
  return endRenumberingLine();
}

bool NoteStore::endRenumberingLine() {
  const int64_t at = markFirstLineLength();
  File marker;
  if (at < 0 || !marker.open(markerPath(), OpenMode::ReadWrite) || !marker.truncate(at)) return failWrite(kMarkerSuffix);
  return true;
}

// What the unfinished command appended past the board's last complete
// message is cut away: partial records; headers (from the first appended
// one on) whose text is not all in the text file, or basenote headers that
// no index record counts; text no header points at; appended index records
// whose basenote has no header.  Each note's response count is raised to
// its highest response header.  The files are then whole, though maybe out
// of order.  Every step can be done again, so a mend cut short is finished
// by the next.
bool NoteStore::mendUnfinished() {
  int64_t start[3] = {0, 0, 0};
  std::string markText;
  {
    File marker;
    char bytes[512] = {};
    int64_t got = marker.open(markerPath(), OpenMode::Read) ? marker.read(bytes, sizeof bytes - 1) : -1;
    if (got > 0) markText.assign(bytes, static_cast<size_t>(got));
    if (got <= 0 || !parseMark(markText, start)) start[0] = start[1] = start[2] = 0;
  }
  forgetKeys();
  headerCache_.forget();
  textCache_.forget();
  const int64_t textLength = std::max<int64_t>(text_.length(), 0);
  // Partial records.
  if (index_.length() != int64_t{indexCount_} * indexLength_ && !index_.truncate(int64_t{indexCount_} * indexLength_)) {
    return failWrite("i.kel");
  }
  if (header_.length() != int64_t{headerCount_} * headerLength_ &&
      !header_.truncate(int64_t{headerCount_} * headerLength_)) {
    return failWrite("n.kel");
  }
  // A renumbering the mark names is done whole first: until it is, the
  // thread's records hold both numbers.
  if (std::optional<Renumbering> r = parseRenumbering(markText); r && !redoRenumbering(*r)) return false;
  const int32_t firstNewIndex = static_cast<int32_t>(std::min<int64_t>(start[0] / indexLength_, indexCount_));
  const int32_t firstNewHeader = static_cast<int32_t>(std::min<int64_t>(start[1] / headerLength_, headerCount_));

  // The records are read a block at a time, never the whole board: what is
  // kept of them is one bit or one count per note number.
  NoteSet indexed;
  forIndex(0, indexCount_, [&](int32_t, const IndexRecord& r) { indexed.insert(r.noteNo); });
  int32_t keep = headerCount_;
  forHeaders(firstNewHeader, headerCount_, [&](int32_t p, const HeaderRecord& h) {
    bool textWhole = h.textSize == 0 || (h.textOffset >= 0 && h.textSize > 0 && h.textOffset + h.textSize <= textLength);
    if (!textWhole || (h.resNo == 0 && !indexed.contains(h.noteNo))) {
      keep = p;
      return false;
    }
    return true;
  });
  // A thread written in two parts, its basenote and then its first response
  // (an office item: its title, then its body; a mailbox thread: the
  // greeting, then the mail), is undone when the command wrote only the
  // basenote: the next import writes it whole.
  if (keep > firstNewHeader && isFirstPartOnly(keep, firstNewIndex)) --keep;
  if (keep < headerCount_) {
    headerCount_ = keep;
    if (!header_.truncate(int64_t{headerCount_} * headerLength_)) return failWrite("n.kel");
  }
  int64_t textKeep = std::min(start[2], textLength);
  NoteCounts highest;  // note number -> highest response header
  NoteSet based;       // notes with their basenote's header
  forHeaders(0, headerCount_, [&](int32_t, const HeaderRecord& h) {
    if (h.textSize > 0) textKeep = std::max(textKeep, std::min(textLength, h.textOffset + h.textSize));
    highest.raise(h.noteNo, h.resNo);
    if (h.resNo == 0) based.insert(h.noteNo);
    return true;
  });
  if (textKeep < textLength && !text_.truncate(textKeep)) return failWrite("r.kel");
  textFileEnd_ = textWrittenBack_ = std::max<int64_t>(textFileLength(text_), 0);

  bool dropped = false, onlyLast = true;
  int32_t firstDropped = indexCount_;
  forIndex(firstNewIndex, indexCount_, [&](int32_t p, const IndexRecord& r) {
    if (!based.contains(r.noteNo)) {
      if (!dropped) firstDropped = p;
      dropped = true;
    } else if (dropped) {
      onlyLast = false;
    }
  });
  if (dropped && onlyLast) {
    // Only the last records go (what a cut-short command appended): they
    // are cut off, which needs no room on a full disk.
    if (!index_.truncate(int64_t{firstDropped} * indexLength_)) return failWrite("i.kel");
    indexCount_ = firstDropped;
    dropped = false;
  }
  // Each record kept, its count raised to its highest response header.
  auto mended = [&](IndexRecord& r) {
    const int32_t top = highest.get(r.noteNo);
    if (top <= r.resCount) return false;
    r.resCount = top;
    return true;
  };
  char record[kWideIndexRecordLength];
  if (dropped) {
    // Written whole under the scratch name and renamed over the index: a
    // kill leaves the old index (the scratch goes at the next opening).
    const std::string scratch = boardScratchPath(openStem, 'i');
    File out;
    bool ok = out.open(scratch, OpenMode::WriteTruncate);
    int32_t count = 0;
    std::string bytes;
    auto writeOut = [&] {
      ok = ok && out.write(bytes) == static_cast<int64_t>(bytes.size());
      bytes.clear();
    };
    forIndex(0, indexCount_, [&](int32_t p, const IndexRecord& at) {
      if (!ok) return;
      IndexRecord r = at;
      if (p >= firstNewIndex && !based.contains(r.noteNo)) return;
      mended(r);
      if (!formatIndexRecordInto(record, r, wide_)) {
        ok = false;
        return;
      }
      bytes.append(record, static_cast<size_t>(indexLength_));
      ++count;
      if (bytes.size() >= kMendBlockBytes) writeOut();
    });
    writeOut();
    if (!ok) {
      out.close();
      removeFile(scratch);
      return failWrite("i.tmp");
    }
    out.close();
    index_.close();
    if (!renameFile(scratch, boardFilePath("i.kel"))) {
      removeFile(scratch);
      index_.open(boardFilePath("i.kel"), OpenMode::ReadWriteCreate);
      return failWrite("i.kel");
    }
    if (!index_.open(boardFilePath("i.kel"), OpenMode::ReadWriteCreate)) return failWrite("i.kel");
    indexCount_ = count;
  } else {
    bool ok = true;
    forIndex(0, indexCount_, [&](int32_t p, const IndexRecord& at) {
      IndexRecord r = at;
      if (!ok || !mended(r) || !formatIndexRecordInto(record, r, wide_)) return;
      ok = index_.writeAt(int64_t{p} * indexLength_, record, indexLength_) == indexLength_;
    });
    if (!ok) return failWrite("i.kel");
  }
  indexSorted_ = std::min(indexSorted_, indexCount_);
  headerSorted_ = std::min(headerSorted_, headerCount_);
  // Scratch and spare files a rewrite of this board left.
  for (const std::string& path : {settings().logDir + "kelstmps" + openStem + ".tmp",
                                  settings().logDir + "kelstmpo" + openStem + ".tmp", sparePath('i'), sparePath('n')}) {
    if (fileExists(path)) removeFile(path);
  }
  forgetKeys();
  headerCache_.forget();
  textCache_.forget();
  return true;
}

// An import was cut short on this board: its record files may hold
// appended records out of order.  Put them in order before anyone bisects.
bool NoteStore::recoverOrder() {
  int32_t indexPrefix = static_cast<int32_t>(sortedPrefixLength(index_, indexCount_, indexLength_));
  int32_t headerPrefix = static_cast<int32_t>(sortedPrefixLength(header_, headerCount_, headerLength_));
  int32_t kept = 0;
  bool ok = putInOrder(index_, "i.kel", indexCount_, indexLength_, indexPrefix, kept) &&
            putInOrder(header_, "n.kel", headerCount_, headerLength_, headerPrefix, kept);
  indexKept_ = headerKept_ = 0;  // what the last close kept may have moved now
  forgetKeys();
  headerCache_.forget();  // the file was replaced
  if (!ok) {
    // Still out of order: bisect nothing rather than the wrong prefix.
    outOfOrderMarked_ = true;
    indexSorted_ = headerSorted_ = 0;
    return false;
  }
  if (!renumberPending_) removeFile(markerPath());
  return true;
}

// Sorts the records after the first sorted ones into place. kept receives how many leading records
// are known to be where they were: all of them if nothing needed doing, otherwise at most sorted.
// False means the file is not in order or no longer open.
bool NoteStore::putInOrder(File& file, std::string_view suffix, int32_t count, int length, int32_t sorted,
                           int32_t& kept) {
  kept = count;
  if (sorted >= count) return true;
  int64_t unchanged = 0;
  RewriteOptions options;
  options.unchanged = &unchanged;
  options.budget = sortBudget_;
  options.scratchDir = settings().logDir;
  if (tagScratch_) {
    options.scratchTag = openStem;
    RewriteSpare& spare = suffix == "i.kel" ? indexSpare_ : headerSpare_;
    std::string path = sparePath(suffix.front());
    // A spare remembered for another board has another path. It is replaced by one of which
    // nothing is known to match, hence the 0.
    if (spare.path != path) spare = {std::move(path), 0};
    options.spare = &spare;
  }
  RewriteWay way = rewriteInOrder(file, boardFilePath(suffix), count, length, sorted, options);
  kept = static_cast<int32_t>(std::min<int64_t>(unchanged, sorted));
  return way != RewriteWay::Failed && file.isOpen();
}

std::string NoteStore::sparePath(char kind) const { return settings().logDir + "kelspare" + openStem + kind + ".tmp"; }

// Needs openStem to build the names, so it has to be called while the board in question is still
// the selected one.
void NoteStore::removeSpares() {
  indexSpare_ = headerSpare_ = {};
  if (!tagScratch_ || openStem.empty()) return;
  // Also one that a killed import left behind.
  for (char kind : {'i', 'n'}) {
    std::string path = sparePath(kind);
    if (fileExists(path)) removeFileLater(path);
  }
}

// The mark goes down before the first byte a command writes to the board's
// files, and stays until every write is complete and the files are in order.
bool NoteStore::noteOutOfOrder() {
  if (writeFailed_) return false;
  if (outOfOrderMarked_ || !importMode_) return true;
  outOfOrderMarked_ = writeMark();
  return outOfOrderMarked_;
}

void NoteStore::closeBoard() {
  // After a failed write nothing more is written: the mark stays and the
  // next opening mends the board.
  flushWrites();
  // After a failed write the board is cut back to its last complete message
  // at once, with truncations and writes in place only (a full disk has
  // room for them), as the next opening would; the mark stays, so that the
  // next opening puts it in order.
  if (importMode_ && writeFailed_ && boardReady()) wholeAfterFailure();
  bool inOrder = !writeFailed_;
  indexKept_ = headerKept_ = 0;
  if (index_.isOpen()) {
    indexKept_ = indexCount_;
    if (indexSorted_ != indexCount_) {
      inOrder = inOrder && importMode_ && putInOrder(index_, "i.kel", indexCount_, indexLength_, indexSorted_, indexKept_);
      if (importMode_ && !inOrder) failWrite("i.kel");
      if (importMode_) indexSorted_ = indexCount_;
    }
    index_.close();
  }
  if (header_.isOpen()) {
    headerKept_ = headerCount_;
    if (headerSorted_ != headerCount_) {
      inOrder = inOrder && importMode_ && putInOrder(header_, "n.kel", headerCount_, headerLength_, headerSorted_, headerKept_);
      if (importMode_ && !inOrder) failWrite("n.kel");
      if (importMode_) headerSorted_ = headerCount_;
    }
    header_.close();
  }
  startTextWriteback(true);
  text_.close();
  headerCache_.forget();
  textCache_.forget();
  // A failed rewrite keeps the mark, so the next open tries again.
  if (outOfOrderMarked_ && inOrder && !renumberPending_) removeFile(markerPath());
  outOfOrderMarked_ = false;
  renumberPending_ = false;
  indexLength_ = headerLength_ = 0;
  indexCount_ = indexSorted_ = headerCount_ = headerSorted_ = 0;
  textFileEnd_ = textWrittenBack_ = 0;
  forgetKeys();
}

bool NoteStore::boardReady() const { return index_.isOpen() && header_.isOpen() && text_.isOpen(); }

bool NoteStore::isMailbox() const { return isMailboxName(wanted.name); }

bool NoteStore::openBoardAt(int32_t position) {
  if (position < 0 || position >= boardCount) return false;
  boardPos = position;
  if (static_cast<size_t>(position) < boardState.size()) boardState[static_cast<size_t>(position)] = kBoardUnexamined;
  readBoardRecord(position);
  wanted = boardBuf;
  return selectBoard();
}

bool NoteStore::openFirstBoard() { return openBoardAt(0); }

bool NoteStore::openNextBoard() { return openBoardAt(boardPos + 1); }

// --- records ---

int64_t NoteStore::loadIndex(int32_t position, IndexRecord& out) const {
  char bytes[kWideIndexRecordLength] = {};
  int64_t got = readIndexBytes(int64_t{position} * indexLength_, bytes, indexLength_);
  parseIndexRecordInto(std::string_view(bytes, static_cast<size_t>(std::clamp<int64_t>(got, 0, indexLength_))), wide_,
                       out);
  return got;
}

int64_t NoteStore::loadHeader(int32_t position, HeaderRecord& out) const {
  char bytes[kWideHeaderRecordLength] = {};
  int64_t got = readHeaderBytes(int64_t{position} * headerLength_, bytes, headerLength_);
  parseHeaderRecordInto(std::string_view(bytes, static_cast<size_t>(std::clamp<int64_t>(got, 0, headerLength_))), wide_,
                        out);
  return got;
}

void NoteStore::readIndexRecord(int32_t position) {
  if (!index_.isOpen()) return;
  loadIndex(position, currentIndex);
}

void NoteStore::readHeaderRecord(int32_t position) {
  if (!header_.isOpen()) return;
  loadHeader(position, currentHeader);
}

std::optional<IndexRecord> NoteStore::indexAt(int32_t position) {
  if (!index_.isOpen() || position < 0 || position >= indexCount_) return std::nullopt;
  IndexRecord r;
  loadIndex(position, r);
  return r;
}

std::optional<HeaderRecord> NoteStore::headerAt(int32_t position) {
  if (!header_.isOpen() || position < 0 || position >= headerCount_) return std::nullopt;
  HeaderRecord r;
  loadHeader(position, r);
  return r;
}

namespace {

// Records [from, from + count) of a record file through read (offset,
// buffer, bytes), a block of them at a time, each parsed by parse.
template <typename Record, typename Read, typename Parse>
std::vector<Record> recordRange(int32_t from, int32_t count, int32_t total, int length, Read read, Parse parse) {
  std::vector<Record> out;
  if (from < 0 || count <= 0 || from >= total || length <= 0) return out;
  count = std::min(count, total - from);
  out.reserve(static_cast<size_t>(count));
  const int32_t perBlock = std::max(1, (1 << 16) / length);
  std::string block;
  for (int32_t at = from; at < from + count; at += perBlock) {
    const int32_t n = std::min(perBlock, from + count - at);
    block.assign(static_cast<size_t>(n) * static_cast<size_t>(length), '\0');
    const int64_t got = std::max<int64_t>(read(int64_t{at} * length, block.data(), static_cast<int64_t>(block.size())), 0);
    for (int32_t k = 0; k < n; ++k) {
      const int64_t start = int64_t{k} * length;
      const int64_t have = std::clamp<int64_t>(got - start, 0, length);
      out.push_back(parse(std::string_view(block).substr(static_cast<size_t>(start), static_cast<size_t>(have))));
    }
  }
  return out;
}

}  // namespace

std::vector<IndexRecord> NoteStore::indexRange(int32_t from, int32_t count) {
  if (!index_.isOpen()) return {};
  return recordRange<IndexRecord>(
      from, count, indexCount_, indexLength_,
      [this](int64_t offset, char* buf, int64_t n) { return readIndexBytes(offset, buf, n); },
      [this](std::string_view bytes) { return parseIndexRecord(bytes, wide_); });
}

std::vector<HeaderRecord> NoteStore::headerRange(int32_t from, int32_t count) {
  if (!header_.isOpen()) return {};
  return recordRange<HeaderRecord>(
      from, count, headerCount_, headerLength_,
      [this](int64_t offset, char* buf, int64_t n) { return readHeaderBytes(offset, buf, n); },
      [this](std::string_view bytes) { return parseHeaderRecord(bytes, wide_); });
}

bool NoteStore::writeIndexRecord(int32_t position) { return putIndexRecord(position, currentIndex); }

bool NoteStore::writeHeaderRecord(int32_t position) { return putHeaderRecord(position, currentHeader); }

bool NoteStore::putIndexRecord(int32_t position, const IndexRecord& r) {
  if (!index_.isOpen() || position < 0) return false;
  char record[kWideIndexRecordLength];
  if (!formatIndexRecordInto(record, r, wide_)) return false;  // a number too wide: never a longer record
  if (writeFailed_) return false;
  // A prefix record that changes its number (archiving) puts the file out
  // of order before the caller shortens the prefix: mark it now.
  if (position < indexSorted_ && importMode_ && !outOfOrderMarked_ && indexKey(position).noteNo != r.noteNo) {
    noteOutOfOrder();
  }
  // An appended record marks the board before it is written (text appended
  // marked it already); a record changed in place, keeping the order, is
  // one write that a kill cannot leave half.
  if (position >= indexSorted_ && !noteOutOfOrder()) return false;
  bool ok = gatherIndex(position, record);
  if (!indexKeys_.empty()) {
    KeySlot& key = indexKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
    if (key.position == position) key.noteNo = r.noteNo;
  }
  if (ok && position >= indexCount_) indexCount_ = position + 1;
  return ok;
}

bool NoteStore::putHeaderRecord(int32_t position, const HeaderRecord& r) {
  if (!header_.isOpen() || position < 0) return false;
  char record[kWideHeaderRecordLength];
  if (!formatHeaderRecordInto(record, r, wide_)) return false;  // a number too wide: never a longer record
  if (writeFailed_) return false;
  if (position < headerSorted_ && importMode_ && !outOfOrderMarked_) {
    const KeySlot& old = headerKey(position);
    if (old.noteNo != r.noteNo || old.resNo != r.resNo) noteOutOfOrder();
  }
  if (position >= headerSorted_ && !noteOutOfOrder()) return false;
  bool ok = gatherHeader(position, record);
  if (!headerKeys_.empty()) {
    KeySlot& key = headerKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
    if (key.position == position) {
      key.noteNo = r.noteNo;
      key.resNo = r.resNo;
    }
  }
  if (ok && position >= headerCount_) headerCount_ = position + 1;
  return ok;
}

std::optional<int32_t> NoteStore::notePosition(int32_t noteNo) {
  if (!index_.isOpen()) return std::nullopt;
  int32_t lo = 0, hi = indexSorted_ - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t n = indexKey(mid).noteNo;
    if (n == noteNo) return mid;
    if (n > noteNo) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return std::nullopt;
}

std::optional<int32_t> NoteStore::messagePosition(int32_t noteNo, int32_t resNo) {
  if (!header_.isOpen()) return std::nullopt;
  int32_t lo = 0, hi = headerSorted_ - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const KeySlot& k = headerKey(mid);
    if (k.noteNo == noteNo && k.resNo == resNo) return mid;
    bool greater = k.noteNo != noteNo ? k.noteNo > noteNo : k.resNo > resNo;
    if (greater) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return std::nullopt;
}

int32_t NoteStore::headerLowerBound(int32_t noteNo, int32_t resNo) {
  int32_t lo = 0, hi = headerSorted_;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const KeySlot& k = headerKey(mid);
    bool below = k.noteNo != noteNo ? k.noteNo < noteNo : k.resNo < resNo;
    if (below) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::optional<int32_t> NoteStore::firstHeaderPosition(int32_t noteNo) {
  if (!header_.isOpen()) return std::nullopt;
  int32_t p = headerLowerBound(noteNo, std::numeric_limits<int32_t>::min());
  if (p >= headerSorted_ || headerKey(p).noteNo != noteNo) return std::nullopt;
  return p;
}

std::optional<int32_t> NoteStore::lastHeaderPosition(int32_t noteNo) {
  if (!header_.isOpen()) return std::nullopt;
  int32_t after = noteNo == std::numeric_limits<int32_t>::max() ? headerSorted_ : headerLowerBound(noteNo + 1, std::numeric_limits<int32_t>::min());
  if (after <= 0 || headerKey(after - 1).noteNo != noteNo) return std::nullopt;
  return after - 1;
}

bool NoteStore::findNote(int32_t noteNo) {
  std::optional<int32_t> p = notePosition(noteNo);
  if (!p) return false;  // the current index and notePos are as they were
  readIndexRecord(*p);
  notePos = *p;
  return true;
}

bool NoteStore::findMessage(int32_t noteNo, int32_t resNo) {
  if (!index_.isOpen()) return false;
  std::optional<int32_t> p = messagePosition(noteNo, resNo);
  if (!p) return false;  // the current header, msgPos and basePos are as they were
  // The basenote's own header is the last one with resNo 0 before the
  // message among the note's headers (they lie together in sorted order);
  // without one, the note's first header stands for it.
  int32_t base = *p;
  if (headerKey(base).resNo != 0) {
    int32_t first = headerLowerBound(noteNo, std::numeric_limits<int32_t>::min());
    int32_t afterBasenotes = headerLowerBound(noteNo, 1);
    base = afterBasenotes > first && headerKey(afterBasenotes - 1).noteNo == noteNo &&
                   headerKey(afterBasenotes - 1).resNo == 0 && afterBasenotes - 1 < *p
               ? afterBasenotes - 1
               : first;
  }
  basePos = base;
  msgPos = *p;
  readHeaderRecord(*p);
  return true;
}

bool NoteStore::changeIndexRecords(const std::vector<int32_t>& positions,
                                   const std::function<void(int32_t, IndexRecord&)>& change) {
  if (!index_.isOpen()) return false;
  if (writeFailed_) return false;
  // Every record in the file, read and written in place below; the text and
  // headers the counts speak of reach their files first.
  bool ok = flushText() && flushHeaders() && flushIndex();
  if (!ok) return false;
  constexpr int32_t kBlockRecords = 1024;
  const size_t length = static_cast<size_t>(indexLength_);
  std::string block;
  size_t i = 0;
  while (i < positions.size()) {
    const int32_t first = positions[i];
    size_t j = i;
    while (j < positions.size() && positions[j] >= first && positions[j] - first < kBlockRecords &&
           positions[j] < indexCount_) {
      ++j;
    }
    if (j == i || first < 0) {  // outside the file: as writeIndexRecord would, one at a time
      readIndexRecord(first);
      change(first, currentIndex);
      notePos = first;
      ok = writeIndexRecord(first) && ok;
      i = std::max(j, i + 1);
      continue;
    }
    const int32_t last = positions[j - 1];
    block.assign(static_cast<size_t>(last - first + 1) * length, '\0');
    const int64_t offset = int64_t{first} * indexLength_;
    if (index_.readAt(offset, block.data(), static_cast<int64_t>(block.size())) != static_cast<int64_t>(block.size())) {
      for (size_t k = i; k < j; ++k) {
        readIndexRecord(positions[k]);
        change(positions[k], currentIndex);
        notePos = positions[k];
        ok = writeIndexRecord(positions[k]) && ok;
      }
      i = j;
      continue;
    }
    for (size_t k = i; k < j; ++k) {
      const int32_t p = positions[k];
      char* at = block.data() + static_cast<size_t>(p - first) * length;
      parseIndexRecordInto(std::string_view(at, length), wide_, currentIndex);
      change(p, currentIndex);
      notePos = p;
      char record[kWideIndexRecordLength];
      if (!formatIndexRecordInto(record, currentIndex, wide_)) continue;  // a number too wide: the record stays as it was
      if (p >= indexSorted_) noteOutOfOrder();
      std::memcpy(at, record, length);
    }
    indexSpare_.same = std::min<int64_t>(indexSpare_.same, first);
    if (index_.writeAt(offset, block.data(), static_cast<int64_t>(block.size())) != static_cast<int64_t>(block.size())) {
      return failWrite("i.kel");
    }
    i = j;
  }
  return ok;
}


// Has to run whenever positions may come to mean other records, as after a rewrite or a change of
// board. Swapping with an empty vector gives the memory back, which clear() would not.
void NoteStore::forgetKeys() {
  // Made on the first bisection: an import keeps many boards open and
  // seldom bisects them.
  std::vector<KeySlot>().swap(indexKeys_);
  std::vector<KeySlot>().swap(headerKeys_);
}

// A key is read from the record's first bytes, up to the byte after its
// last number; when its digits run on past their field, from the whole
// record, as the parse reads it.
const NoteStore::KeySlot& NoteStore::indexKey(int32_t position) {
  if (indexKeys_.empty()) indexKeys_.assign(kKeySlots, KeySlot{});
  KeySlot& slot = indexKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
  if (slot.position == position) return slot;
  const IndexLayout& l = indexLayout(wide_);
  char lead[kIndexLayout.noteNo.end() + 1] = {};
  int64_t got = readIndexBytes(int64_t{position} * indexLength_, lead, sizeof lead);
  std::string_view bytes(lead, static_cast<size_t>(std::clamp<int64_t>(got, 0, sizeof lead)));
  std::string record;
  if (!numberEndsInField(bytes, l.noteNo)) {
    record.assign(static_cast<size_t>(indexLength_), '\0');
    got = readIndexBytes(int64_t{position} * indexLength_, record.data(), indexLength_);
    record.resize(static_cast<size_t>(std::clamp<int64_t>(got, 0, indexLength_)));
    bytes = record;
  }
  slot.position = position;
  slot.noteNo = fieldNumber32(bytes, l.noteNo);
  return slot;
}

const NoteStore::KeySlot& NoteStore::headerKey(int32_t position) {
  if (headerKeys_.empty()) headerKeys_.assign(kKeySlots, KeySlot{});
  KeySlot& slot = headerKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
  if (slot.position == position) return slot;
  const HeaderLayout& l = headerLayout(wide_);
  char lead[kHeaderLayout.resNo.end() + 1] = {};
  int64_t got = readHeaderBytes(int64_t{position} * headerLength_, lead, sizeof lead);
  std::string_view bytes(lead, static_cast<size_t>(std::clamp<int64_t>(got, 0, sizeof lead)));
  std::string record;
  if (!numberEndsInField(bytes, l.noteNo) || !numberEndsInField(bytes, l.resNo)) {
    record.assign(static_cast<size_t>(headerLength_), '\0');
    got = readHeaderBytes(int64_t{position} * headerLength_, record.data(), headerLength_);
    record.resize(static_cast<size_t>(std::clamp<int64_t>(got, 0, headerLength_)));
    bytes = record;
  }
  slot.position = position;
  slot.noteNo = fieldNumber32(bytes, l.noteNo);
  slot.resNo = fieldNumber32(bytes, l.resNo);
  return slot;
}

void NoteStore::setIndexSortedCount(int32_t count) {
  if (!index_.isOpen() || count < 0 || count >= indexSorted_) return;
  noteOutOfOrder();
  indexSorted_ = count;
}

void NoteStore::setHeaderSortedCount(int32_t count) {
  if (!header_.isOpen() || count < 0 || count >= headerSorted_) return;
  noteOutOfOrder();
  headerSorted_ = count;
}

// Records appended during an import are gathered; any other write reaches
// the file at once.  The files are written in the order text, headers,
// index: a header reaches its file only after the text it points at, an
// index record only after the headers it counts, so that a file is never
// ahead of what it points at.
bool NoteStore::gatherIndex(int32_t position, const char* record) {
  indexSpare_.same = std::min<int64_t>(indexSpare_.same, position);  // the spare no longer holds it
  const int64_t offset = int64_t{position} * indexLength_;
  const bool atEnd = importMode_ && position >= indexCount_;
  if (indexPending_.touchesFile(offset, atEnd) && !(flushText() && flushHeaders())) return false;
  if (indexPending_.write(index_, offset, record, indexLength_, atEnd) != indexLength_) return failWrite("i.kel");
  if (indexPending_.full()) return flushText() && flushHeaders() && flushIndex();
  return true;
}

bool NoteStore::gatherHeader(int32_t position, const char* record) {
  if (faultInjected(FaultPoint::RecordMemory)) throw std::bad_alloc();
  headerSpare_.same = std::min<int64_t>(headerSpare_.same, position);
  headerCache_.forget();  // the write may reach the file
  const int64_t offset = int64_t{position} * headerLength_;
  const bool atEnd = importMode_ && position >= headerCount_;
  // A header changed in place (a response replaced, a thread renumbered)
  // reaches the file after everything gathered before it: the files then
  // hold the board's messages as far as some message in the order they
  // came, and a mend that cuts back to a complete message leaves no text
  // between that a header no longer points at.
  if (!headerPending_.gathers(offset, atEnd)) {
    if (!(flushText() && flushHeaders() && flushIndex())) return false;
  } else if (headerPending_.touchesFile(offset, atEnd) && !flushText()) {
    return false;
  }
  if (headerPending_.write(header_, offset, record, headerLength_, atEnd) != headerLength_) return failWrite("n.kel");
  if (headerPending_.full()) return flushText() && flushHeaders();
  return true;
}

bool NoteStore::flushIndex() {
  if (writeFailed_) return false;
  return indexPending_.flush(index_) || failWrite("i.kel");
}

bool NoteStore::flushHeaders() {
  if (writeFailed_) return false;
  headerCache_.forget();
  return headerPending_.flush(header_) || failWrite("n.kel");
}

bool NoteStore::flushWrites() {
  headerCache_.forget();
  if (writeFailed_) {
    failWrite({});
    return false;
  }
  return flushText() && flushHeaders() && flushIndex();
}

size_t NoteStore::gatheredMemory() const {
  // A short string lives inside the object itself, so a capacity no larger than an empty string's
  // isn't counted as memory held.
  size_t text = textPending_.capacity() > std::string().capacity() ? textPending_.capacity() : 0;
  return text + indexPending_.capacity() + headerPending_.capacity() + headerCache_.memory() + textCache_.memory();
}

// Writes everything out before giving up the buffers and read caches. The files stay open, so the
// board remains usable.
bool NoteStore::releaseGathered() {
  bool ok = flushWrites();
  if (textPending_.empty()) std::string().swap(textPending_);
  indexPending_.release();
  headerPending_.release();
  headerCache_.release();
  textCache_.release();
  return ok;
}

// --- text file ---

int64_t NoteStore::textEnd() const {
  // Otherwise the offset the next appended byte will have: 1000 bytes in the file and 50 pending
  // give 1050. Pending text is included, so an offset taken now stays right after the flush.
  if (!text_.isOpen()) return -1;
  return textFileEnd_ + static_cast<int64_t>(textPending_.size());
}

bool NoteStore::flushText() {
  if (writeFailed_) return false;
  if (textPending_.empty()) return true;
  if (!text_.isOpen()) {
    textPending_.clear();
    return false;
  }
  int64_t size = static_cast<int64_t>(textPending_.size());
  textCache_.forget();
  int64_t wrote = text_.writeAt(textFileEnd_, textPending_.data(), size);
  textPending_.clear();
  if (wrote > 0) textFileEnd_ += wrote;
  startTextWriteback(false);
  return wrote == size || failWrite("r.kel");
}

void NoteStore::startTextWriteback(bool all) {
  if (!importMode_ || !text_.isOpen()) return;
  const int64_t count = textFileEnd_ - textWrittenBack_;
  if (count <= 0 || (!all && count < kTextWritebackBytes)) return;
  text_.startWriteback(textWrittenBack_, count);
  textWrittenBack_ = textFileEnd_;
}

bool NoteStore::appendText(std::string_view bytes) {
  if (!text_.isOpen() || writeFailed_ || (importMode_ && !noteOutOfOrder())) return false;
  // Written out before the pending bytes would pass the flush size, and
  // grown by doubling up to that size only: the memory held is what the
  // board has gathered, never twice the flush size.
  bool ok = true;
  if (!textPending_.empty() && textPending_.size() + bytes.size() > kTextFlushBytes) ok = flushText();
  reserveGrowing(textPending_, bytes.size(), kTextFlushBytes);
  textPending_ += bytes;
  return ok;
}

// Returns up to count bytes from offset, fewer at the end of the text and none for a closed file
// or a bad range.
std::string NoteStore::readText(int64_t offset, int64_t count) {
  if (!text_.isOpen() || offset < 0 || count <= 0) return {};
  if (!textPending_.empty()) {
    // The bytes before textFileEnd_ from the file, the rest from the
    // appended ones, which stay gathered: the same bytes the file holds
    // once they are written.
    const int64_t pendingEnd = textEnd();
    // count is limited before it is added, so a huge value meaning "to the end" can't overflow the
    // sum.
    const int64_t end = std::min(pendingEnd, offset + std::min(count, pendingEnd));
    std::string bytes;
    if (offset >= end) return bytes;
    bytes.resize(static_cast<size_t>(end - offset));
    // With 1000 bytes in the file and 50 pending, reading 30 from 990 ends at 1020: 10 bytes come
    // from the file and 20 from the pending text. An offset beyond 1000 takes nothing from the
    // file.
    const int64_t fromFile = std::max<int64_t>(0, std::min(end, textFileEnd_) - offset);
    if (fromFile == 0 || textCache_.read(text_, offset, bytes.data(), fromFile) == fromFile) {
      const int64_t at = std::max(offset, textFileEnd_);
      if (end > at) {
        textPending_.copy(bytes.data() + fromFile, static_cast<size_t>(end - at), static_cast<size_t>(at - textFileEnd_));
      }
      return bytes;
    }
  }
  // Reached with nothing pending, or when the file gave fewer bytes than expected; in that case
  // the pending text is written and the whole range is read from the file.
  flushText();
  std::string bytes(static_cast<size_t>(count), '\0');
  int64_t got = textCache_.read(text_, offset, bytes.data(), count);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return bytes;
}

std::string NoteStore::messageText(const HeaderRecord& header) {
  return messageText(header, 0, header.textSize);
}

std::string NoteStore::messageText(const HeaderRecord& header, int64_t from, int64_t count) {
  if (header.textOffset < 0 || header.textSize <= 0 || from < 0 || from >= header.textSize || count <= 0) return {};
  const int64_t start = header.textOffset + from;
  // Never more than the file holds: a damaged size asks for no memory.
  const int64_t end = std::min(textEnd(), header.textOffset + std::min(header.textSize, from + count));
  if (start >= end) return {};
  return readText(start, end - start);
}

File& NoteStore::textFile() {
  // Direct users of the file don't see textPending_, so it has to be written before they get the
  // reference.
  flushText();
  textCache_.forget();  // the caller may do anything with the file
  return text_;
}

}  // namespace kels
