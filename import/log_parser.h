// The log's reader: walks a capture log line by line, recognises the
// screens in it and hands what they hold to the storing side as tasks.  It
// never touches the store; where the way on through the log depends on
// the store (a board that cannot be stored into leaves its body to be read
// as lines of their own), it asks a check, and either goes on from the
// answer a sound store gives (the storing side tells it apart) or waits
// for the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_safety.h"
#include "import/import_task.h"
#include "import/line_source.h"
#include "import/log_chunks.h"
#include "import/screens.h"

namespace kels {

class TaskQueue;
struct ImportShared;

// Whether the scratch directory takes the scratch files of mail and office
// items, tried once per import and shared by the reader and the storing side.
class ScratchProbe {
 public:
  bool usable(std::string_view name) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  int state_[2] GUARDED_BY(mutex_) = {0, 0};  // per scratch file: 0 untried, 1 usable, -1 not
};

// One mail list entry.
struct MailListEntry {
  int16_t number = 0;
  std::string sender;
  int32_t size = 0;
  bool notFiled = true;
};

// What the reader carries from one screen to the next.  A reading begun
// part way through the log does not know it: each part is unknown until
// that reading sets it.
struct ReaderState {
  // The note board of the last note screen is the one being stored into,
  // found ready: a note screen on it again selects nothing.
  bool noteBoardKnown = true, onNoteBoard = false;
  std::string noteBoardName, noteBoardTitle;
  bool boardSelectedKnown = true, boardSelected = false;  // a board was selected since the last close
  bool lastOfficeKnown = true;
  int32_t lastOfficeItem = 0;  // last announcement or news item taken in
  bool mailListKnown = true;
  std::vector<MailListEntry> mailList;

  static ReaderState unknown();
  // Whether a reading that went on from this state does what one from
  // the whole state would: every part it knows is the same.
  bool agreesWith(const ReaderState& whole) const;
  // This state's known parts, the rest from whole.
  ReaderState over(const ReaderState& whole) const;
};

// Thrown where a reading begun part way through the log needs a part of
// its state it does not know.
struct StateUnknown {};

// Where a reading of part of the log stood at the start of a note screen's
// first line.
struct Checkpoint {
  int64_t offset = 0;  // of the line
  uint64_t seq = 0;    // of the next task
  size_t batch = 0, task = 0;  // where the next task goes among the batches kept
  ReaderState state;
};

// One stretch of a reading of part of the log: from where it began (or
// went on knowing nothing) to where it stopped.
struct Stretch {
  std::vector<std::unique_ptr<TaskBatch>> batches;
  std::vector<Checkpoint> checkpoints;
  bool atLogEnd = false;  // its tasks end with the log's End
  int64_t endOffset = 0;  // of the line it stopped before
  uint64_t endSeq = 0;    // of its next task
  ReaderState endState;
};

// A reading of part of the log (the whole log when left as it is).
struct ReadingPart {
  int64_t start = 0;      // a line's start, unless skipToLine
  bool skipToLine = false;  // start is any offset: the lines up to the first LF are passed
  int64_t end = INT64_MAX;  // the reading stops at the first line it reaches at or past end
  int64_t limit = INT64_MAX;  // ... and is given up when it would read a chunk past limit
  ReaderState state;      // at start
  uint64_t seq = 0;       // of the first task
  // Batches are kept here instead of handed over, and the first
  // checkpoints with a known note board recorded.
  std::vector<std::unique_ptr<TaskBatch>>* kept = nullptr;
  std::vector<Checkpoint>* checkpoints = nullptr;
  size_t checkpointLimit = 0;
  // Where set (kept and checkpoints then being its last stretch's), a
  // reading that meets a line it cannot judge from what it knows (an office
  // item, not knowing the last one taken in; a numbered mail, not knowing
  // the mail list) ends its stretch before that line and goes on from the
  // next line in a new stretch, as if it knew nothing.  Every stretch's end
  // is filled in.
  std::vector<Stretch>* stretches = nullptr;
  // Asked at the first line of every note screen after the start: true
  // stops the reading there, before the line.
  std::function<bool(int64_t offset, const ReaderState& state)> stopAt;
};

class LogParser {
 public:
  // Reads from the log's start.  Tasks before replayFrom were run already
  // and are passed over; the check at replayFrom gets replayAnswer and the
  // reader waits for every answer after it.  Without a replay, awaitAll
  // makes it wait for every answer from the start.
  LogParser(const File& log, ImportShared& shared, TaskQueue& queue, bool awaitAll,
            std::optional<std::pair<uint64_t, bool>> replay = std::nullopt);
  // Reads a part of the log, going on from the answers a sound store gives.
  LogParser(const File& log, ImportShared& shared, TaskQueue& queue, ReadingPart part);
  LogParser(const LogParser&) = delete;
  LogParser& operator=(const LogParser&) = delete;

