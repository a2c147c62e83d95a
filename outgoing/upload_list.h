// The upload list: the user's queue of outgoing files (fileStem + ".kel"),
// four lines an entry, the upload file names, the editor run, and the
// "UPLOAD>> " screen that views, edits, deletes and purges the queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/pager.h"
#include "users/user_file.h"

namespace kels {

// One queued message: kind ("new_base", "new_base_G", "new_res",
// "response", "postmail", "profile"), two arguments and the upload file.
struct UploadEntry {
  std::string kind, first, second, file;
};

// Longest text of an entry line (the list's readers take 79 bytes with the
// line end).
inline constexpr size_t kEntryTextLimit = 77;

std::string uploadListPath(const UserRecord& user);
// Every whole entry of the list, each line trimmed; empty when there is none.
std::vector<UploadEntry> readUploadList(std::string_view listPath);
// The number of an upload file: the digits after its last "\" or "/".
int32_t uploadNumber(std::string_view file);
// uploadDir + "%05d" + "upl": one above the highest listed number, past any
// name that exists with or without an extension.  Creates nothing.
std::string nextUploadFileName(std::string_view listPath);
// Text cut to kEntryTextLimit bytes, never leaving a lone lead byte.
std::string entryLine(std::string_view text);
// Appends kind, first, second (each cut to fit) and file to the user's
// list.  False when the list cannot be opened or written completely.
bool appendUploadEntry(const UserRecord& user, std::string_view kind, std::string_view first,
                       std::string_view second, std::string_view file);
// True when file names a plain file in the upload directory: uploadDir
// followed by a name with no separator, not "." or "..".
bool isUploadFile(std::string_view file);
// True for a name with no separator or control byte that is not "." or "..".
bool isPlainFileName(std::string_view name);

// The editor run on a system path: the cursor shown for it, the editor's
// ".bak" copy removed when this run made it (a copy that was there before
// stays); returns the file's text length afterwards, 0 when it is empty or
// was not written (it is then created empty, mode 0600).
int64_t editFile(std::string_view path);
// The editor run on an upload file that holds what was handed to it (empty
// or missing for a new text).  True when the text was written; a file left
// empty or exactly as handed is removed and false returned.
bool editUploadFile(std::string_view path);

// The list view (tempDir + view.name): two header lines, then one
// 79-byte line per entry.  Returns the number of entries; lineCount is
// entries + 2, or 0 when the view cannot be written.
int32_t buildUploadView(ViewState& view, const UserRecord& user);
// Drops the entries whose files are gone, keeping the last one when none
// is left; the list is replaced only by a completely written new one.
// False when the list was left as it was because of a failure.
bool purgeUploadList(const UserRecord& user);
// The entry's file under its heading, paged under "<name>>> ".
void showUploadFile(const UploadEntry& entry);
// The "UPLOAD>> " screen.
void runUploadList(const UserRecord& user);

}  // namespace kels
