/*
 * Keeps each board of notes as three files, an index, headers and text, found through a catalogue
 * held in memory. selectBoard takes the board described in wanted, finds or adds its catalogue
 * row, closes the board open before and opens the new one's files. Index and header files are a
 * sorted prefix, which is bisected, and an appended tail, which is looked up through maps. Closing
 * a board during an import puts the tail in order, and a marker file stands on disk while that is
 * still owed. Appended records and text gather in memory first and are flushed index, text,
 * headers.
 */
#include "store/note_store.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/settings.h"
#include "base/text.h"
#include "platform/console_io.h"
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers outside 32 bits stop at the nearest limit instead of wrapping round to an unrelated
// number.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void reportOpenFailure(const std::string& path) { consolePrintf("Can't open '%s' file.\n", path.c_str()); }

// The newline keeps name "ab" with title "c" apart from name "a" with title "bc".
std::string boardKey(const std::string& name, const std::string& title) { return name + '\n' + title; }

// Both halves pass through uint32_t, so a negative resNo can't spread its sign bits over the note
// number. Note 1, reply 2 gives 0x100000002.
int64_t messageKey(int32_t noteNo, int32_t resNo) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(noteNo)) << 32) |
                              static_cast<uint32_t>(resNo));
}

// A stem made a plain file name: ASCII letters, digits, "-" and "_" only.
void makeStemSafe(std::string& stem) {
  for (char& c : stem) {
    // Works byte by byte, so a double-byte character becomes one replacement for each byte outside
    // the set and the length never changes.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) c = '_';
  }
}

// A stem from the catalogue may come from an older installation (with
// Shift-JIS bytes); it is used unless it could leave the log directory.
bool stemNamesPlainFile(const std::string& stem) {
  if (stem.empty() || stem.size() > kStemWidth) return false;
  for (size_t i = 0; i < stem.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(stem[i]);
    if (c < 0x20 || c == '/' || c == ':') return false;
    // 0x5C can be the second byte of a Shift-JIS character, as in 0x95 0x5C. Only one standing
    // alone is a path separator and rejects the stem.
    if (c == '\\' && shiftJisByteType(stem, static_cast<int64_t>(i)) != SjisByte::Trail) return false;
  }
  return true;
}

void normaliseField(std::string& text, size_t width) { text = catalogueText(text, width); }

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
  // A stem numbered above 999 would make nextStemNumber start beyond the three-digit range, and no
  // later board could be given a number. "0012" passes, since its value is 12, while "1234" is
  // renumbered.
  bool numberFits = digits < 4 || leadingNumber(stem) <= 999;
  if (!stem.empty() && stem.size() <= kStemWidth && numberFits && !stemInUse(stem)) return true;
  // The caller's own digits are dropped so that the new number replaces them, and three places are
  // kept for it. With 41 the largest number in use, a taken "005ab" becomes "042ab".
  std::string rest = stem.substr(digits).substr(0, kStemWidth - 3);
  // Counts up from the largest number in use, so gaps lower down aren't filled.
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
  return false;
}

// Opens the board described by wanted and returns 1, or 0 when it has no stem or its files don't
// open. A board missing from the catalogue is added. wanted is changed on the way: its fields are
// normalised and its stem may be replaced.
int NoteStore::selectBoard() {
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
    // Only a different mark causes a catalogue write. The stem was taken over just before, so
    // writing the whole of wanted doesn't detach the record from its files.
    if (wanted.mark != stored.mark) {
      boardBuf = wanted;
      writeBoardRecord(match);
    }
  } else if (!newBoardStem()) {
    // The board open before is closed as well, so after a 0 no caller goes on working in the wrong
    // board.
    closeBoard();
    return 0;
  }

  // Selecting the current board again costs no closing and reopening, which also leaves its
  // gathered records and sorted prefix untouched.
  if (!openStem.empty() && openStem == wanted.stem) {
    if (boardReady()) return 1;
    closeBoard();  // selected, but its files were closed: open them again
    return openBoardFiles();
  }
  // Must run while openStem still names the old board: closing builds the paths of its rewrite and
  // its marker from that stem.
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

