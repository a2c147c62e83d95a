// The two filters every shown line and mail subject passes through, in this
// order: encoded header words ("=?ISO-2022-JP?B?" ... "?=") to their bytes,
// then JIS kanji runs (ESC $ @ ... ESC ( J) to Shift-JIS.  Text using
// neither form comes out unchanged.  Nothing here ever encodes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kels {

// Replaces every encoded word, recognised by the exact, case-sensitive
// prefix "=?ISO-2022-JP?B?", with its base64-decoded bytes (a quantum gives
// one byte when padded with "==", two with "=").  Outside the words a
// Shift-JIS double-byte character is copied whole, so the prefix is never
// looked for inside one.  A word without its closing "?=" ends the text
// after its last quantum.
std::string decodeMimeWords(std::string_view source);

// Converts each kanji run, opened by ESC $ @ and closed by ESC ( J, from
// JIS X 0208 to Shift-JIS.  No other escape sequence is recognised (ESC $ B
// passes through unchanged).  Inside a run, a byte that is not 0x21-0x7E is
// copied as it is; a pair whose second byte is not 0x21-0x7E ends the text,
// and so does the end of the source inside a run.
std::string jisToShiftJis(std::string_view source);

// One JIS X 0208 pair (both bytes 0x21-0x7E) in Shift-JIS, by the standard
// arithmetic mapping.
std::pair<unsigned char, unsigned char> jisPairToShiftJis(unsigned char first, unsigned char second);

}  // namespace kels
