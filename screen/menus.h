// The two loops between the pager and the reader's logic: the message pager,
// which moves within the current message and hands every other command key
// back, and the list menu with its cursor bar, used by every list the
// reader shows (boards, the board index, a response index, the upload list).
// Both show the view file tempDir + view.name and know nothing of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "screen/pager.h"

namespace kels {

class File;

// Shows the message view (4 header lines) under "NOTES>> " from its first
// page.  Down/Up move a line, Right/blank/"l" a page (leaving on the last
// page, or at once when noUnreadLeft), Left/Backspace a page back (leaving
// on the first), "g"/"G" to the ends, "?" shows userDir + "kelnotes.hlp";
// the reading command keys leave and are returned (backslash as ESC).
// noUnreadLeft: the notice says no unread message is left (the caller's
// test).  Returns 0 when the view file cannot be opened.
int runNotePager(ViewState& view, bool noUnreadLeft);

struct ListChoice {
  int key = 0;            // the key that ended the menu; 0: the view file could not be opened
  int32_t position = -1;  // the entry (0-based, counted after the two header lines) chosen or
                          // under the bar when it ended; -1 when the list has no entry
};

// Shows a list view (2 header lines, then entries) with a cursor bar under
// the prompt, whose first letter tells the list: "BOARD>> " (B),
// "INDEX>> " (I), "RESP_INDEX>> " (R), "UPLOAD>> " (U), "FIND>> " (F, whose
// number is at byte 0 and mark at byte 9).  The bar starts on
// the first entry whose number is at least target (target <= 0: the first
// entry).  Leaves with Enter, ESC, "Q", "q", "z" (backslash as ESC); "l"
// moves to the next entry marked "+" (on dumb it chooses it at once, on
// dosv a second "l" does); a digit (B, I, U, F) or "b" (I) asks for a number
// (askListNumber) and chooses that entry; "W"/"w" leave the board index,
// "D"/"Z"/"e" the upload list, "/" the board list; "@" runs uploadList in lists B and I (an
// empty function: "@" is ignored); "?" shows the list's help file.
// On return notice holds the chosen line's first 20 bytes (after a typed
// number, the typed text follows) when the key is Enter or "l"; in the
// upload list the line under the bar whatever the key; otherwise it is empty.
// startAt (0 or more) places the bar on that entry instead of by target:
// for a list whose visible numbers do not tell its entries apart (the
// board index shows archived notes modulo 10000).
ListChoice runListMenu(ViewState& view, std::string_view prompt, int32_t target,
                       const std::function<void()>& uploadList = {}, int32_t startAt = -1);

// Asks on the status row for an entry number: "Number:" with the digit key
// as the start of the input, or "BaseNote:" with an empty one for any other
// key.  The first entry of the open list file whose number at byte
// numberAt equals the typed value is chosen: notice := its first 20 bytes and up to
// 19 bytes of the typed text, key := Enter, *position := its entry index,
// and true.  False (nothing changed) for 0 or a number no entry has.
bool askListNumber(ViewState& view, File& listFile, int& key, int32_t* position = nullptr, size_t numberAt = 5);

}  // namespace kels
