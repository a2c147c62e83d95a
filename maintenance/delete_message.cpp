#include "maintenance/delete_message.h"

#include <algorithm>
#include <string>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "store/board_swap.h"
#include "store/note_store.h"
#include "store/records.h"

namespace kels {

namespace {

// The new file's bytes are handed to the device every few megabytes as they
// are written, so that the sync before the swap finds little left to do.
constexpr int64_t kWritebackBytes = 4 * 1024 * 1024;

// A record's noteNo (the index and header layouts agree on it) and a
// header's resNo.
int32_t noteNoOf(std::string_view record) { return fieldNumber32(record, kHeaderLayout.noteNo); }
int32_t resNoOf(std::string_view header) { return fieldNumber32(header, kHeaderLayout.resNo); }

// Copies the first count records of source to a new file at target, a block
// at a time, leaving out those that drop says; each run of kept records is
// written straight from the block read.  False, with the file and the reason
// said, when a read or a write failed.
template <typename Drop>
bool copyRecordsExcept(const std::string& source, const std::string& target, int recordLength, int32_t count,
                       Drop&& drop, bool& created) {
  File in, out;
  created = false;
  if (!in.open(source, OpenMode::Read)) return false;
  if (!out.open(target, OpenMode::WriteTruncate, 0666)) return false;
  created = true;
  const int64_t blockRecords = std::max<int64_t>(1, kDeleteBlockBytes / recordLength);
  std::string block(static_cast<size_t>(blockRecords * recordLength), '\0');
  int64_t written = 0, handedOver = 0;
  auto put = [&](const char* bytes, int64_t size) {
    if (size == 0) return true;
    if (out.write(bytes, size) != size) {
      consolePrintf(texts::cantWriteBecause.c_str(), target.c_str(), lastSystemError().c_str());
      return false;
    }
    written += size;
    if (written - handedOver >= kWritebackBytes) {
      out.startWriteback(handedOver, written - handedOver);
      handedOver = written;
    }
    return true;
  };
  for (int64_t first = 0; first < count; first += blockRecords) {
    const int64_t records = std::min<int64_t>(blockRecords, count - first);
    const int64_t bytes = records * recordLength;
    if (in.readAt(first * recordLength, block.data(), bytes) != bytes) {
      consolePrintf(texts::cantReadBecause.c_str(), source.c_str(), lastSystemError().c_str());
      return false;
    }
    int64_t runStart = 0;  // the first byte of the block's run of kept records
    for (int64_t at = 0; at < bytes; at += recordLength) {
      std::string_view record(block.data() + at, static_cast<size_t>(recordLength));
      if (!drop(record)) continue;
      if (!put(block.data() + runStart, at - runStart)) return false;
      runStart = at + recordLength;
    }
    if (!put(block.data() + runStart, bytes - runStart)) return false;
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

// One delete at a time among the readers of the store, each on the board's
// files as they are now: another reader may have replaced them since this
// one opened them, and the scratch files have one name per board.  The
// catalogue is the lock's file: it lasts, and readers never change it.
class FreshBoard {
 public:
  explicit FreshBoard(NoteStore& store) {
    if (guard_.open(settings().logDir + "notefile.kel", OpenMode::Read)) guard_.lock(LockKind::Exclusive);
    store.closeBoard();
    store.openBoardFiles();
  }

 private:
  File guard_;
};

DeleteResult abandon(NoteStore& store, bool created) {
  removeBoardScratch(store.openStem);
  return created ? DeleteResult::WriteFailed : DeleteResult::NotChanged;
}

}  // namespace

DeleteResult zapNote(NoteStore& store, int32_t noteNo) {
  if (!store.boardReady()) return DeleteResult::NotChanged;
  FreshBoard fresh(store);
  if (!store.boardReady()) return DeleteResult::NotChanged;
  auto ofNote = [noteNo](std::string_view record) { return noteNoOf(record) == noteNo; };
  bool created = false;
  if (!copyRecordsExcept(store.boardFilePath("i.kel"), boardScratchPath(store.openStem, 'i'),
                         store.indexRecordLength(), store.indexSortedCount(), ofNote, created))
    return abandon(store, created);
  if (!copyRecordsExcept(store.boardFilePath("n.kel"), boardScratchPath(store.openStem, 'n'),
                         store.headerRecordLength(), store.headerSortedCount(), ofNote, created))
    return abandon(store, created);
  return swapAndReopen(store);
}

DeleteResult deleteResponse(NoteStore& store, int32_t noteNo, int32_t resNo) {
  if (!store.boardReady()) return DeleteResult::NotChanged;
  FreshBoard fresh(store);
  if (!store.boardReady()) return DeleteResult::NotChanged;
  int32_t highest = -1;
  auto theResponse = [&](std::string_view header) {
    if (noteNoOf(header) != noteNo) return false;
    const int32_t res = resNoOf(header);
    if (res == resNo) return true;
    highest = std::max(highest, res);
    return false;
  };
  bool created = false;
  if (!copyRecordsExcept(store.boardFilePath("n.kel"), boardScratchPath(store.openStem, 'n'),
                         store.headerRecordLength(), store.headerSortedCount(), theResponse, created))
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
