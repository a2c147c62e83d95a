// The storing side of the import, shared by the driver and its tests: the
// bodies the log's reader hands over, the import's limits and the storing
// of captured messages, mail and office items.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "import/import_task.h"
#include "import/index_changes.h"
#include "import/log_parser.h"
#include "import/line_source.h"
#include "import/memo.h"
#include "import/screens.h"
#include "import/task_queue.h"
#include "platform/file.h"
#include "store/note_store.h"

namespace kels {

struct ImportShared;

// A write to a board's files that failed: the import stops there, naming
// the file and the system's reason.
struct StoreWriteFailure : std::runtime_error {
  StoreWriteFailure(std::string file, std::string why)
      : std::runtime_error(why), path(std::move(file)), reason(std::move(why)) {}
  std::string path;
  std::string reason;
};
// Throws StoreWriteFailure when a write to the board failed.
inline void throwOnWriteFailure(const NoteStore& board) {
  if (board.writeFailed()) throw StoreWriteFailure(board.failedPath(), board.failedReason());
}

struct ImportCounts {
  int32_t basenotes = 0, responses = 0, mails = 0, announces = 0, news = 0;
};

// The summary line for the counts, newline included.
std::string summaryLine(const ImportCounts& counts);

// The import's bounds on open files and memory; tests lower them to make
// boards close, settle and reopen often.  With several storing threads the
// memory bounds are shared out among their importers (see StoringCrew).
struct ImportLimits {
  // Boards kept open side by side by each importer (three files each; the
  // process's file limit, shared among the importers, may lower it).
  size_t openBoards = 1000;
  // Records the memos hold in memory (appended or changed since their board
  // was last put in order); past it the board holding most is put in order.
  size_t heldRecords = 1'050'000;
  // Memory of the sorted records read back and kept in blocks, over all
  // boards (bytes of their entries: 16 a message, 40 a basenote), and 24
  // bytes more for each held record fewer than heldRecords.
  size_t cachedBytes = size_t{16} << 20;
  // Index changes waiting to be written, over all boards.
  size_t pendingIndexChanges = size_t{1} << 18;
  // Memory of the writes the open boards gather (bytes), over all boards;
  // past it the board holding most writes them out.
  size_t gatheredBytes = size_t{24} << 20;
  // Working memory of putting one board in order (bytes): a larger board
  // is merged from the file instead of sorted whole in memory.
  int64_t sortBudget = int64_t{8} << 20;
  // The log's reader goes on ahead of the storing from the answers a sound
  // store gives; false makes it wait for every answer (the same bytes,
  // slower), as it does anyway once the store has answered otherwise.
  bool readAhead = true;
  // Threads that store note screens beside the one that takes everything
  // else, each with boards of its own; 0 stores everything on one.  (The
  // command's import takes as many as the processors allow.)
  size_t storingThreads = 3;
  // Threads that read the log's parts side by side at the first reading,
  // and the size of a part; fewer than two read it as a whole.
  size_t readingThreads = 3;
  int64_t readingPart = int64_t{1} << 20;
};

// The boards each of importers importers may keep open side by side, at
// most wanted: the process's open-file limit is raised toward what they
// need and shared out among them.
size_t boardsOpenAtOnce(size_t wanted, size_t importers);

// A body the reader handed over: runs of the log's bytes, in one batch or
// going on in the next.
class PreparedBody final : public LineSource {
 public:
  void reset(TaskStream& stream, const TaskBatch& batch, const ImportTask& task) {
    stream_ = &stream;
    take(batch, task);
  }
  // A body whose runs are all in batch.
  void reset(const TaskBatch& batch, const ImportTask& task) {
    stream_ = nullptr;
    take(batch, task);
    continued_ = false;
  }
  bool next(std::string_view& piece) override;
  // Takes what is left of the body.
  void drain() {
    std::string_view piece;
    while (next(piece)) {
    }
  }