  // Reads the whole log or the part (until interrupted), ending with an
  // End task when it reaches the log's end.  Returns true at the log's end.
  bool run();

  // Where the reading stopped: the state, the next task's number and the
  // next line's offset.
  const ReaderState& state() const { return state_; }
  uint64_t seq() const { return seq_; }
  int64_t offset() const { return bar_; }

 private:
  // The screen readers, each called with the driver's trimmed line.
  void readNoteScreen(std::string_view line);
  void selectAnnounceBoard(std::string_view entry);
  void readMailList();
  void readNumberedMail(std::string_view line);
  bool readFromStyleMail(std::string& line);
  void readOfficeItem(int32_t number, bool news);

  bool nextLogLine(std::string& line);
  bool nextTrimmed(std::string_view& line);
  // Reads one body from the log into the task just started (or past it,
  // when the task is passed over).
  void readBody(bool lineEndsAsOne, int64_t size);
  void addRecipients(std::string_view line, size_t start, std::vector<std::string>& recipients);
  // A mail's header block, examined until its first empty line.
  struct MailHeader {
    std::string envelope, fromLine;
    std::vector<std::string> recipients;
    bool open = true;
  };
  // Examines taken, the line just taken, while the header block is open:
  // a "From " line is the envelope, a "From: " line is kept, a "To:" or
  // "Cc:" line and the lines after it that begin with a blank (taken with
  // take) are scanned for recipients, and an empty line closes the block.
  // False when take found no more lines.
  template <typename Take>
  bool examineHeaderLine(std::string& taken, MailHeader& header, Take&& take);
  bool isMailEnd(std::string_view line) const;
  // Hands a mail over; true when it is expected to be filed.
  bool handOverMail(const std::string& envelope, const std::string& fromLine, const std::string& text,
                    const std::vector<std::string>& recipients, int32_t size);
  // At a note screen's first line: whether the reading stops before it.
  bool atNoteScreen();
  // Whether a reading in stretches ends one before this office item or
  // numbered mail, not knowing how the reading of the whole log takes it.
  bool cannotJudgeOffice(int32_t number) const;
  bool cannotJudgeMail() const;
  // Hands over what the reading holds, ending its stretch (when read in
  // stretches) where it stands; the next stretch begins knowing nothing.
  void endStretch(bool atLogEnd);
  void beginStretch();
  void leaveNoteBoard();

  // A new task in the batch, or nullptr when a replay passes over it.
  ImportTask* start(TaskKind kind);
  // The answer to a check: the expected one, or the store's.
  bool outcome(CheckKind kind, bool expected, const OfficeItem* item = nullptr);
  void ship();
  void shipIfFull();

  ChunkSource source_;
  ImportShared& shared_;
  TaskQueue& queue_;
  std::unique_ptr<TaskBatch> batch_;
  bool awaitAll_;
  std::optional<std::pair<uint64_t, bool>> replay_;
  ReadingPart part_;
  uint64_t seq_ = 0;
  int64_t bar_ = 0;               // where the progress bar was last brought to
  size_t bodyTask_ = SIZE_MAX;    // the task whose body is being read, in the batch
  ReaderState state_;
  // The note screen's readiness check goes with its task.
  bool checkWithNote_ = false;
  std::string spareLine_;  // a trimmed line that needed changes inside it
  NoteMarker marker_;
  NoteSizeLine sizeLine_;
  std::string title_;
};

}  // namespace kels
