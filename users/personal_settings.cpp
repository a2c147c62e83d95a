#include "users/personal_settings.h"

#include <string>

#include "base/text.h"
#include "platform/file.h"

namespace kels {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool startsIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A value line straight into its field: at most maxBytes bytes, trimmed.  A
// missing line (end of file) leaves the field as it was.
void readValue(LineReader& in, std::string& field, size_t maxBytes) {
  std::string line;
  if (!in.readLine(line, maxBytes)) return;
  trimField(line);
  field = line;
}

void readSwitch(LineReader& in, int& value) {
  std::string line;
  if (!in.readLine(line, 79)) return;
  if (startsIgnoringCase(line, "no")) {
    value = 0;
  } else if (startsIgnoringCase(line, "yes")) {
    value = 1;
  }
}

}  // namespace

void applyPersonalSettings(std::string_view fileStem, Settings& s) {
  File file;
  if (!file.open(std::string(fileStem) + ".cfg", OpenMode::Read)) return;
  LineReader in(file, 4096);
  std::string line;
  while (in.readLine(line, 79)) {
    trimField(line);
    if (equalsIgnoringCase(line, "#edt")) {
      readValue(in, s.editorCommand, 39);
    } else if (equalsIgnoringCase(line, "#sig")) {
      for (std::string& t : s.signatureTemplates) readValue(in, t, 99);
    } else if (equalsIgnoringCase(line, "#inc")) {
      for (std::string& t : s.quoteTemplates) readValue(in, t, 99);
    } else if (equalsIgnoringCase(line, "#top")) {
      readSwitch(in, s.attributionOnTop);
    } else if (equalsIgnoringCase(line, "#gmr")) {
      readSwitch(in, s.generalMailRead);
    }
  }
}

void applyPersonalSettings(std::string_view fileStem) { applyPersonalSettings(fileStem, settings()); }

}  // namespace kels
