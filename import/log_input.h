// Logs as users keep them: read from a pipe, with lines ended by a bare LF,
// or converted to UTF-8.  Each is imported as its Shift-JIS original with
// CR LF line ends would be: the import reads a scratch copy of it, turned
// back into that original, with the same machinery (and the same parts read
// side by side) as an ordinary log, which it reads where it lies.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/text_codec.h"

namespace kels {

// How much of a log its form is judged from.
inline constexpr size_t kLogFirstPart = size_t{64} << 10;

// What a log holds other than Shift-JIS with CR LF line ends, judged from
// its first part (whole: the part is the whole log, nothing is cut at its
// end).
struct LogForm {
  bool bareLineEnds = false;  // it has LF line ends and no CR LF
  bool utf8 = false;          // valid UTF-8 with multi-byte characters, and not valid Shift-JIS
  bool ordinary() const { return !bareLineEnds && !utf8; }
};
LogForm judgeLogForm(std::string_view firstPart, bool whole);

// A log's bytes in pieces, turned into those of its Shift-JIS CR LF
// original: UTF-8 converted (a byte order mark at its start dropped; what
// has no Shift-JIS form becomes the geta mark), and every LF that no CR
// comes before made CR LF.
class LogConversion {
 public:
  explicit LogConversion(LogForm form) : form_(form) {}
  // Appends the converted piece to out.
  void convert(std::string_view piece, std::string& out);
  // Appends what is still held at the end of the log.
  void finish(std::string& out);

 private:
  void endLines(std::string_view sjis, std::string& out);
  LogForm form_;
  Utf8SjisStream utf8_;
  std::string sjis_;
  std::string start_;     // the log's first bytes, until they tell whether they are a byte order mark
  bool started_ = false;  // past them
  bool afterCr_ = false;  // the last byte handed on was a CR
};

// The copy could not be made: the reason, for the console.
struct LogCopyFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Leaves in log what the import is to read: the log itself when it is a
// regular file whose first part is ordinary, else a scratch copy in the
// scratch directory (a file without a name, gone when closed) holding the
// whole log turned into its original.  A stream is read to its end (or an
// interrupt).  Throws LogCopyFailed when the copy cannot be made.
void prepareLog(File& log);

}  // namespace kels