 private:
  void take(const TaskBatch& batch, const ImportTask& task) {
    runs_ = batch.runs.data() + task.firstRun;
    left_ = task.runs;
    continued_ = task.continued;
  }
  TaskStream* stream_ = nullptr;
  const std::string_view* runs_ = nullptr;
  size_t left_ = 0;
  bool continued_ = false;
};

// The storing side of the import: runs the tasks the log's reader hands
// over, keeping many boards open at once.
class Importer {
 public:
  Importer(NoteStore& store, ImportShared& shared, const ImportLimits& limits = {});
  ~Importer() {
    try {
      closeAll();
    } catch (...) {  // what failed was told where the boards were closed first
    }
  }
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  // Runs one task taken from stream (a body going on in further tasks is
  // taken from it too).  A mail is passed over: it is filed mailbox by
  // mailbox through fileMailTo, each where its importer is.
  void run(TaskStream& stream, const ImportTask& task);
  // The answer to a check, as the store stands (whether a mail was filed
  // is known where it was filed).
  bool answer(const TaskBatch& batch, const ImportTask& check);

  // Stores the incoming records with the body from source (see the body
  // size rules); returns 1.
  int storeCapturedMessage(LineSource& source, int32_t& basenotes, int32_t& responses, bool lineEndsAsOne);
  // Files the prepared mail into the selected mailbox as a response in its
  // sender's thread.
  int fileMailInMailbox(std::string_view mailText, const IndexRecord& index, const HeaderRecord& header,
                        int32_t size, bool& notFiled, int32_t& mails);

  // Closes the board being stored into (an office item out of sequence).
  // A ready board stays open for the import: it only stops being the one
  // stored into, and is put in order with the others when the import ends
  // (the bytes are the same; a capture without its announcement boards
  // closes its note boards again and again).
  void closeBoard();
  // Closes every board the import opened, putting each in order.
  void closeAll();
  // The same for several importers at once (their boards put in order side
  // by side).
  static void closeAll(std::span<Importer* const> importers);
  ImportCounts counts;

  // A board the import keeps open while the capture moves between boards:
  // its own store object on the board's files, and its memo.
  // The board's records as its store object reads them.
  class StoreReader : public RecordReader {
   public:
    explicit StoreReader(const NoteStore& store) : store_(store) {}
    int64_t readRecords(bool header, int64_t offset, char* out, int64_t count) const override {
      return header ? store_.readHeaderBytesAt(offset, out, count) : store_.readIndexBytesAt(offset, out, count);
    }

   private:
    const NoteStore& store_;
  };
  struct OpenBoard {
    std::unique_ptr<NoteStore> store;
    std::unique_ptr<StoreReader> reader;
    BoardMemo* memo = nullptr;  // kept in memos_ while the board is closed
    IndexChanges indexChanges;  // by index position
    uint64_t lastUse = 0;
    size_t gathered = 0;  // the store's gathered memory when last looked at
    // Set once the board can take nothing more (it could not be put in
    // order or read back); read by the thread that answers the reader's checks.
    std::atomic<bool> broken{false};
    bool unbuilt = false;  // its memo is built when it is first stored into
    // The index record count when a close last let the board go without
    // putting its files in order (SIZE_MAX: none since it was opened): until
    // a record is appended, its last record is the one with the highest
    // number, as it would be in files put in order.
    size_t closedAt = SIZE_MAX;
  };

