// Outside programs and the process itself: the program's own path, the
// command interpreter, the editor run on a converted text file, and typed
// names turned into host names in the locale's codeset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kels {

// The running program's path (/proc/self/exe); empty when unknown.
std::string ownProgramPath();

// The text quoted for /bin/sh as one word.
std::string shellQuote(std::string_view text);

// The host path of a system path that a user typed (Shift-JIS), converted
// to the locale's codeset like console text.
std::string typedPath(std::string_view sjisSystemPath);

// Runs a Shift-JIS command line through /bin/sh -c, converted to the
// locale's codeset, with the terminal handed back for the run; returns its
// exit status, or -1 when it could not run.  The full screen is not taken
// back: what the command printed stays on the normal screen until the next
// drawing (fullScreenStart) takes it again.
int runCommandLine(std::string_view sjisCommandLine);

// Runs the editor on a system path: "mifes" falls back to $VISUAL, $EDITOR,
// then vi when no program of that name is on PATH; the file name is
// shell-quoted; in a UTF-8 locale the file is converted to UTF-8 for the
// run and back afterwards (geta mark for what has no Shift-JIS form).
// Returns the exit status, or -1.
int runEditor(std::string_view editorCommand, std::string_view systemPath);

// True when a program of that name is found on PATH.
bool programOnPath(std::string_view name);

// Makes every allocation of at least bytes take memory of its own from the
// system, given back when it is freed.  Otherwise the allocator's threshold
// rises to the largest such block freed, later ones come from the heaps,
// and each thread's heap keeps the room of the largest it ever held.
void allocateLargeBlocksApart(size_t bytes);

// The processors this process may run on (at least 1).
int processorsAvailable();

// Gives the memory freed so far (of every thread's heap) back to the system.
void giveBackFreedMemory();

}  // namespace kels
