/*
 * Keeps the queue of outgoing files as a text list of four-line entries, and names, edits, shows
 * and purges the files it points to. The state is on disk: the list is read again for each
 * operation, and a row of the view matches an entry by its place in that list. An entry's path
 * comes from that text, so isUploadFile is asked before the file is shown, edited or deleted. The
 * screen loop rebuilds the view after each key that may change a file or the list.
 */
#include "outgoing/upload_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "screen/menus.h"
#include "screen/view_file.h"

namespace kels {

namespace {

// Room for the 77 text bytes of entryLine and the two bytes of CR LF.
constexpr size_t kListLineBytes = 79;  // a list line as read, line end included
constexpr unsigned kUserFileMode = 0600;

// Where the name of a path begins: after its last "\" that is a character
// of its own, or its last "/".
size_t nameStart(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // In Shift_JIS the second byte of a character can have the value of "\", so a backslash counts
    // as a separator only when it is not a trail byte.
    if (path[i] == '/' || (path[i] == '\\' && shiftJisByteType(path, static_cast<int64_t>(i)) != SjisByte::Trail))
      start = i + 1;
  }
  return start;
}

std::string_view fileNameOf(std::string_view path) { return path.substr(nameStart(path)); }

// Text cut to width bytes, a lead byte alone at the cut dropped too.
std::string cutToBytes(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  // Looked at only when bytes were cut off: seven letters and a double-byte character cut to 8
  // give the seven letters.
  if (text.size() > width && endsInLoneLead(out)) out.pop_back();
  return out;
}

// Text cut to width bytes and padded with blanks to width.
void appendColumn(std::string& line, std::string_view text, size_t width) {
  std::string cut = cutToBytes(text, width);
  // Pads with a blank where a half character was dropped, so the column keeps its width.
  cut.resize(width, ' ');
  line += cut;
}

// A file that cannot be opened or read in full gives no value, while an empty one gives an empty
// string; editUploadFile compares the two results.
std::optional<std::string> readWhole(std::string_view path) {
  File f;
  if (!f.open(path, OpenMode::Read)) return std::nullopt;
  std::string bytes;
  const int64_t n = f.length();
  if (n > 0) {
    bytes.resize(static_cast<size_t>(n));
    if (f.readAt(0, bytes.data(), n) != n) return std::nullopt;
  }
  return bytes;
}

bool writeAll(File& f, std::string_view bytes) {
  return f.write(bytes) == static_cast<int64_t>(bytes.size());
}

}  // namespace

std::string uploadListPath(const UserRecord& user) { return user.fileStem + ".kel"; }

std::vector<UploadEntry> readUploadList(std::string_view listPath) {
  std::vector<UploadEntry> entries;
  File f;
  if (!f.open(listPath, OpenMode::Read)) return entries;
  LineReader reader(f);
  std::string lines[4];
  for (;;) {
    for (std::string& l : lines) {
      // The end of the list inside an entry drops the lines already collected for it: six lines
      // give one entry.
      if (!reader.readLine(l, kListLineBytes)) return entries;
      trimField(l);
    }
    entries.push_back({lines[0], lines[1], lines[2], lines[3]});
  }
}

int32_t uploadNumber(std::string_view file) {
  const std::string_view name = fileNameOf(file);
  int64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Stopping here keeps n far from overflowing on a long row of digits; a larger number counts
    // as INT32_MAX.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

std::string nextUploadFileName(std::string_view listPath) {
  int64_t n = 0;
  // Listed numbers 3 and 7 make the search start at 8, an empty list at 0. The sum is 64-bit
  // because uploadNumber can return INT32_MAX.
  for (const UploadEntry& e : readUploadList(listPath)) n = std::max<int64_t>(n, int64_t{uploadNumber(e.file)} + 1);
  for (;;) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", static_cast<int>(std::min<int64_t>(n, INT32_MAX)));
    std::string name = settings().uploadDir + digits + "upl";
    if (n >= INT32_MAX || !fileWithAnyExtensionExists(name)) return name;
    ++n;
  }
}

std::string entryLine(std::string_view text) { return cutToBytes(text, kEntryTextLimit); }

