/*
 * Asks what the user wants to send, prepares an upload file for it, runs the editor on that file
 * and queues it, and also saves messages to host files. In the commands that use the editor,
 * nextUploadFileName picks a name without creating anything, createEmpty or writeReplySkeleton
 * makes the file, and editUploadFile says whether a text came back. The signature and the list
 * entry follow only on a yes, so a text given up leaves neither. The commands share the
 * OutgoingContext, whose view notice tells the user of success or failure.
 */
#include "outgoing/compose.h"

#include <optional>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "outgoing/upload_list.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "render/message.h"
#include "render/template.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "screen/view_file.h"

namespace kels {

namespace {

constexpr unsigned kUserFileMode = 0600;
constexpr size_t kSubjectLimit = 99;  // the reply subject's buffer, without its NUL

bool isCapital(int key) { return key >= 'A' && key <= 'Z'; }

// A short write counts as a failure, so callers need only one test.
bool writeAll(File& f, std::string_view bytes) { return f.write(bytes) == static_cast<int64_t>(bytes.size()); }

// The result of queueing an entry: a list that could not take it is told.
void queue(OutgoingContext& c, std::string_view kind, std::string_view first, std::string_view second,
           std::string_view file) {
  if (!appendUploadEntry(c.user, kind, first, second, file)) c.view.notice = texts::noticeCantWrite.sjis;
}

// A fresh upload file for a text the editor starts from nothing: created
// empty here, so that it has the user's file mode whatever the editor does.
bool createEmpty(std::string_view path) {
  File f;
  return f.open(path, OpenMode::WriteTruncate, kUserFileMode);
}

std::string noteNumber(int32_t n) { return std::to_string(n); }

// The index record is stored in the caller's optional because the result points into it; that
// optional must outlive the returned source. The pointer is null when the note has no position or
// its record cannot be had.
MessageSource sourceOf(NoteStore& store, const HeaderRecord& h, std::optional<IndexRecord>& thread,
                       const std::string& text) {
  const std::optional<int32_t> position = store.notePosition(h.noteNo);
  thread.reset();
  if (position) thread = store.indexAt(*position);
  return MessageSource{h, thread ? &*thread : nullptr, store.wanted.name, store.wanted.title, store.isMailbox(), text};
}

bool quoteOne(File& out, NoteStore& store, const HeaderRecord& h, bool quote) {
  const std::string text = store.messageText(h);
  std::optional<IndexRecord> thread;
  return quoteMessage(out, sourceOf(store, h, thread, text), quote, settings());
}

// Whether a typed host path names an existing file.
bool hostFileExists(const std::string& hostPath) {
  File f;
  return f.openAsGiven(hostPath, OpenMode::Read);
}

}  // namespace

int appendSignature(std::string_view path, std::string_view handle, SignatureChoice choice, const OutgoingContext& c) {
  File f;
  if (!f.open(path, OpenMode::ReadWriteCreate, kUserFileMode)) return 0;
  const std::string date = clockText();
  // Called for the file position it leaves, not for its result: writing then goes on at the end of
  // the text, over a final Ctrl-Z if there is one.
  textFileLength(f);
  const std::string& tmpl = settings().signatureTemplates[choice == SignatureChoice::First ? 0 : 1];
  const int32_t count = c.thread.resCount;
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // A "$" as the very last byte has no letter after it and stands for itself.
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out += tmpl[i];
      continue;
    }
    switch (tmpl[i + 1]) {
      case 'B': out += c.store.wanted.name; break;
      case 'C': out += "\r\n"; break;
      case 'D': out += date; break;
      case 'H': out += handle; break;
      case 'N': out += noteNumber(c.thread.noteNo); break;
      // The number is the thread's response count: 0 gives "BaseNote", 3 gives "Res.3". "$r" does
      // the same in small letters.
      case 'R': out += count == 0 ? "BaseNote" : "Res." + noteNumber(count); break;
      case 'r': out += count == 0 ? "basenote" : "res." + noteNumber(count); break;
      default:
        // Not an escape: the "$" stands, the byte after it is plain text.
        out += '$';
        // Both bytes are used up here, so the second "$" of "$$N" does not start a new escape: the
        // output is "$$N", not "$" and the note number.
        out += tmpl[i + 1];
        break;
    }
    ++i;
  }
  return writeAll(f, out) ? 1 : 0;
}

