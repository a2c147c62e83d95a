/*
 * Expands a template in one pass from left to right, copying ordinary bytes and putting message
 * values in place of the two-byte escapes. Inserted values are not scanned again, so a "$" inside
 * a handle stays text. The cut to the limit comes next and the line breaks are counted last.
 */
#include "render/template.h"

#include <cstdio>

#include "base/text.h"

namespace kels {

namespace {

std::string kindText(int32_t resNo, bool shortForm, bool capital) {
  if (resNo == 0) {
    if (shortForm) return capital ? "BN" : "bn";
    return capital ? "BaseNote" : "basenote";
  }
  std::string number = std::to_string(resNo);
  if (shortForm) return number;
  return (capital ? "Res." : "res.") + number;
}

}  // namespace

int expandTemplate(std::string& out, std::string_view tmpl, const HeaderRecord& message,
                   std::string_view boardName, bool shortForm) {
  out.clear();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // A "$" in the last position is copied as text, which keeps tmpl[i + 1] in range.
    if (c != '$' || i + 1 >= tmpl.size()) {
      out += c;
      continue;
    }
    switch (tmpl[i + 1]) {
      case 'A': out += message.author; break;
      case 'B': out += boardName; break;
      case 'C': out += "\r\n"; break;
      case 'D': out += message.date; break;
      case 'H': out += message.handle; break;
      case 'N': out += std::to_string(message.noteNo); break;
      case 'R': out += kindText(message.resNo, shortForm, true); break;
      case 'T': out += message.time; break;
      case 'r': out += kindText(message.resNo, shortForm, false); break;
      default:
        // Not an escape: the "$" and the byte after it are ordinary text.
        out += c;
        out += tmpl[i + 1];
        break;
    }
    // Skips the second byte too, so in "$$A" the "A" is plain text.
    ++i;
  }
  if (out.size() > kTemplateOutputLimit) {
    out = cutField(out, kTemplateOutputLimit);
    if (!out.empty() && out.back() == '\r') out.pop_back();
  }
  int breaks = 0;
  // Counts after the cut, so a break that was cut off is left out.
  for (size_t p = out.find("\r\n"); p != std::string::npos; p = out.find("\r\n", p + 2)) ++breaks;
  return breaks;
}

}  // namespace kels