bool appendUploadEntry(const UserRecord& user, std::string_view kind, std::string_view first,
                       std::string_view second, std::string_view file) {
  // Without a stem the list path would be just ".kel", belonging to no user.
  if (user.fileStem.empty()) return false;
  File list;
  if (!list.open(uploadListPath(user), OpenMode::ReadWriteCreate, kUserFileMode)) return false;
  // Leaves the position at the end of the text, so the new entry overwrites a final Ctrl-Z and
  // readers do not stop before it.
  textFileLength(list);
  std::string bytes;
  // An empty argument still takes a line of its own; without it the readers' groups of four would
  // shift for each later entry.
  for (std::string_view line : {kind, first, second, file}) {
    bytes += entryLine(line);
    bytes += "\r\n";
  }
  return writeAll(list, bytes);
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Unsigned, so that the bytes of double-byte characters, 0x80 and up, do not compare as
    // control codes.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '/') return false;
    if (c == '\\' && shiftJisByteType(name, static_cast<int64_t>(i)) != SjisByte::Trail) return false;
  }
  return true;
}

bool isUploadFile(std::string_view file) {
  const std::string& dir = settings().uploadDir;
  // The name is taken straight after the prefix, so uploadDir must end with its separator. The
  // prefix is compared byte for byte, and the directory alone, with no name after it, is refused.
  return file.size() > dir.size() && file.substr(0, dir.size()) == dir && isPlainFileName(file.substr(dir.size()));
}

int64_t editFile(std::string_view path) {
  const std::string backup = std::string(path) + ".bak";
  // Has to be asked before the editor runs; afterwards an older backup could not be told from a
  // new one.
  const bool hadBackup = fileExists(backup);
  setCursorShape(2);
  runEditorOn(settings().editorCommand, path);
  setCursorShape(0);
  if (!hadBackup) removeFile(backup);
  File f;
  if (!f.open(path, OpenMode::ReadWriteCreate, kUserFileMode)) return 0;
  return textFileLength(f);
}

// Compares the file before and after the editor. A reply skeleton of "\r\n" that comes back as
// "\r\n" is not a message, so it is removed like an empty file.
bool editUploadFile(std::string_view path) {
  const std::optional<std::string> handed = readWhole(path);
  const int64_t length = editFile(path);
  const std::optional<std::string> back = readWhole(path);
  const bool written = length > 0 && back && back != handed;
  if (!written) removeFile(path);
  return written;
}

int32_t buildUploadView(ViewState& view, const UserRecord& user) {
  // Cleared first, so that both failure returns leave a view without lines.
  view.lineCount = 0;
  File out;
  if (!out.open(settings().tempDir + view.name, OpenMode::WriteTruncate)) return 0;
  char head[160];
  std::snprintf(head, sizeof head, texts::uploadListHead.c_str(), user.id.c_str(), user.handle.c_str());
  std::string bytes = head;
  bytes += texts::uploadListColumns.sjis;
  int32_t count = 0;
  for (const UploadEntry& e : readUploadList(uploadListPath(user))) {
    ++count;
    const bool present = isUploadFile(e.file) && fileExists(e.file);
    bytes += present ? "     " : "*    ";
    char number[16];
    // The remainder keeps the number within four digits. A row is then 5 + 5 + 8 + 1 + 10 + 1 + 49
    // = 79 bytes.
    std::snprintf(number, sizeof number, "%4d ", static_cast<int>(count % 10000));
    bytes += number;
    appendColumn(bytes, fileNameOf(e.file), 8);
    bytes += ' ';
    appendColumn(bytes, e.kind, 10);
    bytes += ' ';
    appendColumn(bytes, e.first, 49);
    bytes += "\r\n";
  }
  if (!writeAll(out, bytes)) return 0;
  out.close();
  view.lineCount = count + 2;
  return count;
}

