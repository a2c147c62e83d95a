// What the log's reader hands to the storing side: the screens it found,
// in log order, as tasks gathered in batches, each batch with the bytes its
// tasks refer to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kels {

enum class TaskKind : uint8_t {
  SelectNote,      // text[0] name, text[1] title: a note screen's board
  SelectAnnounce,  // text[0] name, text[1] title: an announcement board
  CloseBoard,      // an office item out of sequence
  StoreNote,       // a note screen's records and body
  BodyPart,        // more of the body before it (continued)
  Mail,            // a mail to file in its recipients' mailboxes
  Office,          // an office item and its body
  Check,           // a question about the store the reader went on from
  End,             // the log's end (or the reader's stop)
};

// The questions whose answers decide how the reader goes on through the
// log.  It goes on from the answer a sound store gives; a different
// answer makes the import read the log again from there, waiting for each
// answer.
enum class CheckKind : uint8_t {
  NoteReady,         // the note screen's board is ready to store into
  OfficeReady,       // a board is selected and ready for an office item
  OfficeNumberFits,  // the next basenote number fits six digits
  OfficeRepeat,      // text[0] title, text[2] date, text[3] time: the item is filed already
  MailFiled,         // the mail just handed over was filed (or was a repeat)
};

// Bytes of a batch.
struct TextSpan {
  size_t at = 0, size = 0;
};

struct ImportTask {
  TaskKind kind = TaskKind::End;
  CheckKind check = CheckKind::NoteReady;
  bool assumed = false;        // Check: the answer the reader went on with
  bool awaited = false;        // Check: the reader waits for the answer
  bool lineEndsAsOne = false;  // StoreNote: the " Note " form's body
  bool news = false;           // Office: counted as news, else as an announcement
  bool continued = false;      // StoreNote, Office, BodyPart: the body goes on in a BodyPart
  bool checked = false;        // StoreNote: the board's readiness was assumed (the check before it)
  char flag = ' ';             // StoreNote: the index flag
  int32_t noteNo = 0, resNo = 0;
  int64_t size = 0;        // StoreNote: the incoming text size; Mail: the mail's size; Office: the body's
  int64_t extra = 0;       // Office: the title line's length
  int64_t barOffset = 0;   // the log offset the progress bar shows before the task runs
  uint64_t seq = 0;        // the task's place among all tasks of the reading
  // StoreNote: title, date, time, author, handle; Mail: envelope, From:
  // line, text; Office: title, full title, date, time.
  TextSpan text[5];
  size_t firstRun = 0, runs = 0;  // StoreNote, Office, BodyPart: the body's runs in the batch
  size_t firstRecipient = 0, recipients = 0;  // Mail: spans in the batch's recipient list
};

struct LogChunk;

struct TaskBatch {
  std::string bytes;
  std::vector<TextSpan> recipients;
  std::vector<ImportTask> tasks;
  // Bodies are runs of the log's own bytes, in chunks the batch keeps alive.
  std::vector<std::string_view> runs;
  std::vector<std::shared_ptr<const LogChunk>> chunks;

  std::string_view text(TextSpan s) const { return std::string_view(bytes).substr(s.at, s.size); }
  TextSpan add(std::string_view v) {
    TextSpan s{bytes.size(), v.size()};
    bytes += v;
    return s;
  }
  void clear() {
    bytes.clear();
    recipients.clear();
    tasks.clear();
    runs.clear();
    chunks.clear();
  }
};

}  // namespace kels