// Tries all three files even after a failure, so that each one that can't be opened is reported,
// and then closes whatever did open. Everything remembered about the previous board is dropped
// first.
int NoteStore::openBoardFiles() {
  forgetTails();
  forgetKeys();
  headerCache_.forget();
  textCache_.forget();
  textPending_.clear();
  indexPending_.discard();
  headerPending_.discard();
  // Needed before the opens below, because the record lengths, and through them the record counts,
  // depend on it.
  wide_ = isMailbox();
  // An unacceptable stem is reported like a failed open, but no path made from it reaches the
  // disk.
  bool safe = stemNamesPlainFile(openStem);
  bool ok = true;

  std::string path = boardFilePath("i.kel");
  if (safe && index_.open(path, OpenMode::ReadWriteCreate)) {
    indexLength_ = kels::indexRecordLength(wide_);
    // The whole file is taken as sorted at first; the marker check at the end corrects this when
    // an import left a tail. A partial last record isn't counted.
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
    // Text already in the file counts as handed to the device, so writeback covers only what is
    // appended from now on.
    textFileEnd_ = textWrittenBack_ = std::max<int64_t>(textFileLength(text_), 0);
  } else {
    reportOpenFailure(path);
    ok = false;
  }
  if (!ok) {
    closeBoard();
    return 0;
  }
  outOfOrderMarked_ = false;
  // Comes after the counts are set, since recovery measures the sorted prefix within them.
  if (fileExists(markerPath())) recoverOrder();
  return 1;
}

// An import was cut short on this board: its record files may hold
// appended records out of order.  Put them in order before anyone bisects.
bool NoteStore::recoverOrder() {
  // The prefix is measured from the file itself, because the counts held during the interrupted
  // import are gone.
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
    // With empty prefixes findNote and findMessage find nothing, while the tail lookups now cover
    // the whole file.
    indexSorted_ = headerSorted_ = 0;
    return false;
  }
  // Reached only when both files are in order. Removed earlier, the marker could no longer tell
  // the next open that work is left.
  removeFile(markerPath());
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

// Creates the marker at most once per opened board, and only in an import. Only its existence
// matters. Callers do this before the write or the shortened prefix that breaks the order, so that
// an interruption in between is noticed at the next open.
void NoteStore::noteOutOfOrder() {
  if (outOfOrderMarked_ || !importFlag) return;
  File marker;
  marker.open(markerPath(), OpenMode::WriteTruncate);
  outOfOrderMarked_ = true;
}

// Flushes, restores the order if an import left a tail, closes the files and clears all state of
// the board. openStem stays, so selectBoard can tell that the board was selected but closed.
// Calling it with nothing open is harmless.
void NoteStore::closeBoard() {
  // The rewrites below read the record files, so gathered records have to be in them first.
  flushWrites();
  bool inOrder = true;
  indexKept_ = headerKept_ = 0;
  if (index_.isOpen()) {
    indexKept_ = indexCount_;
    if (indexSorted_ != indexCount_) {
      // Outside an import nothing is rewritten; inOrder turns false and a marker found at opening
      // stays for a later try.
      inOrder = importFlag && putInOrder(index_, "i.kel", indexCount_, indexLength_, indexSorted_, indexKept_);
      if (importFlag) indexSorted_ = indexCount_;
    }
    index_.close();
  }
  if (header_.isOpen()) {
    headerKept_ = headerCount_;
    if (headerSorted_ != headerCount_) {
      // putInOrder stands before inOrder in the condition, so the header file is put in order even
      // if the index file failed.
      inOrder = importFlag && putInOrder(header_, "n.kel", headerCount_, headerLength_, headerSorted_, headerKept_) && inOrder;
      if (importFlag) headerSorted_ = headerCount_;
    }
    header_.close();
  }
  // The last chance to hand over text below the usual threshold, as the file is closed next.
  startTextWriteback(true);
  text_.close();
  headerCache_.forget();
  textCache_.forget();
  // A failed rewrite keeps the mark, so the next open tries again.
  if (outOfOrderMarked_ && inOrder) removeFile(markerPath());
  outOfOrderMarked_ = false;
  indexLength_ = headerLength_ = 0;
  indexCount_ = indexSorted_ = headerCount_ = headerSorted_ = 0;
  textFileEnd_ = textWrittenBack_ = 0;
  forgetTails();
  forgetKeys();
}

