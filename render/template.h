// The $-escape template language of the signature, quoting and cut-notice
// lines: a template and the values of one message in, the expanded line out.
#pragma once

#include <string>
#include <string_view>

#include "store/records.h"

namespace kels {

// The longest expansion kept; a longer one is cut (never inside a
// double-byte character or between CR and LF).
inline constexpr size_t kTemplateOutputLimit = 255;

// Expands tmpl for message (author, date, time, handle, noteNo, resNo) on
// the board boardName into out (replaced).  $A author, $B board name, $C CR LF,
// $D date, $H handle, $N noteNo, $R and $r the message kind (the short form
// gives BN/bn or the bare response number), $T time; any other "$x" and a
// lone "$" at the end stay as they are.  Returns the number of $C line
// breaks in out.
int expandTemplate(std::string& out, std::string_view tmpl, const HeaderRecord& message,
                   std::string_view boardName, bool shortForm);

}  // namespace kels