// Takes the subject from the mail's own text, or from a fixed line when none is found, and puts a
// single "Re:  " before it. The basenote, number 0, leaves the caller's subject as it was.
void replySubject(std::string& subject, const OutgoingContext& c) {
  if (c.message.resNo == 0) return;
  const std::string text = c.store.messageText(c.message);
  const std::optional<std::string_view> found = findSubjectLine(text);
  std::string line(found ? *found : texts::replyMailSubject.sjis);
  trimField(line);
  // The first nine bytes are dropped as the line's label. When "Re:  " follows at offset 9 its
  // five bytes go too, so replying to "Re:  Hello" offers "Re:  Hello" again instead of doubling
  // the mark.
  const size_t skip = line.size() >= 14 && line.compare(9, 5, "Re:  ") == 0 ? 14 : 9;
  std::string offered = "Re:  ";
  // A line no longer than the skipped part would put substr at or past its end; the offer is then
  // "Re:  " alone.
  if (line.size() > skip) offered += line.substr(skip);
  subject = offered.substr(0, kSubjectLimit);
  // Tested only after a real cut: 5 + 120 bytes become 99, and byte 99 may be the first half of a
  // double-byte character.
  if (offered.size() > kSubjectLimit && endsInLoneLead(subject)) subject.pop_back();
}

int writeReplySkeleton(std::string_view path, int key, bool response, const OutgoingContext& c) {
  File f;
  if (!f.open(path, OpenMode::WriteTruncate, kUserFileMode)) return 0;
  std::string bytes = "\r\n";
  if (isCapital(key)) {
    const Settings& s = settings();
    // The mailbox test comes first, so template 4 is used there whatever response says. The line
    // prefix below depends on response alone.
    const std::string& attributionTemplate = c.store.isMailbox() ? s.quoteTemplates[4]
                                             : response          ? s.quoteTemplates[2]
                                                                 : s.quoteTemplates[3];
    std::string attribution, prefix;
    expandTemplate(attribution, attributionTemplate, c.message, c.store.wanted.name, false);
    expandTemplate(prefix, s.quoteTemplates[response ? 0 : 1], c.message, c.store.wanted.name, true);
    // The attribution goes in exactly once: before the quoted lines when the setting is 1, after
    // them for any other value.
    if (s.attributionOnTop == 1) bytes += attribution;
    bytes += prefixLines(c.store.messageText(c.message), prefix);
    if (s.attributionOnTop != 1) bytes += attribution;
  }
  if (!writeAll(f, bytes)) {
    // A partly written skeleton must not stay behind as an upload file, so it is closed and
    // removed before failure is returned.
    f.close();
    removeFile(path);
    return 0;
  }
  return 1;
}

// Queues the basenote as soon as it is written, then offers responses one by one. Each is queued
// before the next question, so giving up a later one keeps those already done.
void composeNewBasenote(int key, OutgoingContext& c) {
  if (key == 'W' && !askYesNo(texts::authorWriteOnlyQuestion)) {
    clearScreen();
    return;
  }
  const std::string listPath = uploadListPath(c.user);
  std::string file = nextUploadFileName(listPath);
  const std::string title = promptLine(texts::titlePrompt);
  // Nothing has been created yet, so an empty title can simply leave.
  if (title.empty()) return;
  if (!createEmpty(file) || !editUploadFile(file)) {
    clearScreen();
    return;
  }
  queue(c, key == 'W' ? "new_base_G" : "new_base", c.store.wanted.name, title, file);
  while (askYesNo(texts::moreResponsesQuestion)) {
    // The name is worked out again each time: the entry just queued raises the highest listed
    // number, so the next file gets a higher one.
    file = nextUploadFileName(listPath);
    if (!createEmpty(file) || !editUploadFile(file)) break;
    // Must come after editUploadFile has kept the file. appendSignature opens with create, so
    // signing a text that was given up would bring its removed file back.
    appendSignature(file, c.user.handle, SignatureChoice::Second, c);
    queue(c, "new_res", c.store.wanted.name, title, file);
  }
  clearScreen();
}

// The entry's second argument is the thread's note number as text, so a response to note 12 is
// queued with "12".
void composeResponse(int key, OutgoingContext& c) {
  const std::string file = nextUploadFileName(uploadListPath(c.user));
  if (!writeReplySkeleton(file, key, true, c)) return;
  if (editUploadFile(file)) {
    appendSignature(file, c.user.handle, SignatureChoice::First, c);
    queue(c, "response", c.store.wanted.name, noteNumber(c.message.noteNo), file);
  }
  clearScreen();
}

// Both prompts come before the skeleton is written, so an empty ID or subject leaves no file.
void composeMail(int key, OutgoingContext& c) {
  const std::string file = nextUploadFileName(uploadListPath(c.user));
  const std::string id = promptLine(texts::sendIdPrompt);
  if (id.empty()) return;
  const std::string subject = promptLine(texts::subjectPrompt);
  if (subject.empty()) return;
  if (!writeReplySkeleton(file, key, false, c)) return;
  if (editUploadFile(file)) {
    appendSignature(file, c.user.handle, SignatureChoice::Second, c);
    queue(c, "postmail", id, subject, file);
  }
  clearScreen();
}

