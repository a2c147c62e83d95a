// Finding messages anywhere in the store: every board the user may read is
// searched for messages that hold every one of a few words, in their text
// (as the reader shows it), their thread's title, their author or handle.
//
// How it goes: the boards' files are read directly (never through the
// store's selected board, so nothing the reader stands on moves); each
// board's headers are cut into runs of 2,048, and the runs are searched side
// by side on every processor.  A run's texts are read in text order, in
// blocks of up to 512 KB that stay in the processor's cache while they are
// searched, and each message is searched in its own range only.  A word is compiled into characters with their alternative
// forms; the scan looks for one rare byte (or a pair of bytes) of it a
// vector at a time, and only there tries the whole word, backwards and
// forwards, keeping matches that start on a character boundary.  A text
// that holds an encoded word or a JIS run is decoded line by line as the
// page shows it and searched decoded.  No index is kept: a scan on every
// processor outruns a one-threaded grep over the same files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/note_store.h"
#include "store/records.h"

namespace kels {

// A board the user may read (the board list's rule, boardListed).
struct ReadableBoard {
  int32_t position = 0;  // catalogue position, 0-based
  BoardRecord board;
};
std::vector<ReadableBoard> readableBoards(const NoteStore& store, std::string_view userId);

// One message found.
struct FoundMessage {
  int32_t boardPos = 0;   // catalogue position, 0-based
  std::string boardName;
  std::string boardTitle;
  bool mailbox = false;
  int32_t noteNo = 0;     // the full number: archived notes from 10001 on
  int32_t resNo = 0;      // 0: the basenote
  int32_t headerPos = 0;  // the record's position in its board's header file
  HeaderRecord header;    // as headerAt parses it
  std::string title;      // the thread's index title; empty when the basenote was never captured
  std::string subject;    // in a mailbox, the mail's subject as its heading shows it (mailSubject)
};

struct FindResult {
  int64_t count = 0;         // messages handed to the found callback
  bool stopped = false;      // the stop check answered true; what was found before was handed over
  int32_t boardsUnread = 0;  // readable boards whose files could not be opened (left out)
  int64_t textsUnread = 0;   // messages whose text could not be read (a read error, no memory): not searched
};

using FoundCallback = std::function<void(const FoundMessage&)>;
using StopCheck = std::function<bool()>;

// Searches every readable board for messages holding every word
// (Shift-JIS; empty words are ignored, and with none nothing is found).
// found is called on the calling thread, in catalogue order and then header
// order.  stop is called on the calling thread every few milliseconds and
// before each find is handed over; once it answers true no further run of
// headers is begun, the runs being searched are finished (a run is 2,048
// messages: about a millisecond), and what was found is handed over (when
// the stop came while handing over, nothing more is), always the beginning
// of what the whole search would have found; the result says stopped.
// Reads only.
// threads: 0 for one per processor.
FindResult findInStore(const NoteStore& store, std::string_view userId, const std::vector<std::string>& words,
                       const FoundCallback& found, const StopCheck& stop, int threads = 0);

// One word compiled for matching.  A match starts on a character boundary
// of the text searched (its first byte being one); ASCII letters match in
// either case, and the full-width form of an ASCII letter or digit matches
// its half-width forms.
class FindPattern {
 public:
  explicit FindPattern(std::string_view sjisWord);
  bool empty() const { return units_.empty(); }
  // True when text holds the word.
  bool foundIn(std::string_view text) const;
  // The same for a raw stored text, which the reader shows decoded when it
  // holds an encoded word or a JIS run: Encoded is answered for such a text
  // (at the first sign of one), to be searched again in its shown form.
  enum class Scan { Absent, Found, Encoded };
  // The lead-range bytes just before pos, remembered from the last
  // character-boundary question of one scan.
  struct BoundaryMemo {
    bool known = false;
    size_t pos = 0, leads = 0;
  };
  Scan scanStored(std::string_view text) const;
  // A guess at how often the scan stops to try the word (lower: faster),
  // for putting the most selective of several words first.
  double cost() const { return cost_; }

  // One character of the word: its exact bytes, or for an ASCII letter or
  // digit in either width, the half-width bytes (lower and upper case; the
  // same for a digit) and the trail bytes of the full-width forms (lead
  // 0x82).
  struct Unit {
    bool folds = false;
    unsigned char bytes[2] = {0, 0};  // exact: the character's bytes
    int length = 0;                   // exact: 1 or 2
    unsigned char half[2] = {0, 0};
    unsigned char wide[2] = {0, 0};
  };

 private:
  template <bool Markers>
  Scan scan(std::string_view text) const;
  // The end of the match with unit k's form taken at [at, at + len) (in
  // pair mode, the run's); 0 when the word does not match there.
  size_t matchAround(std::string_view text, size_t k, size_t at, size_t len, BoundaryMemo& memo) const;

  std::vector<Unit> units_;
  // The scan: either an exact run of units (pairBytes at offsets pairAt
  // inside a run of runBytes bytes starting at unit runFirst), or one unit
  // (anchorUnit) whose candidate bytes are anchorSet.
  bool byPair_ = false;
  size_t runFirst_ = 0, runLast_ = 0, runBytes_ = 0;
  unsigned char pairByte_[2] = {0, 0};
  size_t pairAt_[2] = {0, 0};
  size_t anchorUnit_ = 0;
  unsigned char anchorSet_[4] = {0, 0, 0, 0};
  int anchorCount_ = 0;
  double cost_ = 0;
};

// The text as the reader's page shows it, line by line: encoded words
// decoded, JIS runs turned into Shift-JIS (line ends kept).
std::string shownText(std::string_view stored);
// Where a mail's shown text begins: the page leaves out its first page
// line (the envelope), which ends at the first CR or line end or after 79
// bytes.
size_t envelopeEnd(std::string_view shown);

}  // namespace kels
