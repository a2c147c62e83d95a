// The log import (the command "l"): a capture log in, its note screens,
// mail and office items filed in the message store, with a progress bar
// and one summary line on the console.
#pragma once

#include <string>

namespace kels {

class NoteStore;
class UserFile;
struct ImportLimits;

// Imports one capture log; an empty name is asked for on the console.
// Everything is reported on the console; nothing is returned.
void importLog(NoteStore& store, UserFile& users, const std::string& logName);
// The same within the given bounds on open boards and memory.
void importLog(NoteStore& store, UserFile& users, const std::string& logName, const ImportLimits& limits);

}  // namespace kels
