#include "reader/board_list.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"

namespace kels {

namespace {

constexpr int32_t kScanBlockRecords = 512;  // index records read at a time by the unread scan

// The user's read marks of the selected board, looked up in note order: the
// index's sorted prefix and the board's range of the read-sequence file are
// both in note number order, so one walk over each answers every lookup.
class MarkWalk {
 public:
  explicit MarkWalk(SeqFile& seq)
      : seq_(seq), range_(seq.rangeBytes()), count_(range_.size() / seqRecordLength) {}
  int32_t markOf(int32_t noteNo) {
    if (noteNo < last_) return seq_.getMark(noteNo);  // out of order: looked up
    last_ = noteNo;
    while (next_ < count_ && noteHere() < noteNo) {
      ++next_;
      noteKnown_ = false;
    }
    return next_ < count_ && noteHere() == noteNo ? field(next_, kSeqLayout.readMark) : 0;
  }

 private:
  int32_t field(size_t k, RecordField f) const {
    return seqRecordNumber(std::string_view(range_.data() + k * seqRecordLength, seqRecordLength), f);
  }
  // The note number of the record the walk stands on, decoded once.
  int32_t noteHere() {
    if (!noteKnown_) {
      note_ = field(next_, kSeqLayout.noteNo);
      noteKnown_ = true;
    }
    return note_;
  }
  SeqFile& seq_;
  std::string_view range_;
  size_t count_ = 0;
  size_t next_ = 0;
  int32_t note_ = 0;
  bool noteKnown_ = false;
  int32_t last_ = INT32_MIN;
};

// True when some thread of the selected board has a response above the
// user's read mark.  Only each record's note number and response count are
// decoded; the file is read a block at a time and the scan stops at the
// first such thread.
bool boardHasUnread(NoteStore& store, SeqFile& seq) {
  const int32_t count = store.indexSortedCount();
  const int length = store.indexRecordLength();
  if (count <= 0 || length <= 0) return false;
  const IndexLayout& layout = indexLayout(store.isMailbox());
  MarkWalk marks(seq);
  std::string block;
  for (int32_t first = 0; first < count; first += kScanBlockRecords) {
    const int32_t n = std::min(kScanBlockRecords, count - first);
    block.resize(static_cast<size_t>(n) * static_cast<size_t>(length));
    const int64_t got = store.readIndexBytesAt(static_cast<int64_t>(first) * length, block.data(),
                                               static_cast<int64_t>(block.size()));
    if (got <= 0) return false;
    for (int64_t at = 0; at + length <= got; at += length) {
      std::string_view record(block.data() + at, static_cast<size_t>(length));
      if (marks.markOf(fieldNumber32(record, layout.noteNo)) < fieldNumber32(record, layout.resCount)) return true;
    }
    if (got < static_cast<int64_t>(block.size())) return false;
  }
  return false;
}

}  // namespace

bool boardListed(std::string_view boardName, std::string_view userId) {
  const std::string_view prefix = texts::mailboxPrefix;
  if (boardName.substr(0, prefix.size()) != prefix) return true;
  const std::string_view owner = boardName.substr(prefix.size());
  if (owner == userId) return true;
  return settings().generalMailRead && owner == std::string_view(texts::generalMailbox);
}

bool writeBoardList(NoteStore& store, ViewState& view, std::string_view userId, SeqFile& seq) {
  view.notice.clear();
  if (!store.boardReady()) return false;
  File out;
  if (!out.open(settings().tempDir + view.name, OpenMode::WriteTruncate)) return false;
  std::string page;
  page += texts::boardListHead;
  view.lineCount = 2;
  if (store.boardState.size() < static_cast<size_t>(store.boardCount))
    store.boardState.resize(static_cast<size_t>(store.boardCount), kBoardUnexamined);
  const int32_t boards = store.boardCount;
  for (int32_t i = 0; i < boards; ++i) {
    const std::optional<BoardRecord> found = store.boardAt(i);
    if (!found) continue;
    const BoardRecord& board = *found;
    if (!boardListed(board.name, userId)) continue;
    int& state = store.boardState[static_cast<size_t>(i)];
    if (settings().markUnread && state == kBoardUnexamined) {
      state = kBoardNothingUnread;
      store.wanted = board;
      if (store.selectBoard()) {
        seq.useBoard(board.name);
        if (boardHasUnread(store, seq)) state = kBoardHasUnread;
      }
    }
    char number[16];
    std::snprintf(number, sizeof number, "%9d", static_cast<int>(i + 1));
    std::string line = number;
    line += state == kBoardHasUnread ? '+' : ' ';
    line += board.name;
    line += " [ ";
    line += board.title;
    line += " ]";
    page += viewDataLine(line);
    ++view.lineCount;
  }
  view.size = static_cast<int32_t>(page.size());
  return out.write(page) == static_cast<int64_t>(page.size()) && out.flush();
}

}  // namespace kels
