// The message store: the board catalogue, the one selected board with its
// index, header and text files, the records every command works on, record
// access by position, locating basenotes and messages, and putting record
// files back in order when a board is closed after an import.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "store/read_cache.h"
#include "store/records.h"
#include "store/rewrite.h"
#include "store/write_behind.h"

namespace kels {

// Per catalogue position, for the board list: not yet examined, examined
// with nothing unread, has unread messages.
inline constexpr int kBoardUnexamined = 0;
inline constexpr int kBoardNothingUnread = 1;
inline constexpr int kBoardHasUnread = 2;

// The working memory of rewriteInOrder when none is set: files larger than
// this are put in order by an external merge through a scratch file.
inline constexpr int64_t kDefaultSortBudget = int64_t{64} << 20;

class NoteStore {
 public:
  NoteStore();
  ~NoteStore();  // closeBoard, then the catalogue
  NoteStore(const NoteStore&) = delete;
  NoteStore& operator=(const NoteStore&) = delete;

  // --- catalogue and boards ---

  // Opens logDir + "notefile.kel" (created when missing); on failure prints
  // "Can't open '%s' file.\n" and leaves the catalogue closed.
  void openCatalogue();
  void readBoardRecord(int32_t position);   // fills boardBuf
  void writeBoardRecord(int32_t position);  // writes boardBuf; at boardCount appends
  // Finds or creates the board described by wanted and opens its files.
  // Returns 1 when its files are open, else 0.  The stem is made a plain
  // ASCII file name; a new board whose stem is taken, or does not fit, gets
  // a fresh one; when no stem number is left the board is refused.
  int selectBoard();
  // Opens the three files of openStem; 1 when all opened.  A board marked
  // out of order (an import cut short) is put in order first.
  int openBoardFiles();
  // Closes the board's files, putting the record files in order first while
  // importFlag is set.  openStem is kept: openBoardFiles can reopen them.
  void closeBoard();
  // After closeBoard: the leading records of the index and header files
  // that kept their places and numbers through it (what was read of them
  // before still holds).
  int32_t indexKeptAtClose() const { return indexKept_; }
  int32_t headerKeptAtClose() const { return headerKept_; }
  bool boardReady() const;
  bool isMailbox() const;  // wanted's name begins "mailbox."
  int openBoardAt(int32_t position);  // 0 outside the catalogue
  int openFirstBoard();
  int openNextBoard();

  // The largest leading number among the catalogue's stems, plus one: the
  // number a caller puts at the front of a new note board's stem.
  int32_t nextStemNumber();
  // logDir + openStem + suffix, e.g. "i.kel", "n.kel", "r.kel".
  std::string boardFilePath(std::string_view suffix) const;

  // --- records (the current index and current header) ---

  void readIndexRecord(int32_t position);
  void writeIndexRecord(int32_t position);  // at the record count appends
  void readHeaderRecord(int32_t position);
  void writeHeaderRecord(int32_t position);
  // Passes the index records at positions (ascending) through change, as
  // readIndexRecord, change and writeIndexRecord would, but reading and
  // writing the file a block of records at a time.  change must keep each
  // record's note number.  The current index record is the last changed.
  void changeIndexRecords(const std::vector<int32_t>& positions,
                          const std::function<void(int32_t, IndexRecord&)>& change);
  // Bisection of the sorted prefix; on success the current record and
  // notePos (msgPos, basePos) name what was found, on failure they are as
  // before.  1 found, 0 not found.
  int findNote(int32_t noteNo);
  int findMessage(int32_t noteNo, int32_t resNo);
  // The records after the sorted prefix, searched through an in-memory map
  // instead of reading each one: the first tail record with that number
  // (pair).  On a hit the current record is that record and notePos
  // (msgPos) its position, 1 is returned; on a miss nothing changes, 0.
  int findTailNote(int32_t noteNo);
  int findTailMessage(int32_t noteNo, int32_t resNo);

  // Raw bytes of the index (header) file from offset, appended records not
  // yet written out included; the bytes read.
  int64_t readIndexBytesAt(int64_t offset, void* buf, int64_t count) const { return readIndexBytes(offset, buf, count); }
  int64_t readHeaderBytesAt(int64_t offset, void* buf, int64_t count) const { return readHeaderBytes(offset, buf, count); }

  // Record counts, sorted counts and lengths of the selected board's files
  // (0 when closed).
  int32_t indexRecordCount() const { return indexCount_; }
  int32_t indexSortedCount() const { return indexSorted_; }
  int indexRecordLength() const { return indexLength_; }
  int32_t headerRecordCount() const { return headerCount_; }
  int32_t headerSortedCount() const { return headerSorted_; }
  int headerRecordLength() const { return headerLength_; }
  // Shortens a sorted prefix (a record inside it was changed out of
  // order); never raises it.  closeBoard then puts the file in order.
  // During an import, the first write or shortening that can leave a file
  // out of order leaves a mark file (stem + "u.kel") until it is in order
  // again, so a board whose import was cut short is put in order when next
  // opened.
  void setIndexSortedCount(int32_t count);
  void setHeaderSortedCount(int32_t count);
  bool catalogueOpen() const { return catalogue_.isOpen(); }
  bool indexOpen() const { return index_.isOpen(); }
  bool headerOpen() const { return header_.isOpen(); }
  bool textOpen() const { return text_.isOpen(); }

  // --- the text file ---

