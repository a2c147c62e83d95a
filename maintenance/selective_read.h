// The selective-read list, the hidden command `u`: "selread.lst" in the
// macro directory names, for every board of the catalogue, the ranges of
// basenotes 1-999 worth fetching on the network, leaving out the threads
// that the installation's users have set aside.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kels {

class NoteStore;
class UserFile;

// Only basenotes below this number take part in the list.
inline constexpr int32_t kSelectiveReadNotes = 1000;

// Per basenote 0-999 of one board: true when the thread counts as set aside.
using SetAsideFlags = std::array<bool, kSelectiveReadNotes>;

// The range lines of one board: one "-s %d -e %d\r\n" line per maximal run
// of notes 1-999 that are not set aside.
std::string selectiveReadRanges(const SetAsideFlags& aside);

// The whole command: reads every user's read marks (adding a board's
// placeholder record where a user has none, as every reader of the marks
// does), writes the list anew under a scratch name and puts it in place.
// False, after one line naming the file, when the list could not be written.
bool writeSelectiveReadList(NoteStore& store, UserFile& users);

}  // namespace kels
