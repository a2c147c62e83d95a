#include "import/log_input.h"

#include <algorithm>
#include <utility>

#include "base/settings.h"
#include "platform/console_io.h"

namespace kels {

namespace {

// The copy is read and written a megabyte at a time.
constexpr size_t kCopyPiece = size_t{1} << 20;

// Whether s is Shift-JIS (CP932) throughout: single bytes below 0x80 and
// half-width katakana, lead bytes each followed by a trail byte.  A lead
// byte at the very end of a part cut short may be followed in the rest.
bool isValidSjis(std::string_view s, bool whole) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
    if (!((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))) return false;
    if (i + 1 == s.size()) return !whole;
    const unsigned char t = static_cast<unsigned char>(s[++i]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
  }
  return true;
}

// Whether s is well-formed UTF-8 with at least one multi-byte character
// (a character cut at the end of a part cut short counts as well-formed).
bool isMultiByteUtf8(std::string_view s, bool whole) {
  bool multiByte = false;
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    bool cut = false;
    const size_t n = utf8CharacterLength(s, cut);
    if (n == 0) return cut && !whole && multiByte;
    multiByte = true;
    s.remove_prefix(n);
  }
  return multiByte;
}

std::string failureOf(const char* what) { return std::string(what) + ": " + lastSystemError(); }

}  // namespace

LogForm judgeLogForm(std::string_view firstPart, bool whole) {
  LogForm form;
  form.bareLineEnds = firstPart.find('\n') != std::string_view::npos && firstPart.find("\r\n") == std::string_view::npos;
  form.utf8 = isMultiByteUtf8(firstPart, whole) && !isValidSjis(firstPart, whole);
  return form;
}

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

void LogConversion::convert(std::string_view piece, std::string& out) {
  if (!form_.utf8) {
    endLines(piece, out);
    return;
  }
  sjis_.clear();
  if (!started_) {
    // A byte order mark at the log's start is dropped: its first bytes
    // wait until they tell.
    const size_t take = std::min(piece.size(), kByteOrderMark.size() - start_.size());
    start_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (start_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(start_)) return;
    started_ = true;
    if (start_ != kByteOrderMark) utf8_.convert(start_, sjis_);
  }
  utf8_.convert(piece, sjis_);
  endLines(sjis_, out);
}

void LogConversion::finish(std::string& out) {
  if (!form_.utf8) return;
  sjis_.clear();
  if (!started_) utf8_.convert(start_, sjis_);
  utf8_.finish(sjis_);
  endLines(sjis_, out);
}

void LogConversion::endLines(std::string_view sjis, std::string& out) {
  if (!form_.bareLineEnds) {
    out.append(sjis);
    return;
  }
  // An LF is never part of a Shift-JIS character: each one stands alone.
  size_t from = 0;
  for (;;) {
    const size_t lf = sjis.find('\n', from);
    if (lf == std::string_view::npos) break;
    const bool cr = lf > 0 ? sjis[lf - 1] == '\r' : afterCr_;
    out.append(sjis.substr(from, lf - from));
    out += cr ? "\n" : "\r\n";
    from = lf + 1;
  }
  out.append(sjis.substr(from));
  if (!sjis.empty()) afterCr_ = sjis.back() == '\r';
}

void prepareLog(File& log) {
  // A regular file is read where it lies when it need not be turned into
  // anything; a stream (or a file read from where standard input stood) is
  // copied as it comes.
  const bool regular = log.isRegular() && log.tell() == 0;
  std::string piece(kLogFirstPart, '\0');
  size_t have = 0;
  bool atEnd = false;
  int64_t offset = 0;  // of the next byte of a regular file
  // Reads the next bytes into piece from have on; false at the end.
  auto readMore = [&]() {
    int64_t n = regular ? log.readAt(offset, piece.data() + have, static_cast<int64_t>(piece.size() - have))
                        : log.readStream(piece.data() + have, static_cast<int64_t>(piece.size() - have));
    if (n < 0 && !interrupted()) throw LogCopyFailed(failureOf("the log could not be read"));
    if (n <= 0) {
      atEnd = true;
      return false;
    }
    offset += n;
    have += static_cast<size_t>(n);
    return true;
  };
  while (have < piece.size() && readMore()) {
  }
  const LogForm form = judgeLogForm(std::string_view(piece).substr(0, have), atEnd);
  if (regular && form.ordinary()) return;

  File copy;
  if (!copy.openScratch(settings().tempDir)) {
    throw LogCopyFailed(failureOf(("no copy of the log could be made in '" + settings().tempDir + "'").c_str()));
  }
  LogConversion conversion(form);
  std::string out;
  auto write = [&]() {
    if (copy.write(out) != static_cast<int64_t>(out.size())) {
      throw LogCopyFailed(failureOf(("the copy of the log in '" + settings().tempDir + "' could not be written").c_str()));
    }
    out.clear();
  };
  piece.resize(std::max(kCopyPiece, piece.size()));
  for (;;) {
    conversion.convert(std::string_view(piece).substr(0, have), out);
    write();
    have = 0;
    if (atEnd) break;
    while (have < piece.size() && readMore()) {
    }
  }
  conversion.finish(out);
  write();
  log = std::move(copy);
}

}  // namespace kels