bool purgeUploadList(const UserRecord& user) {
  const std::string listPath = uploadListPath(user);
  const std::string scratch = settings().userDir + "upload.tmp";
  const std::vector<UploadEntry> entries = readUploadList(listPath);
  std::string bytes;
  auto add = [&](const UploadEntry& e) {
    for (const std::string* l : {&e.kind, &e.first, &e.second, &e.file}) bytes += *l + "\r\n";
  };
  for (const UploadEntry& e : entries)
    if (isUploadFile(e.file) && fileExists(e.file)) add(e);
  // When two entries have both lost their files, the second is kept, so a list that had entries
  // does not become empty.
  if (bytes.empty() && !entries.empty()) add(entries.back());
  File out;
  if (!out.open(scratch, OpenMode::WriteTruncate, kUserFileMode)) return false;
  // The new list must be completely written and flushed before the rename puts it in place; until
  // then the old list is untouched.
  const bool written = writeAll(out, bytes) && out.flush();
  out.close();
  if (!written || !renameFile(scratch, listPath)) {
    removeFile(scratch);
    return false;
  }
  return true;
}

void showUploadFile(const UploadEntry& e) {
  if (!isUploadFile(e.file)) return;
  const std::string viewPath = settings().tempDir + "upview.tmp";
  File text;
  if (!text.open(e.file, OpenMode::Read)) return;
  File out;
  if (!out.open(viewPath, OpenMode::WriteTruncate, kUserFileMode)) return;
  // The three arguments are passed in one fixed order, so each of the headings must take first,
  // kind, second. "po" is tested before "p", which "postmail" would match too; "response" keeps
  // the default.
  const char* format = texts::responseToHeading.c_str();
  if (e.kind.starts_with("n"))
    format = texts::postToHeading.c_str();
  else if (e.kind.starts_with("po"))
    format = texts::sendToHeading.c_str();
  else if (e.kind.starts_with("p"))
    format = texts::getFromHeading.c_str();
  const size_t room = e.first.size() + e.kind.size() + e.second.size() + 64;
  std::string heading(room, '\0');
  const int n = std::snprintf(heading.data(), room, format, e.first.c_str(), e.kind.c_str(), e.second.c_str());
  heading.resize(n > 0 ? static_cast<size_t>(n) : 0);
  bool ok = writeAll(out, heading);
  char buf[1 << 14];
  // A short write ends the copy, and the text is then not shown, as it would look complete.
  for (int64_t got; ok && (got = text.read(buf, sizeof buf)) > 0;) ok = out.write(buf, got) == got;
  out.close();
  text.close();
  if (ok) viewTextFile(viewPath, std::string(fileNameOf(e.file)) + ">> ");
  removeFile(viewPath);
}

void runUploadList(const UserRecord& user) {
  ViewState view;
  // Must be set before the view is built, because the name is part of its path.
  view.name = "upload.tmp";
  // The target counts from 1 and the chosen position from 0. Starting with the entry count puts
  // the bar on the last entry.
  int32_t target = buildUploadView(view, user);
  for (bool going = true; going;) {
    const ListChoice choice = runListMenu(view, texts::uploadPrompt, target);
    const std::vector<UploadEntry> entries = readUploadList(uploadListPath(user));
    // The entry under the bar, found by its number: the key acts on its own
    // file, never on a name taken from the screen line.
    const UploadEntry* entry = choice.position >= 0 && static_cast<size_t>(choice.position) < entries.size()
                                   ? &entries[static_cast<size_t>(choice.position)]
                                   : nullptr;
    if (choice.position >= 0) target = choice.position + 1;
    const bool present = entry && isUploadFile(entry->file) && fileExists(entry->file);
    switch (choice.key) {
      case kKeyEnter:
        if (present) showUploadFile(*entry);
        break;
      case 'D':
        if (present && askYesNo(texts::deleteUploadQuestion)) {
          // Only the file goes. The entry stays in the list, marked "*" in the rebuilt view, until
          // a purge drops it.
          removeFile(entry->file);
          buildUploadView(view, user);
        }
        break;
      case 'e':
        if (present) {
          // editFile creates the file when the editor left none, so a result of 0 leaves an empty
          // file to remove.
          if (editFile(entry->file) <= 0) removeFile(entry->file);
          buildUploadView(view, user);
          clearScreen();
        }
        break;
      case 'Z':
        purgeUploadList(user);
        // A purge can move entries to other positions, so the bar goes to the last one instead of
        // keeping its old place.
        target = buildUploadView(view, user);
        break;
      default:
        going = false;
        break;
    }
  }
  removeFile(settings().tempDir + view.name);
}

}  // namespace kels
