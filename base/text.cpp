#include "base/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kels {

namespace {

unsigned char byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// A word loaded from memory with its first byte lowest.
uint64_t le64(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// The position of the first byte below 0x20 (a NUL or another control
// byte), or size when there is none.  Most fields and lines have none:
// sixteen bytes at a time are tested (eight without SSE2, and in texts
// shorter than sixteen), and the first byte flagged is the one.  In the
// eight-byte test a borrow can flag bytes above a true one only, so the
// lowest flag is exact.
size_t firstControl(const char* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i highest = _mm_set1_epi8(0x1F);
    auto below = [&](size_t at) {  // a bit for each byte <= 0x1F of the sixteen at at
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
    };
    for (; i + 16 <= size; i += 16) {
      if (unsigned b = below(i); b != 0) return i + static_cast<size_t>(__builtin_ctz(b));
    }
    // The last sixteen bytes, overlapping those already tested (none of
    // which is flagged).
    if (i < size) {
      if (unsigned b = below(size - 16); b != 0) return size - 16 + static_cast<size_t>(__builtin_ctz(b));
    }
    return size;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    uint64_t below = (le64(word) - kOnes * 0x20) & ~le64(word) & kHighs;
    if (below != 0) return i + static_cast<size_t>(__builtin_ctzll(below)) / 8;
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(data[i]) < 0x20) return i;
  }
  return size;
}

// The length of data[0, n) without its trailing bytes <= 0x20 (blanks,
// controls), sixteen bytes at a time from the end where it can: a screen
// line often ends in a run of blanks.
size_t withoutTrailingBlanks(const char* data, size_t n) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(0x20);
  while (n >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n - 16));
    unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank)));
    unsigned above = ~blanks & 0xFFFFu;  // bytes > 0x20
    if (above != 0) return n - 16 + static_cast<size_t>(32 - __builtin_clz(above));
    n -= 16;
  }
#endif
  while (n > 0 && static_cast<unsigned char>(data[n - 1]) <= 0x20) --n;
  return n;
}

// A field in memory ends at its first NUL, as the fixed fields of the files
// are read: the rest of the bytes are not part of the text.  A NUL can only
// lie at or after from, the first control byte.
void cutAtNul(std::string& text, size_t from) {
  const size_t n = text.size();
  if (from >= n) return;
  const char* data = text.data();
  size_t at = from;
  if (n - from <= 32) {  // mostly the line end: too short to be worth a call
    while (at < n && data[at] != '\0') ++at;
    if (at == n) return;
  } else {
    const void* nul = std::memchr(data + from, 0, n - from);
    if (nul == nullptr) return;
    at = static_cast<size_t>(static_cast<const char*>(nul) - data);
  }
  text.resize(at);
}

// Every control byte from position from on except TAB (all of them with
// tabToo) becomes "_"; the bytes before from are none.
void maskControlBytes(std::string& text, size_t from, bool tabToo) {
  for (size_t i = from; i < text.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 && (tabToo || u != '\t')) text[i] = '_';
  }
}

// strcmp over a record buffer: the bytes up to the first NUL, unsigned.
int compareAsCString(const std::string& a, const std::string& b) {
  size_t la = a.find('\0'), lb = b.find('\0');
  std::string_view va(a.data(), la == std::string::npos ? a.size() : la);
  std::string_view vb(b.data(), lb == std::string::npos ? b.size() : lb);
  size_t n = std::min(va.size(), vb.size());
  for (size_t i = 0; i < n; ++i) {
    if (va[i] != vb[i]) return byteAt(va, i) < byteAt(vb, i) ? -1 : 1;
  }
  if (va.size() == vb.size()) return 0;
  return va.size() < vb.size() ? -1 : 1;
}

}  // namespace

// Every byte of the lead ranges is also a valid trail byte, so a run of
// them alternates lead, trail, lead ... from the byte after the last one
// that cannot lead: the last byte is a lone lead when that run is odd.
bool endsInLoneLead(std::string_view text) {
  size_t run = 0;
  while (run < text.size() && isSjisLeadByte(byteAt(text, text.size() - 1 - run))) ++run;
  return run % 2 == 1;
}