bool NoteStore::boardReady() const { return index_.isOpen() && header_.isOpen() && text_.isOpen(); }

// Mailbox boards use the wide record layouts. The dot is part of the test: "mailbox.x" is one,
// "mailbox" is not.
bool NoteStore::isMailbox() const { return wanted.name.compare(0, 8, "mailbox.") == 0; }

// Loads the catalogue row into wanted and selects it. boardPos moves before the files are tried,
// so after a board that fails to open openNextBoard goes on to the following one instead of
// repeating it.
int NoteStore::openBoardAt(int32_t position) {
  if (position < 0 || position >= boardCount) return 0;
  boardPos = position;
  if (static_cast<size_t>(position) < boardState.size()) boardState[static_cast<size_t>(position)] = 0;
  readBoardRecord(position);
  wanted = boardBuf;
  return selectBoard();
}

int NoteStore::openFirstBoard() { return openBoardAt(0); }

int NoteStore::openNextBoard() { return openBoardAt(boardPos + 1); }

// --- records ---

void NoteStore::readIndexRecord(int32_t position) {
  if (!index_.isOpen()) return;
  char bytes[kWideIndexRecordLength] = {};
  // The buffer holds the longer of the two layouts. After a short read only the bytes received are
  // parsed, and a negative result counts as none.
  int64_t got = readIndexBytes(int64_t{position} * indexLength_, bytes, indexLength_);
  parseIndexRecordInto(std::string_view(bytes, static_cast<size_t>(std::clamp<int64_t>(got, 0, indexLength_))), wide_,
                       currentIndex);
}

// Writes currentIndex at position, where indexCount_ appends. Besides the file, three things must
// follow: the tail map, the cached key and the count. Nothing is changed if the file is closed or
// the number doesn't fit.
void NoteStore::writeIndexRecord(int32_t position) {
  if (!index_.isOpen() || position < 0) return;
  char record[kWideIndexRecordLength];
  if (!formatIndexRecordInto(record, currentIndex, wide_)) return;  // a number too wide: never a longer record
  // A prefix record that changes its number (archiving) puts the file out
  // of order before the caller shortens the prefix: mark it now.
  if (position < indexSorted_ && importFlag && !outOfOrderMarked_ &&
      indexKey(position).noteNo != currentIndex.noteNo) {
    noteOutOfOrder();
  }
  if (position >= indexSorted_) {
    noteOutOfOrder();
    // An invalid tail map isn't maintained here; the next findTailNote rebuilds it from the file.
    if (indexTailValid_) {
      size_t at = static_cast<size_t>(position - indexSorted_);
      int32_t noteNo = currentIndex.noteNo;
      if (at < indexTailNotes_.size()) {
        int32_t old = indexTailNotes_[at];
        if (old != noteNo) {
          indexTailNotes_[at] = noteNo;
          auto it = indexTail_.find(old);
          // Moves the map entry when its record changes number. With 100 sorted records and tail
          // notes 7, 9, 7, changing position 100 to 8 sends 7 on to position 102 and adds 8 at
          // 100. If no other 7 followed, the entry would be erased.
          if (it != indexTail_.end() && it->second == position) {
            auto next = std::find(indexTailNotes_.begin() + static_cast<std::ptrdiff_t>(at) + 1, indexTailNotes_.end(), old);
            if (next == indexTailNotes_.end()) {
              indexTail_.erase(it);
            } else {
              it->second = indexSorted_ + static_cast<int32_t>(next - indexTailNotes_.begin());
            }
          }
          auto [slot, added] = indexTail_.try_emplace(noteNo, position);
          // The map names the lowest position of a number, the same one a rebuild would find.
          if (!added && slot->second > position) slot->second = position;
        }
      } else if (at == indexTailNotes_.size()) {
        indexTailNotes_.push_back(noteNo);
        indexTail_.try_emplace(noteNo, position);
      } else {
        // A position beyond the next free one leaves a gap this list can't describe, so the map is
        // given up until it is rebuilt.
        indexTailValid_ = false;
      }
    }
  }
  gatherIndex(position, record);
  if (!indexKeys_.empty()) {
    KeySlot& key = indexKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
    // Only a slot that holds this very position is refreshed; it may be serving another position
    // of the same remainder.
    if (key.position == position) key.noteNo = currentIndex.noteNo;
  }
  // Raised last, because gatherIndex recognises an append by position >= indexCount_.
  if (position >= indexCount_) indexCount_ = position + 1;
}