  // ---- for storing on several threads -------------------------------------
  // Whether the board being stored into is ready to take records.
  bool ready() const;
  // The board being stored into, when it is ready (or will be, once its
  // memo is built).
  OpenBoard* readyBoard();
  // Boards opened from here on have their memos built where they are first
  // stored into (on the thread storing them), not when they are selected.
  void buildMemosWhereUsed() { buildLater_ = true; }
  // The open board a selection of name, title and mark would only make the
  // one stored into; nullptr when it would consult the catalogue.  Reads
  // only what selections change, so it may be asked while another thread
  // stores into this importer's boards.
  OpenBoard* openFor(std::string_view name, std::string_view title, char mark);
  // Makes board (open in this importer) the one stored into, its memo built.
  void makeCurrent(OpenBoard& board);
  // Stores a note screen whose body runs are all in batch into board, or
  // closes board (a CloseBoard task).
  void storeNoteOn(OpenBoard& board, const TaskBatch& batch, const ImportTask& task);
  // Files the mail task into the mailbox of id (or the general mailbox);
  // notFiled goes false when it was filed or was there already.
  void fileMailTo(std::string_view id, const TaskBatch& batch, const ImportTask& task, bool& notFiled);
  // The key under which selections of name and title meet: what the
  // catalogue makes of them.
  static void selectionKey(std::string_view name, std::string_view title, std::string& key);

 private:
  int select(const BoardRecord& wanted);
  void activate(OpenBoard& board);
  // The board being stored into is that no more; closed: as if its files
  // had been put in order.
  void letGo(bool closed);
  void closePooled(const std::string& stem);
  void readIndex(int32_t position);
  void writeIndexNow(int32_t position);
  void changeIndexLater(int32_t position, int32_t resCount, char flag, const std::string* title);
  static void applyChange(IndexRecord& record, const IndexChanges& changes, int32_t position);
  // Writes the board's waiting index changes (its own files only).
  static void writeIndexChanges(OpenBoard& board);
  void flushIndex(OpenBoard& board);
  void trimPool();
  bool settle(OpenBoard& board);
  // Whether the board's memo counts the records its files hold; the memo
  // built from its files, and whether it then does.
  static bool memoMatches(const OpenBoard& board);
  static bool buildMemo(OpenBoard& board);
  void account(OpenBoard& board);
  void keepGatheredBounded();
  void keepMemoryBounded();
  // Copies (or, with write false, reads past) one body; returns the bytes
  // taken when keep is given.
  void copyBody(LineSource& source, bool lineEndsAsOne, int64_t size, bool write, std::string* keep);
  void storeBody(LineSource& source, bool lineEndsAsOne, int32_t& basenotes, int32_t& responses);
  bool archiveBasenote(int32_t position, int32_t oldNo);
  void selectNoteBoard(std::string_view name, std::string_view title);
  void selectAnnounceBoard(std::string_view name, std::string_view title);
  void selectMailbox(std::string_view id);
  void storeNote(const TaskBatch& batch, const ImportTask& task);
  int32_t nextOfficeNumber() const;
  // The note number of the filed office item with this title, date and
  // time (-1: none); whole when its body is filed too.
  int32_t filedOfficeItem(std::string_view title, std::string_view date, std::string_view time, bool& whole) const;
  bool isOfficeRepeat(std::string_view title, std::string_view date, std::string_view time) const;
  void storeOfficeItem(const TaskBatch& batch, const ImportTask& task);

  NoteStore& store_;  // the catalogue, and the import's per-run members
  ImportShared& shared_;
  ImportLimits limits_;
  MemoShare share_;
  std::unordered_map<std::string, OpenBoard> pool_;       // by stem
  // Every board's memo by stem, kept while its board is closed, so that a
  // reopen reads nothing.
  std::unordered_map<std::string, std::unique_ptr<BoardMemo>> memos_;
  std::unordered_map<std::string, std::string> stemOf_;  // name and title -> stem
  uint64_t useClock_ = 0;
  size_t poolBoards_ = 0;
  size_t pendingChanges_ = 0;  // index changes not yet written, over all boards
  size_t gathered_ = 0;        // the open boards' gathered memory, as last looked at
  OpenBoard* active_ = nullptr;
  NoteStore* board_ = nullptr;  // the board being stored into
  BoardMemo* memo_ = nullptr;
  std::string selectKey_;
  PreparedBody body_;    // the body of the task being run
  // The note screen being stored, when its fields are clean: their hashes.
  const FieldHashes* incomingHashes_ = nullptr;
  bool buildLater_ = false;
  std::string notice_;  // the cut notice after the body being stored
};

}  // namespace kels
