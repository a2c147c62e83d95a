// The process-wide configuration record, its reader, and the two other
// process-wide words (importFlag, exitCode).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kels {

// Text values are held as std::string; the reader keeps each value's field
// size and cutting rule (directories 254 bytes, other short values 39, templates
// 99, announcement lines 79).
struct Settings {
  std::string logDir = "log\\";
  std::string userDir = "usr\\";
  std::string uploadDir = "upl\\";
  std::string tempDir = "\\";
  std::string profileDir = "prf\\";
  std::string macroDir = "mcr\\";
  // The working directories whose value ran on past its field: refused by
  // the start-up check (their fields, cut, could name another directory).
  std::vector<std::string Settings::*> overlongDirs;
  std::string editorCommand = "mifes";
  std::string defaultId;
  std::string menuPrompt = "MENU>>";
  std::array<std::string, 2> signatureTemplates{"$C$H /* read up to $r ($D) */$C", "$C$H /* ($D) */$C"};
  std::array<std::string, 5> quoteTemplates{">", ">", "/* from the $r on #$N written by $A ($H) */$C",
                                            "/* from the $r on #$N ($B) written by $A ($H) */$C",
                                            "/* written by $A ($H) */$C"};
  std::string cutNotice;
  int32_t bodyLimit = 0;
  int32_t screenLines = 23;
  int askPassword = 1;
  int cursorKeyEscapes = 0;
  int fromLineMail = 0;
  int markUnread = 0;
  int terminalDosV = 0;
  int showClock = 0;
  int attributionOnTop = 0;
  std::vector<std::string> announceLines;  // at most 50; announceCount is its size
  int generalMailAdd = 0;
  int generalMailRead = 0;

  int announceCount() const { return static_cast<int>(announceLines.size()); }
  bool operator==(const Settings&) const = default;
};

// The one Settings record of the process.
Settings& settings();

// Set by the log import before its first line and never cleared.  The
// stores the import works on are put in import mode (their own option,
// NoteStore::setImportMode), under which closing a board puts its record
// files in order; no store reads this word.
extern bool importFlag;
// The process exit status; printUsage sets it to 1, and so does every
// failure reported (also on the import's storing threads, hence atomic).
extern std::atomic<int> exitCode;

// Reads the configuration file ("kels.cfg", else the name derived from
// programPath) into settings(), then checks the six directories.
bool loadSettings(std::string_view programPath);
// Reads the key and value lines of a settings file into s; when onlyKeys is
// not empty, every other key is read as an ordinary line and skipped.
// False when the file does not open.
bool readSettingsFile(std::string_view systemPath, Settings& s, std::span<const std::string_view> onlyKeys = {});
// Applies configuration text (the key/value syntax of kels.cfg) to s, with
// the same line pieces and field sizes as the file.
void readSettingsText(Settings& s, std::string_view text);
// The second configuration name for a program path: in its last component,
// the text after the last dot becomes "cfg" (a component without a dot is
// taken as ending in one), and a "v" or "V" just before that dot goes too:
// "./build/kels" and "./build/kelsv" both give "./build/kels.cfg".
std::string derivedConfigName(std::string_view programPath);
// Creates and deletes directory + "kelstemp.tmp"; on failure prints
// "Error %s\n   -> %s\n" with label and directory.
bool checkDirectory(std::string_view directory, std::string_view label);

}  // namespace kels