// Applies change to many index records with one read and one write per block. Positions should
// ascend: 10, 12 and 2000 make a block of records 10 to 12 and another for 2000. The change must
// leave noteNo alone, since the block path refreshes neither cached keys nor tail map.
// currentIndex and notePos are left at the last record handled.
void NoteStore::changeIndexRecords(const std::vector<int32_t>& positions,
                                   const std::function<void(int32_t, IndexRecord&)>& change) {
  if (!index_.isOpen()) return;
  indexPending_.flush(index_);  // every record in the file, read and written in place below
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
      writeIndexRecord(first);
      i = std::max(j, i + 1);
      continue;
    }
    const int32_t last = positions[j - 1];
    block.assign(static_cast<size_t>(last - first + 1) * length, '\0');
    const int64_t offset = int64_t{first} * indexLength_;
    // If the block can't be read in full, its records are handled singly, so that zero bytes are
    // never written back over them.
    if (index_.readAt(offset, block.data(), static_cast<int64_t>(block.size())) != static_cast<int64_t>(block.size())) {
      for (size_t k = i; k < j; ++k) {
        readIndexRecord(positions[k]);
        change(positions[k], currentIndex);
        notePos = positions[k];
        writeIndexRecord(positions[k]);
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
      // Skipping the copy leaves the old bytes in the block, which is written as a whole.
      if (!formatIndexRecordInto(record, currentIndex, wide_)) continue;  // a number too wide: the record stays as it was
      // The marker has to exist before the block reaches the file.
      if (p >= indexSorted_) noteOutOfOrder();
      std::memcpy(at, record, length);
    }
    // Records from first onwards may now differ from those in the spare file, so fewer leading
    // ones count as the same.
    indexSpare_.same = std::min<int64_t>(indexSpare_.same, first);
    // Records lying between the wanted positions are written back just as they were read.
    index_.writeAt(offset, block.data(), static_cast<int64_t>(block.size()));
    i = j;
  }
}

void NoteStore::readHeaderRecord(int32_t position) {
  if (!header_.isOpen()) return;
  char bytes[kWideHeaderRecordLength] = {};
  int64_t got = readHeaderBytes(int64_t{position} * headerLength_, bytes, headerLength_);
  parseHeaderRecordInto(std::string_view(bytes, static_cast<size_t>(std::clamp<int64_t>(got, 0, headerLength_))), wide_,
                        currentHeader);
}

// Works like writeIndexRecord, but the key is the pair of note and reply number, so a change of
// either one counts as a change of order.
void NoteStore::writeHeaderRecord(int32_t position) {
  if (!header_.isOpen() || position < 0) return;
  char record[kWideHeaderRecordLength];
  if (!formatHeaderRecordInto(record, currentHeader, wide_)) return;  // a number too wide: never a longer record
  if (position < headerSorted_ && importFlag && !outOfOrderMarked_) {
    const KeySlot& old = headerKey(position);
    // The old key is compared before anything is written, because afterwards the slot and the file
    // hold the new one.
    if (old.noteNo != currentHeader.noteNo || old.resNo != currentHeader.resNo) noteOutOfOrder();
  }
  if (position >= headerSorted_) {
    noteOutOfOrder();
    if (headerTailValid_) {
      size_t at = static_cast<size_t>(position - headerSorted_);
      int64_t key = messageKey(currentHeader.noteNo, currentHeader.resNo);
      if (at < headerTailKeys_.size()) {
        int64_t old = headerTailKeys_[at];
        if (old != key) {
          headerTailKeys_[at] = key;
          auto it = headerTail_.find(old);
          // Only the record the map points at needs a successor: the next tail header with the old
          // key takes over, or the entry goes.
          if (it != headerTail_.end() && it->second == position) {
            auto next = std::find(headerTailKeys_.begin() + static_cast<std::ptrdiff_t>(at) + 1, headerTailKeys_.end(), old);
            if (next == headerTailKeys_.end()) {
              headerTail_.erase(it);
            } else {
              it->second = headerSorted_ + static_cast<int32_t>(next - headerTailKeys_.begin());
            }
          }
          auto [slot, added] = headerTail_.try_emplace(key, position);
          // Of several headers with the same key the lowest position stays in the map.
          if (!added && slot->second > position) slot->second = position;
        }
      } else if (at == headerTailKeys_.size()) {
        headerTailKeys_.push_back(key);
        headerTail_.try_emplace(key, position);
      } else {
        headerTailValid_ = false;
      }
    }
  }
  gatherHeader(position, record);
  if (!headerKeys_.empty()) {
    KeySlot& key = headerKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
    if (key.position == position) {
      key.noteNo = currentHeader.noteNo;
      key.resNo = currentHeader.resNo;
    }
  }
  // gatherHeader needs the old count to recognise an append, so this stays after it.
  if (position >= headerCount_) headerCount_ = position + 1;
}

