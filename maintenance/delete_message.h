// Deleting from the board being read: one response ("D") or a whole note
// with its responses ("Z").  The board's record files are written anew
// without the removed records and swapped in whole (see store/board_swap.h);
// the texts stay in the text file, unreferenced, until the next rebuild
// packs it.  The board is open again afterwards, with fresh counts.
#pragma once

#include <cstdint>

namespace kels {

class NoteStore;

// The record files are copied about this many bytes at a time (a whole
// number of records): large writes, each run of kept records written
// straight from the block read.
inline constexpr int64_t kDeleteBlockBytes = 1 << 20;

enum class DeleteResult {
  Done,
  NotChanged,   // the new files could not be made: the board is as it was
  WriteFailed,  // said with the file and the reason; the board is as it was
};

// Removes every header of note noteNo and its index record.
DeleteResult zapNote(NoteStore& store, int32_t noteNo);

// Removes the header (noteNo, resNo), a response; the thread's response
// count then falls back to its highest remaining response (never rises).
DeleteResult deleteResponse(NoteStore& store, int32_t noteNo, int32_t resNo);

}  // namespace kels
