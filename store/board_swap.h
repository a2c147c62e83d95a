// Replacing a board's three files (index, headers, text) by new ones in one
// step that a kill cannot leave half done.  The new files are written whole
// under scratch names beside the old (stem + "i.tmp", "n.tmp", "r.tmp") and
// synced; then a swap mark (stem + "c.tmp") says that they are complete, the
// three are renamed over the old files (the header file first), and the mark
// goes.  A board found
// with scratch files and no mark is left as it was (the scratch files go);
// one found with the mark has its renames finished.  Every command that
// opens a board settles it first, so a rebuild or a delete cut short at any
// moment leaves either the old board or the new one.
#pragma once

#include <string>
#include <string_view>

namespace kels {

// A stem from the catalogue may come from an older installation (with
// Shift-JIS bytes); it is used unless it could leave the log directory.
bool stemNamesPlainFile(std::string_view stem);

// logDir + stem + kind + ".tmp", kind 'i', 'n' or 'r': a new file being written.
std::string boardScratchPath(std::string_view stem, char kind);

enum class SwapResult {
  Done,
  NotDurable,  // the new files or the mark could not be synced: nothing changed
  Unfinished,  // a rename failed after the mark: the next opening finishes it
};

// Puts the scratch files in place of the board's files: the header file's
// always, the index and text files' where they were written.  Each scratch
// file must be complete and closed.  On a failure, failedPath and reason
// name what failed; on NotDurable the scratch files are removed.
SwapResult swapBoardFiles(std::string_view stem, std::string& failedPath, std::string& reason);

// Makes the swaps done so far durable (the log directory's names).
bool syncBoardNames();

// Finishes or undoes a swap that a command did not complete; nothing when
// none was left.  False when a rename to finish it failed.
bool settleBoardSwap(std::string_view stem);

// Removes the board's scratch files (a new board abandoned before its swap).
void removeBoardScratch(std::string_view stem);

}  // namespace kels
