// The log import (the command "l"): a capture log in, its note screens,
// mail and office items filed in the message store, with a progress bar
// and one summary line on the console.
//
// A map of the import: the stages, the thread that runs each, what it
// owns, and the queue between one stage and the next.  Follow a captured
// line from the top to its stored record at the bottom.
//
//   1. Cutting — a cutting thread ("kels-cutter") for each reading of the
//      log: ChunkSource (log_chunks.h) reads 256 KB chunks of the log into
//      buffers of the ChunkPool and cuts them into lines (up to and with
//      each LF, at most 255 bytes).  It owns the chunk it fills.
//        queue: ChunkSource's ready chunks, at most four ahead.
//   2. Reading — the reader thread ("kels-reader"), started first: the one
//      thread the import cannot do without.  LogParser (log_parser.h)
//      trims each line, tests the markers and reads the screens
//      (screens.h parses their lines); each screen becomes a task
//      (import_task.h: a board selection, a note screen's records, a mail,
//      an office item, a check on the store) in a TaskBatch, its body kept
//      as runs of the chunks' own bytes.  It owns its ReaderState (board,
//      last office item, mail list) and the batch it fills.  At the first
//      reading, PartedReading (parted_reading.h) has part readers
//      ("kels-part") read 1 MB parts side by side, each into batches it
//      keeps; the reader thread hands over a part's batches from the first
//      note screen where the reading before it agrees with it, reading
//      the stretches between as a whole.
//        queue: TaskQueue (task_queue.h), eight batches deep; the answers
//        to the checks the reader waits for go back through it.
//   3. Taking — the command's own thread (importLog, then StoringCrew in
//      storing_crew.h): takes the tasks in log order through a TaskStream
//      and runs everything but the note screens itself with its own
//      Importer — board selections (the catalogue, NoteStore::selectBoard),
//      mail (filed in each recipient's mailbox), office items, the answers
//      to checks — and draws the progress bar.  It owns the catalogue and
//      the mailboxes and announcement boards.  A note screen goes to the
//      lane of its board: each note board belongs to one storing thread
//      for the whole import, so its records are stored in log order.
//        queue: each lane's lots of up to 256 tasks (StoringCrew::Lane); the
//        taking thread waits for a lane to drain before it works on that
//        lane's boards itself.
//   4. Storing — the storing threads ("kels-store", one for every two
//      processors beyond the reading, one to six; none means the taking
//      thread stores everything).  Each has an Importer (importer.h) that
//      owns its open boards: per board its own NoteStore on the board's
//      files, its BoardMemo (memo.h: the records' keys, what decides new,
//      repeat or replaced without reading the files) and its IndexChanges.
//      Importer::storeNoteOn fills the incoming index and header records
//      and storeCapturedMessage appends the body to the board's text file
//      (stem + "r.kel") and writes its header record ("n.kel") and index
//      record ("i.kel").  Past its memory budgets an Importer puts a board
//      in order early (two at a time over all threads).
//   5. Closing — at the log's end (or an interrupt, or a failure): every
//      board of every Importer is closed, its index and header files put
//      in order (store/rewrite.h), four boards at a time ("kels-close");
//      replaced record files are let go on the late closer ("kels-closer").
//      Then the summary line.
//
// State shared between the threads is one ImportShared (import_shared.h),
// made by importLog and handed down: the scratch probe, the chunk pool, the
// user file with its lock, the read-marks lock and the slots for putting
// boards in order early.  Every lock is a Mutex (base/thread_safety.h) and
// what it guards is declared GUARDED_BY it; clang checks that at build.
//
// Failures: every thread but the reader may be missing (the work is done
// where it would have been handed over, and the bytes are the same); memory
// that runs out stops the storing between two messages (MemoryReserve in
// platform/resources.h), every board is closed as above, one line stands in
// place of the summary and the command ends with status 1.
#pragma once

#include <string>

namespace kels {

class NoteStore;
class UserFile;
struct ImportLimits;

// How an import ended.  Every way is reported on the console; all but Done
// set the exit status 1, and all but Done and LogNotFound end the command
// (whatever was stored is kept, every board it stored into put in order).
enum class ImportEnd {
  Done,         // the log's end was reached
  LogNotFound,  // the log could not be opened: nothing was touched
  Stopped,      // an interrupt came first: the summary, then a line saying so
  OutOfMemory,  // memory could not be had
  NoThread,     // not even the log's reader could be given a thread
  Failed,       // anything else the system refused
};

// Imports one capture log, named by the host's bytes as given on the
// command line (opened and shown back as given); an empty name is asked for
// on the console.
ImportEnd importLog(NoteStore& store, UserFile& users, const std::string& logName);
// The same within the given bounds on open boards and memory.
ImportEnd importLog(NoteStore& store, UserFile& users, const std::string& logName, const ImportLimits& limits);

}  // namespace kels
