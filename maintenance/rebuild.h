// The commands `d` and `r`: every board of the catalogue written anew in
// one pass, dropping the responses written before a date and consecutive
// repeats of one message, with the texts packed in header order.
#pragma once

#include <string_view>

namespace kels {

class NoteStore;

// "00/00/00" drops no response by date (the command `r`).
inline constexpr std::string_view kNoDeleteDate = "00/00/00";

enum class RebuildResult {
  Done,
  BadDate,      // said, with the usage text; nothing changed
  WriteFailed,  // said with the file and the reason; that board is as it was
  Stopped,      // interrupted: the board being rebuilt is as it was
};

// The whole pass.  The store's catalogue is only read; a board that an
// import left out of order is put in order through the store first, since
// repeats are found only between neighbouring headers.
RebuildResult deleteAndRebuild(NoteStore& store, std::string_view date);

}  // namespace kels