// Bisects the sorted prefix only; records in the tail need findTailNote. In notes 3, 5, 9, 12 a
// search for 9 looks at 5, goes right and finds it at position 2. Success loads currentIndex and
// sets notePos.
int NoteStore::findNote(int32_t noteNo) {
  if (!index_.isOpen()) return 0;
  int32_t lo = 0, hi = indexSorted_ - 1;
  while (lo <= hi) {
    // Written this way because lo + hi could overflow for very large files.
    int32_t mid = lo + (hi - lo) / 2;
    int32_t n = indexKey(mid).noteNo;
    if (n == noteNo) {
      readIndexRecord(mid);
      notePos = mid;
      return 1;
    }
    if (n > noteNo) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;  // the current index and notePos are as they were
}

// Bisects headers ordered by note and then reply number, so (5,2) comes before (5,3) and (5,3)
// before (6,0). Success sets msgPos and basePos and loads the header. Headers in the tail are left
// to findTailMessage.
int NoteStore::findMessage(int32_t noteNo, int32_t resNo) {
  if (!index_.isOpen() || !header_.isOpen()) return 0;
  int32_t lo = 0, hi = headerSorted_ - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const KeySlot& k = headerKey(mid);
    // Copied out of the slot, which a later headerKey call may reuse for another position.
    int32_t n = k.noteNo, r = k.resNo;
    if (n == noteNo && r == resNo) {
      // Walk back to the basenote's own header (resNo 0).
      int32_t base = basenoteBefore(mid);
      // A reply with no basenote header before it counts as not found, and no position is changed.
      if (base < 0) break;
      basePos = base;
      msgPos = mid;
      readHeaderRecord(mid);
      return 1;
    }
    bool greater = n != noteNo ? n > noteNo : r > resNo;
    if (greater) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;  // the current header, msgPos and basePos are as they were
}

// Has to run whenever positions may come to mean other records, as after a rewrite or a change of
// board. Swapping with an empty vector gives the memory back, which clear() would not.
void NoteStore::forgetKeys() {
  // Made on the first bisection: an import keeps many boards open and
  // seldom bisects them.
  std::vector<KeySlot>().swap(indexKeys_);
  std::vector<KeySlot>().swap(headerKeys_);
}

// Returns the number at position from its slot, reading the file only on a miss. The reference
// holds until another position takes the slot or the keys are forgotten, so copy the number before
// looking up more.
const NoteStore::KeySlot& NoteStore::indexKey(int32_t position) {
  if (indexKeys_.empty()) indexKeys_.assign(kKeySlots, KeySlot{});
  KeySlot& slot = indexKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
  if (slot.position == position) return slot;
  char bytes[kNoteNoWidth + 1] = {};
  int64_t got = readIndexBytes(int64_t{position} * indexLength_, bytes, sizeof bytes);
  slot.position = position;
  // One byte beyond the number field is read to see whether the number ends there. If that byte is
  // a digit too, the short read can't be relied on.
  if (got == static_cast<int64_t>(sizeof bytes) && !isDigit(bytes[kNoteNoWidth])) {
    slot.noteNo = clamp32(leadingNumber(std::string_view(bytes, sizeof bytes)));
  } else {
    // Short, or digits running on: the number as the whole record reads.
    std::string record(static_cast<size_t>(indexLength_), '\0');
    got = readIndexBytes(int64_t{position} * indexLength_, record.data(), indexLength_);
    record.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    slot.noteNo = parseIndexRecord(record, wide_).noteNo;
  }
  return slot;
}

// The key of a header record from its first bytes, or from the whole
// record when the numbers run on into the next field.
void headerKeyOf(std::string_view bytes, bool wide, int32_t& noteNo, int32_t& resNo) {
  // Two number fields, each followed by one more byte. The second number therefore starts at
  // kNoteNoWidth + 1, and both following bytes are checked for digits.
  constexpr size_t kKeyBytes = 2 * kNoteNoWidth + 2;
  if (bytes.size() >= kKeyBytes && !isDigit(bytes[kNoteNoWidth]) && !isDigit(bytes[2 * kNoteNoWidth + 1])) {
    noteNo = clamp32(leadingNumber(bytes.substr(0, kKeyBytes)));
    resNo = clamp32(leadingNumber(bytes.substr(kNoteNoWidth + 1, kNoteNoWidth + 1)));
  } else {
    HeaderRecord h = parseHeaderRecord(bytes, wide);
    noteNo = h.noteNo;
    resNo = h.resNo;
  }
}

// The same slot scheme as indexKey, holding both numbers. Most lookups need only the first bytes
// of the record.
const NoteStore::KeySlot& NoteStore::headerKey(int32_t position) {
  if (headerKeys_.empty()) headerKeys_.assign(kKeySlots, KeySlot{});
  KeySlot& slot = headerKeys_[static_cast<size_t>(position) & (kKeySlots - 1)];
  if (slot.position == position) return slot;
  char bytes[2 * kNoteNoWidth + 2] = {};
  int64_t got = readHeaderBytes(int64_t{position} * headerLength_, bytes, sizeof bytes);
  std::string record;
  if (got == static_cast<int64_t>(sizeof bytes)) {
    record.assign(bytes, sizeof bytes);
  }
  // Either the short read failed or a number runs on, so the whole record is fetched and
  // headerKeyOf parses it in full.
  if (record.empty() || isDigit(bytes[kNoteNoWidth]) || isDigit(bytes[2 * kNoteNoWidth + 1])) {
    record.assign(static_cast<size_t>(headerLength_), '\0');
    got = readHeaderBytes(int64_t{position} * headerLength_, record.data(), headerLength_);
    record.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  }
  slot.position = position;
  headerKeyOf(record, wide_, slot.noteNo, slot.resNo);
  return slot;
}

// The nearest header at or before position with resNo 0, read a block at a
// time backwards; -1 when there is none.
int32_t NoteStore::basenoteBefore(int32_t position) {
  // A basenote is its own answer, and its key is usually in a slot already.
  if (headerKey(position).resNo == 0) return position;
  constexpr int32_t kBlock = 64;
  size_t len = static_cast<size_t>(headerLength_);
  std::string bytes;
  // From position 100 the blocks are 36 to 99 and then 0 to 35. Keys are taken straight from the
  // block, so a long walk doesn't push the bisection's keys out of their slots.
  for (int32_t last = position - 1; last >= 0; last -= kBlock) {
    int32_t first = std::max(0, last - kBlock + 1);
    bytes.assign(static_cast<size_t>(last - first + 1) * len, '\0');
    int64_t got = readHeaderBytes(int64_t{first} * headerLength_, bytes.data(), static_cast<int64_t>(bytes.size()));
    for (int32_t p = last; p >= first; --p) {
      size_t at = static_cast<size_t>(p - first) * len;
      std::string_view record = std::string_view(bytes).substr(at, len);
      // Cuts the record to the bytes really read, so the zeros that filled the buffer aren't
      // parsed as data.
      if (got < static_cast<int64_t>(at + len)) record = record.substr(0, static_cast<size_t>(std::max<int64_t>(got - static_cast<int64_t>(at), 0)));
      int32_t noteNo = 0, resNo = 0;
      headerKeyOf(record, wide_, noteNo, resNo);
      if (resNo == 0) return p;
    }
  }
  return -1;
}

// Clearing the flags is what matters: an empty map that counted as valid would report every tail
// record as missing.
void NoteStore::forgetTails() {
  indexTailValid_ = headerTailValid_ = false;
  indexTail_.clear();
  headerTail_.clear();
  indexTailNotes_.clear();
  headerTailKeys_.clear();
}

// Reads the tail in batches of 4096 records. Entry i of indexTailNotes_ belongs to position
// indexSorted_ + i, which writeIndexRecord relies on when it replaces a number.
void NoteStore::rebuildIndexTail() {
  indexTail_.clear();
  indexTailNotes_.clear();
  constexpr int32_t kBatch = 4096;
  std::string bytes;
  for (int32_t at = indexSorted_; at < indexCount_; at += kBatch) {
    int32_t count = std::min(kBatch, indexCount_ - at);
    bytes.assign(static_cast<size_t>(count) * static_cast<size_t>(indexLength_), '\0');
    readIndexBytes(int64_t{at} * indexLength_, bytes.data(), static_cast<int64_t>(bytes.size()));
    for (int32_t i = 0; i < count; ++i) {
      std::string_view rec = std::string_view(bytes).substr(static_cast<size_t>(i) * indexLength_, indexLength_);
      // The number and the byte after it are enough here, so the rest of the record isn't parsed.
      int32_t noteNo = parseIndexRecord(rec.substr(0, kNoteNoWidth + 1), wide_).noteNo;
      indexTailNotes_.push_back(noteNo);
      indexTail_.try_emplace(noteNo, at + i);
    }
  }
  indexTailValid_ = true;
}

// The header counterpart of rebuildIndexTail, keyed by messageKey. The first of several equal keys
// is the one kept.
void NoteStore::rebuildHeaderTail() {
  headerTail_.clear();
  headerTailKeys_.clear();
  constexpr int32_t kBatch = 4096;
  std::string bytes;
  for (int32_t at = headerSorted_; at < headerCount_; at += kBatch) {
    int32_t count = std::min(kBatch, headerCount_ - at);
    bytes.assign(static_cast<size_t>(count) * static_cast<size_t>(headerLength_), '\0');
    readHeaderBytes(int64_t{at} * headerLength_, bytes.data(), static_cast<int64_t>(bytes.size()));
    for (int32_t i = 0; i < count; ++i) {
      std::string_view rec = std::string_view(bytes).substr(static_cast<size_t>(i) * headerLength_, headerLength_);
      HeaderRecord h = parseHeaderRecord(rec.substr(0, 2 * kNoteNoWidth + 2), wide_);
      int64_t key = messageKey(h.noteNo, h.resNo);
      headerTailKeys_.push_back(key);
      headerTail_.try_emplace(key, at + i);
    }
  }
  headerTailValid_ = true;
}

// Looks among the records behind the sorted prefix, building the map on first use. A miss leaves
// notePos and currentIndex alone.
int NoteStore::findTailNote(int32_t noteNo) {
  if (!index_.isOpen()) return 0;
  if (!indexTailValid_) rebuildIndexTail();
  auto it = indexTail_.find(noteNo);
  if (it == indexTail_.end()) return 0;
  notePos = it->second;
  readIndexRecord(notePos);
  return 1;
}

// Sets msgPos and currentHeader but, unlike findMessage, not basePos.
int NoteStore::findTailMessage(int32_t noteNo, int32_t resNo) {
  if (!header_.isOpen()) return 0;
  if (!headerTailValid_) rebuildHeaderTail();
  auto it = headerTail_.find(messageKey(noteNo, resNo));
  if (it == headerTail_.end()) return 0;
  msgPos = it->second;
  readHeaderRecord(msgPos);
  return 1;
}

// Can only shorten the prefix; an equal, larger or negative count is ignored. Used when a record
// inside it no longer fits the order.
void NoteStore::setIndexSortedCount(int32_t count) {
  if (!index_.isOpen() || count < 0 || count >= indexSorted_) return;
  noteOutOfOrder();
  indexSorted_ = count;
  // Tail entries are counted from indexSorted_. If it falls from 100 to 90, entry 0 would suddenly
  // stand for position 90, so the map must be rebuilt.
  indexTailValid_ = false;
}

// The same rule for headers: the prefix only shrinks, the marker comes first and the tail map is
// rebuilt on demand.
void NoteStore::setHeaderSortedCount(int32_t count) {
  if (!header_.isOpen() || count < 0 || count >= headerSorted_) return;
  noteOutOfOrder();
  headerSorted_ = count;
  headerTailValid_ = false;
}

// Records appended during an import are gathered; any other write reaches
// the file at once.  A header reaches the file only after the text it
// points at and the index records written before it, as when every write
// went straight to the files.
void NoteStore::gatherIndex(int32_t position, const char* record) {
  indexSpare_.same = std::min<int64_t>(indexSpare_.same, position);  // the spare no longer holds it
  // The last argument allows gathering only for an append in an import, so the caller must not
  // have raised indexCount_ yet.
  indexPending_.write(index_, int64_t{position} * indexLength_, record, indexLength_,
                      importFlag && position >= indexCount_);
  if (indexPending_.full()) indexPending_.flush(index_);
}

void NoteStore::gatherHeader(int32_t position, const char* record) {
  headerSpare_.same = std::min<int64_t>(headerSpare_.same, position);
  headerCache_.forget();  // the write may reach the file
  int64_t offset = int64_t{position} * headerLength_;
  bool atEnd = importFlag && position >= headerCount_;
  // This record will not join the gathered ones, so what it depends on is written before it.
  if (!headerPending_.gathers(offset, atEnd)) {
    indexPending_.flush(index_);
    flushText();
  }
  headerPending_.write(header_, offset, record, headerLength_, atEnd);
  if (headerPending_.full()) {
    indexPending_.flush(index_);
    flushText();
    headerPending_.flush(header_);
  }
}

// Each flush is called before the earlier result is tested, so a failure in one doesn't keep the
// others from being written. The result is true only if all three succeeded.
bool NoteStore::flushWrites() {
  headerCache_.forget();
  bool ok = indexPending_.flush(index_);
  ok = flushText() && ok;
  return headerPending_.flush(header_) && ok;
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
  if (textPending_.empty()) return true;
  if (!text_.isOpen()) {
    textPending_.clear();
    return false;
  }
  int64_t size = static_cast<int64_t>(textPending_.size());
  // A cached block near the end of the file may stop short of the bytes about to be added.
  textCache_.forget();
  int64_t wrote = text_.writeAt(textFileEnd_, textPending_.data(), size);
  textPending_.clear();
  // Moves by what was really written, so textFileEnd_ doesn't run ahead of the file after a short
  // write. The pending text is cleared either way, and the false result is the only sign of it.
  if (wrote > 0) textFileEnd_ += wrote;
  startTextWriteback(false);
  return wrote == size;
}

// Acts only in an import. With nothing handed over yet, 5 MiB of new text waits while 9 MiB is
// passed on whole; all drops the threshold for a file about to be closed.
void NoteStore::startTextWriteback(bool all) {
  if (!importFlag || !text_.isOpen()) return;
  const int64_t count = textFileEnd_ - textWrittenBack_;
  if (count <= 0 || (!all && count < kTextWritebackBytes)) return;
  text_.startWriteback(textWrittenBack_, count);
  // The next range starts here, so no stretch of text is handed over twice.
  textWrittenBack_ = textFileEnd_;
}

bool NoteStore::appendText(std::string_view bytes) {
  if (!text_.isOpen()) return false;
  // Written out before the pending bytes would pass the flush size, and
  // grown by doubling up to that size only: the memory held is what the
  // board has gathered, never twice the flush size.
  bool ok = true;
  // With 65000 bytes pending, 1000 more would pass 65536, so the 65000 are written first and the
  // 1000 start a new batch. A single piece above the limit is still held whole until the next
  // flush.
  if (!textPending_.empty() && textPending_.size() + bytes.size() > kTextFlushBytes) ok = flushText();
  reserveGrowing(textPending_, bytes.size(), kTextFlushBytes);
  textPending_ += bytes;
  // False here speaks of the earlier text that was flushed; the new bytes have been gathered all
  // the same.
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

File& NoteStore::textFile() {
  // Direct users of the file don't see textPending_, so it has to be written before they get the
  // reference.
  flushText();
  textCache_.forget();  // the caller may do anything with the file
  return text_;
}

}  // namespace kels
