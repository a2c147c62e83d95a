// Read marks: a user's read-sequence file (fileStem + ".seq"), one 52-byte
// record per board and basenote holding the highest response read, kept in
// byte order so that each board's records form one range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/file.h"

namespace kels {

inline constexpr int seqRecordLength = 52;
inline constexpr size_t seqBoardNameWidth = 36;

// The read-mark record's fields, (offset, width): "%-36s %06ld %06ld\r\n".
struct SeqLayout {
  RecordField boardName, noteNo, readMark;
  int length;
};
inline constexpr SeqLayout kSeqLayout{{0, seqBoardNameWidth}, {37, 6}, {44, 6}, seqRecordLength};
static_assert(kSeqLayout.boardName.offset == 0 && fieldFollows(kSeqLayout.boardName, kSeqLayout.noteNo, 1) &&
              fieldFollows(kSeqLayout.noteNo, kSeqLayout.readMark, 1) &&
              static_cast<size_t>(kSeqLayout.length) == kSeqLayout.readMark.end() + 2);
// The mark of a thread set aside: above every response number.
inline constexpr int32_t setAsideMark = 10000;
// The largest note number or mark the six-digit fields hold.
inline constexpr int32_t seqFieldMax = 999999;

// One record: "%-36s %06ld %06ld\r\n".
struct SeqRecord {
  std::string boardName;  // at most 36 bytes
  int32_t noteNo = 0;     // 0 only in a board's placeholder
  int32_t readMark = 0;
};

// The 52 record bytes, or nothing when a number does not fit six digits or
// is negative (a longer record would break every record after it).  A
// longer board name is cut to 36 bytes.
std::optional<std::string> formatSeqRecord(const SeqRecord& r);
// A number field of a record as parseSeqRecord reads it.
int32_t seqRecordNumber(std::string_view record, RecordField field);
// Board name trimmed; numbers by decimal conversion from the start of their
// fields (as atol reads them: up to the blank after each), 0 when out of
// 32-bit range.
SeqRecord parseSeqRecord(std::string_view bytes);

// A basenote renumbered by the store (archived): in every registered user's
// read-sequence file (the user file's stems, + ".seq"), the record of
// (board, oldNo) becomes (board, newNo) with its mark, moved to its sorted
// place; the file keeps its length.  Files without such a record, or that
// cannot be opened, are left alone.  Each file is written whole under
// seqMovePath and renamed over the old one; a scratch file a kill left is
// removed first.  False, with failedFile naming the first file that could
// not be written, when a write did not reach a file.  Only a command that
// holds the store alone moves read marks (no reader has a file open).
bool moveReadMarks(std::string_view boardName, int32_t oldNo, int32_t newNo, std::string& failedFile);
// The scratch name of a read-sequence file while its marks are moved.
std::string seqMovePath(const std::string& seqPath);

// A read-sequence file left with records appended at its end (its mark file
// says how many records before them are in order): sorts them in as the
// insertions would have, and removes the mark.  False when the file could
// not be put right.
bool mendAppendedMarks(File& file, const std::string& path);

// One read-sequence file and, within it, the range of the selected board.
// The file is never loaded whole: a board's range is found by bisection and
// only its records are held in memory; every change is written to the file
// at once.  A new record is written at once too, but at the end of the file
// (with a mark file beside it, path + "~", naming how many records lie in
// order before it); the records after the board's range are moved up to
// make room only when another board is selected or the file is closed, once
// for all the board's new records.  A file found with its mark (the program
// was killed) has its appended records sorted in when it is next opened.
class SeqFile {
 public:
  SeqFile();
  ~SeqFile();
  SeqFile(const SeqFile&) = delete;
  SeqFile& operator=(const SeqFile&) = delete;

  void reset();  // close, clear path
  // Opens (creating it empty) path; prints "Can't open '%s' file.\n" on
  // failure.  True when open.  The file is held by one process at a time:
  // open waits (saying so once) while another kels holds it.
  bool open();
  enum class Opening { Opened, Failed, HeldElsewhere };
  // The same; with waitIfHeld false, a file held elsewhere is not waited for.
  Opening openHeld(bool waitIfHeld);
  void close();

  // Selects the board's range, adding its placeholder record when the
  // board has none.
  void useBoard(std::string_view name);
  // The read mark of note n on the selected board; 0 without a record.
  int32_t getMark(int32_t n);
  // Raises the mark of note n to m (never lowers it); m = -1 resets it to 0.
  // Returns the previous mark, or -1 for a new record (or a closed file).
  int32_t setMark(int32_t n, int32_t m);
  // The selected board's records, its new ones included (empty when the
  // file is closed or no board is selected), for readers that walk them in
  // note order a block at a time; valid until the next change.
  std::string_view rangeBytes() const;
  // Walk over the selected board's records (the placeholder included).
  // False past the range's end.
  bool firstMark(int32_t& n, int32_t& m);
  bool nextMark(int32_t& n, int32_t& m);

  // For readers that keep what they learned from the selected board's
  // marks.  The epoch is new (never used before in the process) whenever
  // the file is opened or closed or a board is selected; within one epoch
  // every change of a mark is counted, and changedSince names the notes
  // whose marks changed after the first `count` changes (in order, a note
  // perhaps more than once), or is false when that lies too far back.
  uint64_t markEpoch() const { return epoch_; }
  uint64_t markChanges() const { return changes_; }
  bool changedSince(uint64_t count, std::vector<int32_t>& notes) const;

  std::string path;       // set by the caller before open
  std::string boardName;  // the selected board
  File fd;
  bool isOpen = false;
  int32_t recordCount = 0;
  int32_t cursor = 0;
  int32_t rangeStart = -1;
  int32_t rangeEnd = -1;

 private:
  bool readRecord(int32_t p, char* out) const;
  int compareBoardAt(int32_t p) const;
  bool belongs(int32_t p) const;
  void findRangeEnd();
  std::string_view rangeRecord(int32_t p) const;  // p within the range
  int32_t noteAt(int32_t p) const;
  int32_t markAt(int32_t p) const;
  void writeRecordAt(int32_t p, const std::string& bytes);
  bool insertRecordAt(int32_t to, const std::string& bytes);
  // A new record at logical position at (inside the selected board's range).
  bool addRecord(int32_t at, const std::string& bytes);
  // Moves the records after the range up over the appended ones and writes
  // the range in its place; the mark file goes.
  bool settleAppended();
  int32_t diskPosition(int32_t p) const;  // where record p lies in the file now
  std::string markPath() const { return path + "~"; }
  // Records appended at the file's end, by their logical positions
  // (ascending) and their places in the file.
  struct Appended {
    int32_t position;
    int32_t slot;
  };
  std::vector<Appended> appended_;
  void newEpoch();
  void markChanged(int32_t n);
  static constexpr size_t kChangesKept = 256;
  uint64_t epoch_ = 0;
  uint64_t changes_ = 0;
  int32_t changed_[kChangesKept] = {};  // the last changes' notes, by change count modulo
  std::string key_;    // boardName padded to 36 bytes
  std::string range_;  // the selected board's records while open
};

}  // namespace kels
