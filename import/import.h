// The log import (the command "l"): a capture log in, its note screens,
// mail and office items filed in the message store, with a progress bar
// and one summary line on the console.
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
