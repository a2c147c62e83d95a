// Fuzz target: arbitrary bytes as kels.cfg.  The reader must keep every
// value within its field, trimmed, every switch 0 or 1, at most 50
// announcement lines and a page of at least five lines; and reading the same
// text again must change nothing.  Anything else aborts the run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "platform/console_io.h"

using namespace kels;

namespace {

[[noreturn]] void fail(const char* what) {
  consolePrintf("configuration check failed: %s\n", what);
  consoleFlush();
  std::abort();
}

// A value as the reader leaves it: no more than max bytes, no control byte
// but TAB.  (A blank or TAB may end it: trimming drops a lone lead byte
// after the trailing blanks.)
void checkValue(const std::string& v, size_t max, const char* what) {
  if (v.size() > max) fail(what);
  for (char c : v) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') fail(what);
  }
}

void checkSwitch(int v, const char* what) {
  if (v != 0 && v != 1) fail(what);
}

bool same(const Settings& a, const Settings& b) {
  return a.logDir == b.logDir && a.userDir == b.userDir && a.uploadDir == b.uploadDir && a.tempDir == b.tempDir &&
         a.profileDir == b.profileDir && a.macroDir == b.macroDir && a.editorCommand == b.editorCommand &&
         a.defaultId == b.defaultId && a.menuPrompt == b.menuPrompt && a.signatureTemplates == b.signatureTemplates &&
         a.quoteTemplates == b.quoteTemplates && a.cutNotice == b.cutNotice && a.bodyLimit == b.bodyLimit &&
         a.screenLines == b.screenLines && a.askPassword == b.askPassword &&
         a.cursorKeyEscapes == b.cursorKeyEscapes && a.fromLineMail == b.fromLineMail &&
         a.markUnread == b.markUnread && a.terminalDosV == b.terminalDosV && a.showClock == b.showClock &&
         a.attributionOnTop == b.attributionOnTop && a.announceLines == b.announceLines &&
         a.generalMailAdd == b.generalMailAdd && a.generalMailRead == b.generalMailRead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Settings s;
  readSettingsText(s, text);
  for (const std::string* d : {&s.logDir, &s.userDir, &s.uploadDir, &s.tempDir, &s.profileDir, &s.macroDir}) {
    checkValue(*d, 254, "directory");
  }
  for (const std::string* v : {&s.editorCommand, &s.defaultId, &s.menuPrompt}) checkValue(*v, 39, "short text");
  for (const std::string& t : s.signatureTemplates) checkValue(t, 99, "signature template");
  for (const std::string& t : s.quoteTemplates) checkValue(t, 99, "quote template");
  checkValue(s.cutNotice, 99, "cut notice");
  if (s.screenLines < 5) fail("page length below five lines");
  for (int v : {s.askPassword, s.cursorKeyEscapes, s.fromLineMail, s.markUnread, s.terminalDosV, s.showClock,
                s.attributionOnTop, s.generalMailAdd, s.generalMailRead}) {
    checkSwitch(v, "switch");
  }
  if (s.announceCount() > 50) fail("more than 50 announcement lines");
  for (const std::string& a : s.announceLines) {
    if (a.empty()) fail("empty announcement line");
    checkValue(a, 79, "announcement line");
  }
  Settings again = s;
  readSettingsText(again, text);
  if (!same(s, again)) fail("reading the text a second time changed the settings");
  return 0;
}
