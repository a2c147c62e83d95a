#include "base/settings.h"

#include <algorithm>
#include <limits>
#include <span>

#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "platform/process.h"

namespace kels {

bool importFlag = false;
std::atomic<int> exitCode{0};

Settings& settings() {
  // Never destroyed: the static objects torn down at exit (the store, the
  // user file) still read their directories from it.
  static Settings& s = *new Settings;
  return s;
}

namespace {

// Bytes kept from one line of each kind of value (the field size less its
// terminating NUL).  Directories have wide fields so that long paths work.
constexpr size_t lineBytes = 79;
constexpr size_t directoryBytes = 254;
constexpr size_t shortTextBytes = 39;
constexpr size_t templateBytes = 99;
constexpr size_t maxAnnounceLines = 50;

enum class Kind { Texts, BodyLimit, ScreenLines, Switch, Terminal, Announce };

// One configuration key: how its value lines are read and where they go.
struct KeySpec {
  std::string_view key;
  Kind kind;
  size_t bytes = 0;                                     // Texts: bytes kept per line
  std::span<std::string> (*fields)(Settings&) = nullptr;  // Texts: the fields, one line each
  int Settings::*flag = nullptr;                        // Switch, Terminal
};

template <std::string Settings::*M>
std::span<std::string> one(Settings& s) {
  return std::span<std::string>(&(s.*M), 1);
}

const KeySpec keySpecs[] = {
    {"#log", Kind::Texts, directoryBytes, one<&Settings::logDir>},
    {"#usr", Kind::Texts, directoryBytes, one<&Settings::userDir>},
    {"#upl", Kind::Texts, directoryBytes, one<&Settings::uploadDir>},
    {"#tmp", Kind::Texts, directoryBytes, one<&Settings::tempDir>},
    {"#prf", Kind::Texts, directoryBytes, one<&Settings::profileDir>},
    {"#mcr", Kind::Texts, directoryBytes, one<&Settings::macroDir>},
    {"#edt", Kind::Texts, shortTextBytes, one<&Settings::editorCommand>},
    {"#def", Kind::Texts, shortTextBytes, one<&Settings::defaultId>},
    {"#prm", Kind::Texts, shortTextBytes, one<&Settings::menuPrompt>},
    {"#mes", Kind::Texts, templateBytes, one<&Settings::cutNotice>},
    {"#sig", Kind::Texts, templateBytes, [](Settings& s) { return std::span<std::string>(s.signatureTemplates); }},
    {"#inc", Kind::Texts, templateBytes, [](Settings& s) { return std::span<std::string>(s.quoteTemplates); }},
    {"#max", Kind::BodyLimit},
    {"#lin", Kind::ScreenLines},
    {"#cpw", Kind::Switch, 0, nullptr, &Settings::askPassword},
    {"#ksh", Kind::Switch, 0, nullptr, &Settings::cursorKeyEscapes},
    {"#reg", Kind::Switch, 0, nullptr, &Settings::fromLineMail},
    {"#new", Kind::Switch, 0, nullptr, &Settings::markUnread},
    {"#tim", Kind::Switch, 0, nullptr, &Settings::showClock},
    {"#top", Kind::Switch, 0, nullptr, &Settings::attributionOnTop},
    {"#gma", Kind::Switch, 0, nullptr, &Settings::generalMailAdd},
    {"#gmr", Kind::Switch, 0, nullptr, &Settings::generalMailRead},
    {"#trm", Kind::Terminal, 0, nullptr, &Settings::terminalDosV},
    {"#ann", Kind::Announce},
};

// The six working directories in the order they are proved, with the label
// printed when one fails.
struct DirectoryCheck {
  std::string Settings::*dir;
  std::string_view label;
};
const DirectoryCheck directoryChecks[] = {
    {&Settings::logDir, "#LOG"},     {&Settings::userDir, "#USR"},    {&Settings::uploadDir, "#UPL"},
    {&Settings::tempDir, "#TMP"},    {&Settings::profileDir, "#PRF"}, {&Settings::macroDir, "#MCR"},
};

// A directory value gains its final separator, so that a file name is
// never joined to its last part; one that ran on past its field, or does
// not fit it with the separator, is refused at start-up.
void finishDirectory(Settings& s, std::string& field, bool runsOn) {
  const bool separated = !field.empty() && (field.back() == '\\' || field.back() == '/');
  // The separator is added only where it fits: the value never grows past
  // its field, and one that has no room for it is refused at start-up.
  const bool noRoom = !field.empty() && !separated && field.size() >= directoryBytes;
  if (!field.empty() && !separated && !noRoom) field += '\\';
  for (const DirectoryCheck& check : directoryChecks) {
    if (&(s.*check.dir) != &field) continue;
    std::erase(s.overlongDirs, check.dir);
    if ((runsOn && !separated) || noRoom) s.overlongDirs.push_back(check.dir);
  }
}

// Reads every key of the configuration text from next(line, maxBytes),
// which gives the next piece of at most maxBytes bytes (up to and including
// a line feed) and false at the end.
// When onlyKeys is not empty, every other key is an ordinary line.
template <typename NextLine>
void readSettingsFrom(Settings& s, NextLine next, std::span<const std::string_view> onlyKeys = {}) {
  std::string line;
  while (next(line, lineBytes)) {
    trimField(line);
    auto entry = std::find_if(std::begin(keySpecs), std::end(keySpecs),
                             [&](const KeySpec& k) { return equalsIgnoringCase(line, k.key); });
    if (entry == std::end(keySpecs)) continue;  // comments, blank lines, unknown keys
    if (!onlyKeys.empty() && std::find(onlyKeys.begin(), onlyKeys.end(), entry->key) == onlyKeys.end()) continue;
    switch (entry->kind) {
      case Kind::Texts:
        for (std::string& field : entry->fields(s)) {
          if (!next(line, entry->bytes)) break;
          const bool runsOn = line.size() == entry->bytes && line.back() != '\n' && line.back() != '\r';
          trimField(line);
          field = line;
          if (entry->bytes == directoryBytes) finishDirectory(s, field, runsOn);
        }
        break;
      case Kind::BodyLimit:
        if (next(line, lineBytes)) {
          s.bodyLimit = static_cast<int32_t>(std::clamp<int64_t>(
              leadingNumber(line), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        }
        break;
      case Kind::ScreenLines:
        // The page is the screen height less two lines, never below five;
        // the field is 16 bits wide.
        if (next(line, lineBytes)) {
          s.screenLines = static_cast<int32_t>(std::clamp<int64_t>(leadingNumber(line), 7, 32769) - 2);
        }
        break;
      case Kind::Switch:
        if (next(line, lineBytes)) {
          if (startsIgnoringCase(line, "no")) {
            s.*entry->flag = 0;
          } else if (startsIgnoringCase(line, "yes")) {
            s.*entry->flag = 1;
          }
        }
        break;
      case Kind::Terminal:
        if (next(line, lineBytes)) {
          if (startsIgnoringCase(line, "dosv")) {
            s.*entry->flag = 1;
          } else if (startsIgnoringCase(line, "dumb")) {
            s.*entry->flag = 0;
          }
        }
        break;
      case Kind::Announce:
        s.announceLines.clear();
        while (s.announceLines.size() < maxAnnounceLines && next(line, lineBytes)) {
          if (trimField(line) == 0) break;
          s.announceLines.push_back(line);
        }
        break;
    }
  }
}

bool hasDirectoryPart(std::string_view path) { return path.find('/') != std::string_view::npos; }

}  // namespace

void readSettingsText(Settings& s, std::string_view text) {
  readSettingsFrom(s, [&text](std::string& line, size_t maxBytes) {
    size_t lf = text.find('\n');
    size_t take = std::min(lf == std::string_view::npos ? text.size() : lf + 1, maxBytes);
    line.assign(text.substr(0, take));
    text.remove_prefix(take);
    return take > 0;
  });
}

std::string derivedConfigName(std::string_view programPath) {
  size_t base = programPath.find_last_of('/');
  base = base == std::string_view::npos ? 0 : base + 1;
  std::string name(programPath);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot < base) {
    dot = name.size();
    name += '.';
  }
  if (dot > base && (name[dot - 1] == 'v' || name[dot - 1] == 'V')) {
    name.resize(dot - 1);
    name += ".cfg";
  } else {
    name.resize(dot + 1);
    name += "cfg";
  }
  return name;
}

bool checkDirectory(std::string_view directory, std::string_view label) {
  std::string path = std::string(directory) + "kelstemp.tmp";
  File probe;
  if (!probe.open(path, OpenMode::WriteTruncate)) {
    consolePrintf(texts::directoryError.c_str(), std::string(label).c_str(), std::string(directory).c_str());
    return false;
  }
  probe.close();
  removeFile(path);
  return true;
}

bool readSettingsFile(std::string_view systemPath, Settings& s, std::span<const std::string_view> onlyKeys) {
  File file;
  if (!file.open(systemPath, OpenMode::Read)) return false;
  LineReader reader(file);
  readSettingsFrom(
      s, [&reader](std::string& line, size_t maxBytes) { return reader.readLine(line, maxBytes); }, onlyKeys);
  return true;
}

bool loadSettings(std::string_view programPath) {
  Settings& s = settings();
  if (!readSettingsFile("kels.cfg", s)) {
    std::string program = hasDirectoryPart(programPath) ? std::string(programPath) : ownProgramPath();
    if (!program.empty()) readSettingsFile(derivedConfigName(program), s);
  }
  for (const DirectoryCheck& check : directoryChecks) {
    if (std::find(s.overlongDirs.begin(), s.overlongDirs.end(), check.dir) != s.overlongDirs.end()) {
      consolePrintf(texts::directoryError.c_str(), std::string(check.label).c_str(), (s.*check.dir).c_str());
      return false;
    }
    if (!checkDirectory(s.*check.dir, check.label)) return false;
  }
  return true;
}

}  // namespace kels