void composeReply(int key, OutgoingContext& c) {
  const std::string file = nextUploadFileName(uploadListPath(c.user));
  std::string offered;
  // Only a mailbox offers a subject; on a board, and for the mailbox basenote, the prompt starts
  // empty.
  if (c.store.isMailbox()) replySubject(offered, c);
  const std::string subject = promptLine(texts::subjectPrompt, offered);
  if (subject.empty()) return;
  if (!writeReplySkeleton(file, key, false, c)) return;
  if (editUploadFile(file)) {
    appendSignature(file, c.user.handle, SignatureChoice::Second, c);
    queue(c, "postmail", c.message.author, subject, file);
  }
  clearScreen();
}

int saveMessage(std::string_view hostPath, int key, bool quote, bool append, OutgoingContext& c) {
  File out;
  if (!out.openAsGiven(hostPath, append ? OpenMode::ReadWriteCreate : OpenMode::WriteTruncate, kUserFileMode))
    return 0;
  if (append) textFileLength(out);
  NoteStore& store = c.store;
  // Copied before the loop, because c.message is a reference and may name the store's own current
  // record, which the loop overwrites.
  const int32_t n = c.message.noteNo;
  const int32_t r = c.message.resNo;
  bool ok = true;
  if (isCapital(key)) {
    const std::optional<int32_t> first = store.firstHeaderPosition(n);
    // Without a first header the loop starts at the record count and runs zero times. Otherwise it
    // relies on a note's headers standing together and stops at the first one with another number.
    for (int32_t p = first ? *first : store.headerRecordCount(); ok && p < store.headerRecordCount(); ++p) {
      store.readHeaderRecord(p);
      if (store.currentHeader.noteNo != n) break;
      // A copy, since quoteOne calls the same store and must not depend on currentHeader staying
      // unchanged meanwhile.
      const HeaderRecord h = store.currentHeader;
      ok = quoteOne(out, store, h, quote);
    }
    // Runs after a failed write too: the loop has moved the store's current header, and this goes
    // back to the message it started from.
    store.findMessage(n, r);
  } else {
    ok = quoteOne(out, store, c.message, quote);
  }
  return ok ? 1 : 0;
}

void saveFromReader(int key, OutgoingContext& c) {
  const std::string name = promptLine(texts::saveFileNamePrompt);
  if (!name.empty()) {
    const std::string host = typedPath(name);
    // The modes follow the letters of "aoq": 1 appends, 2 overwrites, 3 gives up. A file that does
    // not exist yet takes 2 without a question.
    int mode = 2;
    if (hostFileExists(host)) mode = askChoice(texts::saveExistsQuestion, "aoq");
    if (mode != 3) {
      const bool quote = askYesNo(texts::addQuotesQuestion) == 1;
      c.view.notice = saveMessage(host, key, quote, mode == 1, c) ? texts::noticeSaveMessage.sjis
                                                                  : texts::noticeCantWrite.sjis;
    }
  }
  clearScreen();
}

void editTypedFile() {
  const std::string name = promptLine(texts::editFileNamePrompt);
  if (!name.empty()) editFile(name);
  clearScreen();
}

// The upload file holds one line, "author (handle)", and the same text is the entry's first
// argument. A failed write also returns 0 and shows only in the notice.
int requestProfile(OutgoingContext& c) {
  const std::string file = nextUploadFileName(uploadListPath(c.user));
  File f;
  if (!f.open(file, OpenMode::WriteTruncate, kUserFileMode)) return -1;
  const std::string owner = c.message.author + " (" + c.message.handle + ")";
  if (!writeAll(f, owner + "\r\n")) {
    f.close();
    removeFile(file);
    c.view.notice = texts::noticeCantWrite.sjis;
    return 0;
  }
  f.close();
  // Set before queue, which replaces it with the failure notice when the list cannot take the
  // entry.
  c.view.notice = texts::noticeGetProfile.sjis;
  queue(c, "profile", owner, "", file);
  return 0;
}

void profileKey(int key, OutgoingContext& c) {
  const std::string& author = c.message.author;
  // An author with "@" in the name is refused for both keys, before a stored profile is looked
  // for.
  if (author.find('@') != std::string::npos) {
    c.view.notice = texts::noticeCantProfileInternet.sjis;
    return;
  }
  if (key == 'p') {
    const std::string path = settings().profileDir + author;
    // The author's name comes from a message and becomes part of a path, so it must be a plain
    // file name; "a/b" would lead out of the profile directory itself. Without a usable stored
    // profile, "p" goes on to a request as "P" does.
    if (isPlainFileName(author) && fileExists(path)) {
      viewTextFile(path, texts::profilePrompt);
      return;
    }
  }
  requestProfile(c);
}

}  // namespace kels
