// A stored message as the reader shows it: the four heading lines (reading
// page or save form), the text folded into view data lines of 79 bytes,
// the view file of one message, the saved and quoted copies, the print
// form of "x", and the one scan for a mail's "Subject:" line.
//
// Everything here works on what the caller fetched: the message's header
// record, its thread's index record, the board's name and title, whether
// the board is a mailbox, and the message's text bytes.  Only the last
// renderMessage reads the store, and only the message it is pointed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "screen/pager.h"
#include "store/records.h"

namespace kels {

class File;
class NoteStore;

// One message to render.  text holds the message's bytes and nothing after
// them: at most the header's textSize (fewer when the text file is short).
// thread is the thread's own index record (its noteNo is the header's), or
// nullptr when the basenote was never captured: the heading then has an
// empty title, no status, and counts the response itself as the last one.
struct MessageSource {
  const HeaderRecord& header;
  const IndexRecord* thread;
  std::string_view boardName;
  std::string_view boardTitle;
  bool mailbox;
  std::string_view text;
};

enum class HeadingForm { Reading, Save };

// The four heading lines, each ending CR LF.  Note numbers of 10000 and up
// (archived basenotes) show modulo 10000 with the status "(Archive Note)".
std::string messageHeading(const MessageSource& m, HeadingForm form);
// The same written to out; false when the write failed.
bool writeMessageHeading(File& out, const MessageSource& m, HeadingForm form);

// When thread is message's own thread and knows fewer responses than the
// one shown, raises its resCount to message.resNo and returns true: the
// caller writes the record back where it lies.  Another note's record is
// never changed.
bool learnResponseCount(IndexRecord& thread, const HeaderRecord& message);

// The text folded into view data lines (79 bytes + CR LF each) appended to
// out; returns the number of lines.  Each text line passes decodeMimeWords
// and jisToShiftJis first.  Tabs stop at multiples of 8 (never past 79);
// control bytes other than TAB and CR are dropped, so captured bytes never
// reach the terminal; a double-byte character that would straddle column 79
// moves whole to the next line; every text line ends its last page line,
// the last one too when it has no line end.  In a mailbox the first page
// line of a mail (resNo not 0), its envelope, is not shown.
int32_t appendMessageBody(std::string& out, const MessageSource& m);
// The same written to out; view.lineCount grows by the lines.  False when
// the write failed.
bool writeMessageBody(File& out, const MessageSource& m, ViewState& view);

// Writes the message's view file, tempDir + view.name, afresh: the heading
// in the reading form, then the body.  view.size := textSize, view.lineCount
// := 4 + the body's lines.  1 when it was written; 0 when it could not be
// created or a write failed.
int renderMessage(ViewState& view, const MessageSource& m);
// The store's current message (its current header): the thread's own
// index record found by its number (none when the basenote was never
// captured), the selected board, and the text read within textSize.  A
// response beyond the thread's resCount raises the count in that record
// (and in the current index when it is that thread's).  Results as above.
int renderMessage(NoteStore& store, ViewState& view);

// The saved or quoted copy of a message.  Plain: the heading in the save
// form, then the text.  Quoted: the attribution (quoteTemplates entry 4 in
// a mailbox, else 2; long form) before the text when s.attributionOnTop, the
// prefix (entry 0, short form) before each line, the attribution after the
// text otherwise.  Both end with CR LF.
std::string quotedMessage(const MessageSource& m, bool quote, const Settings& s);
// The same written to out; false when the write failed.
bool quoteMessage(File& out, const MessageSource& m, bool quote, const Settings& s);
// prefix, then text with prefix again after every LF that is not its last
// byte: each line quoted once, nothing after a final line end.
std::string prefixLines(std::string_view text, std::string_view prefix);

// The first line of text beginning with "Subject:", the text being read as
// lines of at most 255 bytes (LF included); nullopt when there is none.
std::optional<std::string_view> findSubjectLine(std::string_view text);
// What a mail's heading shows after "Subject:": the rest of that line,
// decoded (encoded words, JIS) and trimmed; empty without such a line.
std::string mailSubject(std::string_view text);

// Every byte below 0x20 other than TAB, CR and LF replaced with "_".
std::string maskTerminalControls(std::string_view text);
// The print form of "x": two empty lines, the heading in the reading form,
// the text with its controls masked (maskTerminalControls), one empty line;
// CR LF line ends.
std::string printFormText(const MessageSource& m);

}  // namespace kels