SjisByte shiftJisByteType(std::string_view text, int64_t pos) {
  if (pos < 0 || static_cast<uint64_t>(pos) >= text.size()) return SjisByte::Invalid;
  SjisByte type = SjisByte::Single;
  for (size_t i = 0; i <= static_cast<size_t>(pos); ++i) {
    unsigned char c = byteAt(text, i);
    if (c == 0) return SjisByte::Invalid;
    if (type == SjisByte::Lead) {
      type = isSjisTrailByte(c) ? SjisByte::Trail : SjisByte::Invalid;
    } else {
      type = isSjisLeadByte(c) ? SjisByte::Lead : SjisByte::Single;
    }
  }
  return type;
}

size_t trimField(std::string& text) {
  const size_t first = firstControl(text.data(), text.size());
  cutAtNul(text, first);
  size_t n = withoutTrailingBlanks(text.data(), text.size());
  if (n > 0 && isSjisLeadByte(byteAt(text, n - 1)) && endsInLoneLead(std::string_view(text).substr(0, n))) --n;
  text.resize(n);
  maskControlBytes(text, first, false);
  return text.size();
}

size_t maskControls(std::string& text) {
  const size_t first = firstControl(text.data(), text.size());
  cutAtNul(text, first);
  maskControlBytes(text, first, true);
  return text.size();
}

void padRight(std::string& text, char fill, size_t width) {
  cutAtNul(text, 0);
  text.resize(width, fill);
}

std::string_view cutFieldView(std::string_view text, size_t width) {
  if (text.size() <= width) return text;
  std::string_view cut = text.substr(0, width);
  if (endsInLoneLead(cut)) cut.remove_suffix(1);
  return cut;
}

std::string cutField(std::string_view text, size_t width) { return std::string(cutFieldView(text, width)); }

std::string readField(std::string_view record, size_t offset, size_t width) {
  std::string field;
  readFieldInto(field, record, offset, width);
  return field;
}

void readFieldInto(std::string& field, std::string_view record, size_t offset, size_t width) {
  if (offset < record.size()) {
    field.assign(record.substr(offset, width));
  } else {
    field.clear();
  }
  trimField(field);
}

int64_t detail::leadingNumberAnyForm(std::string_view text) {
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate towards the sign so that the most negative value fits;
  // a value past the range stays at its limit.
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  // Up to eighteen digits no limit can be reached; with more the digits
  // are read again, towards the limit.
  const size_t first = i;
  uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 18; ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == text.size() || text[i] < '0' || text[i] > '9') {
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }
  int64_t value = 0;
  for (i = first; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    if (negative) {
      value = value < (lo + d) / 10 ? lo : value * 10 - d;
    } else {
      value = value > (hi - d) / 10 ? hi : value * 10 + d;
    }
  }
  return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isDateText(std::string_view text) {
  if (text.size() != 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    bool ok = (i == 2 || i == 5) ? text[i] == '/' : (text[i] >= '0' && text[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

bool isNetworkId(std::string_view text) {
  static constexpr std::string_view prefixes[] = {"pcs", "msx", "acs", "dpi", "kel", "net", "sig"};
  if (text.size() != 8) return false;
  if (std::find(std::begin(prefixes), std::end(prefixes), text.substr(0, 3)) == std::end(prefixes)) return false;
  return std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t insertLastRecordSorted(File& file, int64_t n, int64_t len) {
  if (n <= 0 || len <= 0) return 0;
  const size_t size = static_cast<size_t>(len);
  // Zeroed buffers one byte longer than a record, so that a record without
  // a NUL still ends as a string.
  std::string a(size + 1, '\0'), b(size + 1, '\0');
  file.readAt((n - 1) * len, a.data(), len);
  for (int64_t k = n - 2; k >= 0; --k) {
    std::fill(b.begin(), b.end(), '\0');
    file.readAt(k * len, b.data(), len);
    if (compareAsCString(a, b) >= 0) return file.writeAt((k + 1) * len, a.data(), len);
    int64_t w = file.writeAt((k + 1) * len, b.data(), len);
    if (w < 0) return w;
  }
  return file.writeAt(0, a.data(), len);
}

int64_t textFileLength(File& file) {
  int64_t len = file.length();
  if (len <= 0) return len;
  unsigned char last = 0;
  if (file.readAt(len - 1, &last, 1) == 1 && last == 0x1A) {
    file.seek(len - 1);
    return len - 1;
  }
  file.seek(len);
  return len;
}

}  // namespace kels
