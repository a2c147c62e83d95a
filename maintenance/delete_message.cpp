#include "maintenance/delete_message.h"

#include <functional>
#include <string>

#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "store/board_swap.h"
#include "store/note_store.h"
#include "store/records.h"

namespace kels {

namespace {

constexpr int64_t kBlockRecords = 8192;

struct RecordKey {
  int32_t noteNo;
  int32_t resNo;
};

// A record's leading numbers: noteNo, and in a header record resNo (the
// index and header layouts agree on noteNo; resNo is read in header files
// only).
RecordKey keyOf(std::string_view record, bool header) {
  return {fieldNumber32(record, kHeaderLayout.noteNo), header ? fieldNumber32(record, kHeaderLayout.resNo) : 0};
}

// Copies the first count records of source to a new file at target, a block
// at a time, leaving out those that drop says.  False, with the file and the
// reason said, when a read or a write failed.
bool copyRecordsExcept(const std::string& source, const std::string& target, int recordLength, int32_t count,
                       bool header, const std::function<bool(RecordKey)>& drop, bool& created) {
  File in, out;
  created = false;
  if (!in.open(source, OpenMode::Read)) return false;
  if (!out.open(target, OpenMode::WriteTruncate, 0666)) return false;
  created = true;
  std::string block, kept;
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    int64_t records = std::min<int64_t>(kBlockRecords, count - first);
    block.resize(static_cast<size_t>(records * recordLength));
    if (in.readAt(first * recordLength, block.data(), static_cast<int64_t>(block.size())) !=
        static_cast<int64_t>(block.size())) {
      consolePrintf(texts::cantReadBecause.c_str(), source.c_str(), lastSystemError().c_str());
      return false;
    }
    kept.clear();
    for (int64_t r = 0; r < records; ++r) {
      std::string_view record(block.data() + r * recordLength, static_cast<size_t>(recordLength));
      if (!drop(keyOf(record, header))) kept.append(record);
    }
    if (out.write(kept) != static_cast<int64_t>(kept.size())) {
      consolePrintf(texts::cantWriteBecause.c_str(), target.c_str(), lastSystemError().c_str());
      return false;
    }
  }
  return true;
}

// Swaps the written scratch files in and opens the board again.
DeleteResult swapAndReopen(NoteStore& store) {
  std::string failedPath, reason;
  store.closeBoard();
  SwapResult swapped = swapBoardFiles(store.openStem, failedPath, reason);
  if (swapped != SwapResult::Done) consolePrintf(texts::cantWriteBecause.c_str(), failedPath.c_str(), reason.c_str());
  syncBoardNames();
  store.openBoardFiles();
  return swapped == SwapResult::Done ? DeleteResult::Done : DeleteResult::WriteFailed;
}

DeleteResult abandon(NoteStore& store, bool created) {
  removeBoardScratch(store.openStem);
  return created ? DeleteResult::WriteFailed : DeleteResult::NotChanged;
}

}  // namespace

DeleteResult zapNote(NoteStore& store, int32_t noteNo) {
  if (!store.boardReady()) return DeleteResult::NotChanged;
  auto ofNote = [noteNo](RecordKey k) { return k.noteNo == noteNo; };
  bool created = false;
  if (!copyRecordsExcept(store.boardFilePath("i.kel"), boardScratchPath(store.openStem, 'i'),
                         store.indexRecordLength(), store.indexSortedCount(), false, ofNote, created))
    return abandon(store, created);
  if (!copyRecordsExcept(store.boardFilePath("n.kel"), boardScratchPath(store.openStem, 'n'),
                         store.headerRecordLength(), store.headerSortedCount(), true, ofNote, created))
    return abandon(store, created);
  return swapAndReopen(store);
}

DeleteResult deleteResponse(NoteStore& store, int32_t noteNo, int32_t resNo) {
  if (!store.boardReady()) return DeleteResult::NotChanged;
  int32_t highest = -1;
  auto theResponse = [&](RecordKey k) {
    if (k.noteNo != noteNo) return false;
    if (k.resNo == resNo) return true;
    highest = std::max(highest, k.resNo);
    return false;
  };
  bool created = false;
  if (!copyRecordsExcept(store.boardFilePath("n.kel"), boardScratchPath(store.openStem, 'n'),
                         store.headerRecordLength(), store.headerSortedCount(), true, theResponse, created))
    return abandon(store, created);
  DeleteResult result = swapAndReopen(store);
  if (result != DeleteResult::Done) return result;
  // The thread's count falls back to its highest remaining response.
  if (std::optional<int32_t> at = store.notePosition(noteNo)) {
    std::optional<IndexRecord> note = store.indexAt(*at);
    if (note && note->resCount > highest) {
      note->resCount = std::max(highest, 0);
      if (!store.putIndexRecord(*at, *note)) return DeleteResult::WriteFailed;
    }
  }
  return DeleteResult::Done;
}

}  // namespace kels