  // Where the next appended byte lands (the file's length without a final
  // Ctrl-Z, plus what was appended since); -1 when closed.
  int64_t textEnd() const;
  // Appends bytes at textEnd (buffered); false when the file is closed or a
  // write failed.
  bool appendText(std::string_view bytes);
  // Up to count stored bytes from offset (appended ones included); fewer at
  // the end of the file, empty when closed.
  std::string readText(int64_t offset, int64_t count);
  // The text file itself, for readers that walk it (seek, read, LineReader);
  // pending appends are written out first.  Appends go through appendText
  // only: the end is kept here.
  File& textFile();
  bool flushText();
  // Writes out the records and text gathered during an import: the index,
  // then the text, then the headers that point at it.
  bool flushWrites();
  // Memory the gathered writes hold (bytes), and its release: what is
  // gathered reaches the files first.
  size_t gatheredMemory() const;
  bool releaseGathered();

  // Working memory for putting record files in order (bytes); tests and
  // benchmarks lower it to force the external merge.
  void setSortBudget(int64_t bytes) { sortBudget_ = bytes; }
  // Scratch files of this board's rewrites carry its stem in their names,
  // and each record file keeps a spare beside it from one rewrite to the
  // next (written only from the first record that differs), until
  // removeSpares.
  void tagScratchFiles(bool on) { tagScratch_ = on; }
  void removeSpares();

  // --- the records and positions every Part shares ---

  std::string openStem;           // stem of the selected board; empty when none
  BoardRecord wanted;             // the board asked for; then the selected board
  int32_t boardCount = 0;         // catalogue records
  IndexRecord incomingIndex;      // assembled by the import
  HeaderRecord incomingHeader;    // assembled by the import
  BoardRecord boardBuf;           // catalogue record read or written last
  IndexRecord currentIndex;       // index record read or written last
  HeaderRecord currentHeader;     // header record read or written last
  int32_t boardPos = 0;           // catalogue position of the board opened by position
  int32_t notePos = 0;            // index position of the current basenote
  int32_t basePos = 0;            // header position of its own header (resNo 0)
  int32_t msgPos = 0;             // header position of the current message
  int32_t lastOfficeItem = 0;     // last announcement or news item taken in
  std::vector<int> boardState;    // one entry per catalogue record

 private:
  void rebuildBoardMap();
  bool newBoardStem();
  bool stemInUse(std::string_view stem) const;
  void noteOutOfOrder();
  std::string markerPath() const;
  bool recoverOrder();
  // kept: the leading records left as they were.
  bool putInOrder(File& file, std::string_view suffix, int32_t count, int length, int32_t sorted, int32_t& kept);
  void rebuildIndexTail();
  void rebuildHeaderTail();
  void forgetTails();
  // The numbers at the front of a record (noteNo; noteNo and resNo), read
  // without the rest and remembered by position: bisections read little and
  // their first steps, the same every time, not at all.
  struct KeySlot {
    int32_t position = -1;
    int32_t noteNo = 0;
    int32_t resNo = 0;
  };
  const KeySlot& indexKey(int32_t position);
  const KeySlot& headerKey(int32_t position);
  int32_t basenoteBefore(int32_t position);
  void forgetKeys();
  int64_t readIndexBytes(int64_t offset, void* buf, int64_t count) const { return indexPending_.read(index_, offset, buf, count); }
  int64_t readHeaderBytes(int64_t offset, void* buf, int64_t count) const {
    return headerPending_.read(header_, &headerCache_, offset, buf, count);
  }
  void gatherIndex(int32_t position, const char* record);
  void gatherHeader(int32_t position, const char* record);

  File catalogue_;
  std::vector<BoardRecord> boards_;                    // the catalogue as read
  std::unordered_map<std::string, int32_t> boardMap_;  // name and title -> first position
  File index_;
  File header_;
  File text_;
  bool wide_ = false;  // the open board's records are the mailbox form
  int indexLength_ = 0;
  int32_t indexCount_ = 0;
  int32_t indexSorted_ = 0;
  int headerLength_ = 0;
  int32_t headerCount_ = 0;
  int32_t headerSorted_ = 0;
  int64_t textFileEnd_ = 0;   // end of the bytes already in the file
  int64_t textWrittenBack_ = 0;  // the bytes before it were handed to the device
  void startTextWriteback(bool all);
  std::string textPending_;   // appended bytes not yet written
  // Records appended during an import, written a block at a time.
  WriteBehind indexPending_;
  WriteBehind headerPending_;
  // Blocks read from the header and text files, forgotten on every write
  // that may reach them.
  mutable ReadCache headerCache_;
  ReadCache textCache_;
  bool outOfOrderMarked_ = false;
  int64_t sortBudget_ = kDefaultSortBudget;
  bool tagScratch_ = false;
  RewriteSpare indexSpare_, headerSpare_;
  int32_t indexKept_ = 0, headerKept_ = 0;
  std::string sparePath(char kind) const;  // kind: 'i' or 'n'
  // First tail position of each note number (pair), valid while the flag is.
  bool indexTailValid_ = false;
  bool headerTailValid_ = false;
  std::unordered_map<int32_t, int32_t> indexTail_;
  std::unordered_map<int64_t, int32_t> headerTail_;
  std::vector<int32_t> indexTailNotes_;  // noteNo per tail position
  std::vector<int64_t> headerTailKeys_;  // (noteNo, resNo) per tail position
  std::vector<KeySlot> indexKeys_;
  std::vector<KeySlot> headerKeys_;
};

}  // namespace kels
