// The message store: the board catalogue, the one selected board with its
// index, header and text files, the records every command works on, record
// access by position, locating basenotes and messages, and putting record
// files back in order when a board is closed after an import.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// One board of the catalogue as a listing shows it: its place, its record,
// and how many records its index and header files hold (from the files'
// lengths; for the selected board, what it holds now).
struct CatalogueEntry {
  int32_t position = 0;
  BoardRecord board;
  int32_t indexCount = 0;
  int32_t headerCount = 0;
};

// The catalogue and the one selected board.  Two kinds of faces: those that
// return what they read or found (boardAt, indexAt, headerAt, notePosition,
// messagePosition, ...) and change nothing the caller did not ask for, for
// readers that walk a board by positions; and the record operations that
// fill and use the shared current records and positions (readIndexRecord,
// findNote, findMessage, ...), on which the import is built.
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
  // Every board in catalogue order, with its files' record counts.
  std::vector<CatalogueEntry> listCatalogue() const;
  // The catalogue record at position; nothing outside the catalogue.
  std::optional<BoardRecord> boardAt(int32_t position) const;
  void readBoardRecord(int32_t position);   // fills boardBuf
  void writeBoardRecord(int32_t position);  // writes boardBuf; at boardCount appends
  // Finds or creates the board described by wanted and opens its files.
  // True when its files are open.  The stem is made a plain ASCII file
  // name; a new board whose stem is taken, or does not fit, gets a fresh
  // one; when no stem number is left the board is refused.
  bool selectBoard();
  // Opens the three files of openStem; true when all opened.  A board marked
  // out of order (an import cut short) is put in order first.
  bool openBoardFiles();
  // Closes the board's files, putting the record files in order first in
  // import mode.  openStem is kept: openBoardFiles can reopen them.
  void closeBoard();
  // After closeBoard: the leading records of the index and header files
  // that kept their places and numbers through it (what was read of them
  // before still holds).
  int32_t indexKeptAtClose() const { return indexKept_; }
  int32_t headerKeptAtClose() const { return headerKept_; }
  bool boardReady() const;
  bool isMailbox() const;  // wanted's name begins "mailbox."
  // Opens the board at a catalogue position (boardPos, and its boardState
  // entry back to kBoardUnexamined); false outside the catalogue or when
  // its files cannot be opened.
  bool openBoardAt(int32_t position);
  bool openFirstBoard();
  bool openNextBoard();  // the one after boardPos

  // The largest leading number among the catalogue's stems, plus one: the
  // number a caller puts at the front of a new note board's stem.
  int32_t nextStemNumber();
  // logDir + openStem + suffix, e.g. "i.kel", "n.kel", "r.kel".
  std::string boardFilePath(std::string_view suffix) const;

  // Import mode, an option of the board: records appended to its files and
  // its text are gathered in memory and written in blocks, the text is
  // handed to the device as it gathers, a board left out of order is marked
  // so that a cut-short import is mended at the next open, and closing puts
  // the record files in order.  Off, every write reaches the file at once
  // and closing leaves the files as they are.
  void setImportMode(bool on) { importMode_ = on; }
  bool importMode() const { return importMode_; }

  // --- the selected board's records, by position (the current records are
  // left alone) ---

  // Record counts, sorted counts and lengths of the selected board's files
  // (0 when closed).  A board that was put in order when last closed (every
  // board the reader opens) has its sorted count equal to its record count.
  int32_t indexRecordCount() const { return indexCount_; }
  int32_t indexSortedCount() const { return indexSorted_; }
  int indexRecordLength() const { return indexLength_; }
  int32_t headerRecordCount() const { return headerCount_; }
  int32_t headerSortedCount() const { return headerSorted_; }
  int headerRecordLength() const { return headerLength_; }

  // The record at position; nothing outside [0, record count).
  std::optional<IndexRecord> indexAt(int32_t position);
  std::optional<HeaderRecord> headerAt(int32_t position);
  // Up to count records from position from, read a block at a time; fewer
  // at the end of the file.
  std::vector<IndexRecord> indexRange(int32_t from, int32_t count);
  std::vector<HeaderRecord> headerRange(int32_t from, int32_t count);
  // Writes record at position (at the record count it appends); false when
  // nothing was written (board closed, a number too wide for its field, or
  // the file refused it).
  bool putIndexRecord(int32_t position, const IndexRecord& record);
  bool putHeaderRecord(int32_t position, const HeaderRecord& record);

  // Locating by bisection of the sorted prefix: a few record reads however
  // large the board or the thread.  Records after the sorted prefix are not
  // searched.
  // The index position of basenote noteNo.
  std::optional<int32_t> notePosition(int32_t noteNo);
  bool hasIndexRecord(int32_t noteNo) { return notePosition(noteNo).has_value(); }
  // The header position of message (noteNo, resNo).
  std::optional<int32_t> messagePosition(int32_t noteNo, int32_t resNo);
  // The header position of the note's first header: its basenote's own
  // (resNo 0), or its lowest response when the basenote was never captured.
  std::optional<int32_t> firstHeaderPosition(int32_t noteNo);
  // The header position of the note's last header (the thread after it
  // starts one further on).
  std::optional<int32_t> lastHeaderPosition(int32_t noteNo);

  // --- the current index and current header ---

  void readIndexRecord(int32_t position);
  bool writeIndexRecord(int32_t position);  // putIndexRecord of the current index
  void readHeaderRecord(int32_t position);
  bool writeHeaderRecord(int32_t position);  // putHeaderRecord of the current header
  // Passes the index records at positions (ascending) through change, as
  // readIndexRecord, change and writeIndexRecord would, but reading and
  // writing the file a block of records at a time.  change must keep each
  // record's note number.  The current index record is the last changed.
  // False when a write did not reach the file.
  bool changeIndexRecords(const std::vector<int32_t>& positions,
                          const std::function<void(int32_t, IndexRecord&)>& change);
  // notePosition; when found, the current index and notePos name it.
  // False: nothing changed.
  bool findNote(int32_t noteNo);
  // messagePosition; when found, the current header and msgPos name it and
  // basePos is its basenote's header: the nearest header before it with
  // resNo 0, but never outside the note's own headers (a note whose
  // basenote was never captured has its first response there).  False:
  // nothing changed.
  bool findMessage(int32_t noteNo, int32_t resNo);

  // Raw bytes of the index (header) file from offset, appended records not
  // yet written out included; the bytes read.
  int64_t readIndexBytesAt(int64_t offset, void* buf, int64_t count) const { return readIndexBytes(offset, buf, count); }
  int64_t readHeaderBytesAt(int64_t offset, void* buf, int64_t count) const { return readHeaderBytes(offset, buf, count); }

  // Shortens a sorted prefix (a record inside it was changed out of
  // order); never raises it.  closeBoard then puts the file in order.
  // In import mode, the first write or shortening that can leave a file
  // out of order leaves a mark file (stem + "u.kel") until it is in order
  // again, so a board whose import was cut short is put in order when next
  // opened.
  void setIndexSortedCount(int32_t count);
  void setHeaderSortedCount(int32_t count);
  bool catalogueOpen() const { return catalogue_.isOpen(); }
  bool indexOpen() const { return index_.isOpen(); }
  bool headerOpen() const { return header_.isOpen(); }
  bool textOpen() const { return text_.isOpen(); }

  // A basenote given a new number with its thread (archiving), as one
  // change: begin names it in the board's mark before any record changes,
  // end (once every record and read mark has its new number) takes it out.
  // A board opened with the change still named in its mark has it done
  // whole first.  False when the mark could not be written.
  bool beginRenumbering(int32_t oldNo, int32_t newNo, int32_t indexPosition);
  bool endRenumbering();
  // How read marks follow a renumbered basenote: every user's mark of
  // (board, oldNo) becomes (board, newNo); false (with the file that could
  // not be written) when one did not.  Set, process-wide, only by commands
  // that hold the store alone; without it a mend does the store's part and
  // leaves the rest, still named in the mark, to the next such command.
  using ReadMarkMover = bool (*)(std::string_view boardName, int32_t oldNo, int32_t newNo, std::string& failedFile);
  static void setReadMarkMover(ReadMarkMover mover);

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
  // A message's text: exactly the bytes [textOffset, textOffset + textSize)
  // of the header (fewer only where the text file ends), never a byte of
  // the message after it.
  std::string messageText(const HeaderRecord& header);
  // The part [from, from + count) of that text, cut to it.
  std::string messageText(const HeaderRecord& header, int64_t from, int64_t count);
  // The text file itself, for readers that walk it (seek, read, LineReader);
  // pending appends are written out first.  Appends go through appendText
  // only: the end is kept here.
  File& textFile();
  bool flushText();
  // Writes out the records and text gathered during an import: the text,
  // then the headers that point at it, then the index that counts them.
  bool flushWrites();
  // A write to one of the board's files that failed (a full disk, an I/O
  // error, a file removed): from then on nothing more is written to the
  // board, closing does not put it in order and its mark stays, so the next
  // opening mends it.  The file's path and the system's reason are kept.
  bool writeFailed() const { return writeFailed_; }
  // The same for a write of the command's outside the board's files (read
  // marks) that failed in the middle of a change to the board: the board
  // is left as a failed write leaves it.  Returns false.
  bool failOutside(const std::string& path);
  // A message the command could not finish storing (memory ran out in the
  // middle of it): what is gathered may hold part of it, so none of it is
  // written; the board is left as a failed write leaves it.
  void abandonGathered();
  const std::string& failedPath() const { return failedPath_; }
  const std::string& failedReason() const { return failedReason_; }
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

  // --- the shared records and positions ---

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
  bool noteOutOfOrder();
  bool writeMark();
  std::string markerPath() const;
  bool recoverOrder();
  bool mendUnfinished();
  bool wholeAfterFailure();
  struct Renumbering {
    int32_t oldNo = 0, newNo = 0, indexPosition = 0, headerCount = 0;
    std::string boardName;
  };
  static std::optional<Renumbering> parseRenumbering(std::string_view mark);
  bool redoRenumbering(const Renumbering& r);
  bool endRenumberingLine();
  int64_t markFirstLineLength() const;
  // Whether the last of the first count headers is a basenote whose thread
  // is written in two parts and that has no response, its index record
  // among those appended from firstNewIndex on.
  bool isFirstPartOnly(int32_t count, int32_t firstNewIndex);
  // The records [from, to) a block at a time; forHeaders stops where each
  // returns false.
  void forIndex(int32_t from, int32_t to, const std::function<void(int32_t, const IndexRecord&)>& each);
  void forHeaders(int32_t from, int32_t to, const std::function<bool(int32_t, const HeaderRecord&)>& each);
  bool failWrite(std::string_view suffix);
  bool flushIndex();
  bool flushHeaders();
  // kept: the leading records left as they were.
  bool putInOrder(File& file, std::string_view suffix, int32_t count, int length, int32_t sorted, int32_t& kept);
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
  // The first sorted header position whose key is not below (noteNo,
  // resNo); the sorted count when there is none.
  int32_t headerLowerBound(int32_t noteNo, int32_t resNo);
  void forgetKeys();
  // Record bytes at position into out, parsed; the bytes read.
  int64_t loadIndex(int32_t position, IndexRecord& out) const;
  int64_t loadHeader(int32_t position, HeaderRecord& out) const;
  int64_t readIndexBytes(int64_t offset, void* buf, int64_t count) const { return indexPending_.read(index_, offset, buf, count); }
  int64_t readHeaderBytes(int64_t offset, void* buf, int64_t count) const {
    return headerPending_.read(header_, &headerCache_, offset, buf, count);
  }
  bool gatherIndex(int32_t position, const char* record);
  bool gatherHeader(int32_t position, const char* record);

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
  // A renumbering whose read marks are still to move: the mark stays.
  bool renumberPending_ = false;
  // The lengths of the three files when the board was opened: what the
  // mark keeps, and what a mend never cuts below.
  int64_t startIndexBytes_ = 0, startHeaderBytes_ = 0, startTextBytes_ = 0;
  bool writeFailed_ = false;
  std::string failedPath_, failedReason_;
  bool importMode_ = false;
  int64_t sortBudget_ = kDefaultSortBudget;
  bool tagScratch_ = false;
  RewriteSpare indexSpare_, headerSpare_;
  int32_t indexKept_ = 0, headerKept_ = 0;
  std::string sparePath(char kind) const;  // kind: 'i' or 'n'
  std::vector<KeySlot> indexKeys_;
  std::vector<KeySlot> headerKeys_;
};

}  // namespace kels
