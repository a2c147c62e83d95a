// A deterministic, seeded generator of capture logs in the network's screen
// shapes (note screens in both forms, responses, repeats, paging prompts,
// mail lists and numbered mails or "From " mail, office items, chatter), for
// tests, benchmarks, the fuzz corpus and the sample log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kels {

struct CaptureOptions {
  uint64_t seed = 1;
  // Distinct messages in the capture: basenotes, responses, mails and
  // office items (repeated screens come on top).
  int64_t messages = 200;
  // Note boards; 0 picks one board per 10,000 messages (at least 1, at
  // most 900), so that no board runs out of note numbers.
  int32_t boards = 0;
  // Shares, in percent: of the messages, mail and office items (the rest
  // are notes); of the screens, those shown again later; of the messages,
  // Japanese ones, those with a line longer than 255 bytes and those with
  // the paging prompt inside the body.
  int32_t mailPercent = 5;
  int32_t officePercent = 2;
  int32_t repeatPercent = 5;
  int32_t japanesePercent = 50;
  int32_t longLinePercent = 2;
  int32_t pagingPercent = 10;
  int32_t bodyLines = 6;        // average lines of a body
  int32_t perVisit = 8;         // most new messages read in one visit to a board or the mailbox
  int32_t startDay = 0;         // the capture's first day, counted from 1 January 1992
  bool fromLineMail = false;    // mail in the "From " form instead of lists
  std::string mailUser = "pcs00001";  // the registered user the mail is for
  std::string menuPrompt = "MENU>>";
};

// What an import of the capture into an empty store stores, with the
// configuration of captureConfig and mailUser registered.
struct CaptureCounts {
  int64_t basenotes = 0;
  int64_t responses = 0;
  int64_t mails = 0;      // copies filed in mailboxes
  int64_t announces = 0;
  int64_t news = 0;
  int64_t repeats = 0;    // screens, mails and items shown again
  int64_t bytes = 0;      // length of the capture
};

// Where one message's body lies in the capture, and how its size was
// declared, so that tests can count the bytes again.
struct BodyTrace {
  enum Kind { NoteLeadingBlank, NotePlain, ListMail, FromMail, OfficeItem };
  Kind kind = NoteLeadingBlank;
  int64_t begin = 0;      // offset of the body's first byte
  int64_t end = 0;        // offset just after its last byte
  int64_t declared = 0;   // the size the screen declares (Bytes:, list size)
};

// The kels.cfg text the capture is meant for: the two announcement boards,
// the mail form and the menu prompt.
std::string captureConfig(const CaptureOptions& options);

// Writes the capture to sink a piece at a time and returns its counts; when
// trace is given, every body is recorded in it.
CaptureCounts generateCapture(const CaptureOptions& options,
                              const std::function<void(std::string_view)>& sink,
                              std::vector<BodyTrace>* trace = nullptr);
std::string generateCaptureText(const CaptureOptions& options, CaptureCounts* counts = nullptr,
                                std::vector<BodyTrace>* trace = nullptr);

// The import's summary line for these counts, newline included.
std::string expectedSummary(const CaptureCounts& counts);

// The body counts the import reads sizes by, over text read in pieces of at
// most 255 bytes as the import reads lines.  noteBodyCount: a leading-blank
// screen counts each piece less one byte, a plain one each piece in full.
// mailTextCount: each piece trimmed, plus one.  Pieces that begin with the
// paging prompt are not counted (for mail only when followed by an answer).
int64_t noteBodyCount(std::string_view body, bool leadingBlankForm);
int64_t mailTextCount(std::string_view text);

// The network's paging prompt, 27 bytes.
extern const std::string_view kPagingPrompt;

}  // namespace kels
