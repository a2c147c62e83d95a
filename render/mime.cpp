/*
 * Rewrites mail text in two independent left-to-right passes, one for base64 header words and one
 * for JIS kanji runs. Each pass has an outer loop that copies plain bytes until an opening marker
 * appears, and an inner loop that consumes the marked part until its closing marker. Reaching the
 * end of the source inside the inner loop returns what has been gathered so far. No state outlives
 * a call. Base64 hides the ESC bytes of a run, so the word pass has to come first.
 */
#include "render/mime.h"

#include "base/text.h"

namespace kels {

namespace {

constexpr std::string_view kWordStart = "=?ISO-2022-JP?B?";
constexpr std::string_view kWordEnd = "?=";
constexpr std::string_view kKanjiIn = "\x1b$@";
constexpr std::string_view kKanjiOut = "\x1b(J";

// The base64 value of a byte, or -1 when it has none ("=" included).
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isJisByte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

unsigned char byteAt(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

}  // namespace

std::pair<unsigned char, unsigned char> jisPairToShiftJis(unsigned char first, unsigned char second) {
  // Two first bytes share one lead byte, and the larger offset jumps over 0xA0-0xDF: 0x5E gives
  // 0x9F, 0x5F gives 0xE0.
  const unsigned lead = ((first + 1u) >> 1) + (first <= 0x5E ? 0x70u : 0xB0u);
  unsigned trail;
  if (first & 1) {
    // Odd first bytes take the trails 0x40-0x9E without 0x7F, hence the step at 0x60: 0x5F gives
    // 0x7E, 0x60 gives 0x80.
    trail = second + (second >= 0x60 ? 0x20u : 0x1Fu);
  } else {
    // Even first bytes take the upper trails 0x9F-0xFC, so 0x24 0x22 becomes 0x82 0xA0.
    trail = second + 0x7Eu;
  }
  return {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
}

std::string decodeMimeWords(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  size_t i = 0;
  while (i < source.size()) {
    if (source.substr(i).starts_with(kWordStart)) {
      i += kWordStart.size();
      while (!source.substr(i).starts_with(kWordEnd)) {
        int v[4] = {-1, -1, -1, -1};
        const size_t take = std::min<size_t>(4, source.size() - i);
        for (size_t k = 0; k < take; ++k) v[k] = base64Value(byteAt(source, i + k));
        // A quantum gives a byte for each value after the first; one whose
        // first value is missing gives none.
        if (v[0] >= 0 && v[1] >= 0) {
          // The mask drops bits already written: "QUJD" has the values 16, 20, 9, 3, and its
          // second byte is 322 & 0xFF = 0x42, "B".
          out += static_cast<char>(((v[0] << 2) | (v[1] >> 4)) & 0xFF);
          if (v[2] >= 0) {
            out += static_cast<char>(((v[1] << 4) | (v[2] >> 2)) & 0xFF);
            if (v[3] >= 0) out += static_cast<char>(((v[2] << 6) | v[3]) & 0xFF);
          }
        }
        i += take;
        if (i >= source.size()) return out;  // no "?=": the word ends the text
      }
      i += kWordEnd.size();
      continue;
    }
    out += source[i];
    if (isSjisLeadByte(byteAt(source, i)) && i + 1 < source.size()) out += source[++i];
    ++i;
  }
  return out;
}

std::string jisToShiftJis(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  size_t i = 0;
  while (i < source.size()) {
    if (source.substr(i).starts_with(kKanjiIn)) {
      i += kKanjiIn.size();
      while (!source.substr(i).starts_with(kKanjiOut)) {
        if (i >= source.size()) return out;  // the text ended inside the run
        const unsigned char c = byteAt(source, i);
        // ESC is below 0x21, so an unrecognised escape is copied by the else branch, as is a lone
        // last byte.
        if (isJisByte(c) && i + 1 < source.size()) {
          const unsigned char d = byteAt(source, i + 1);
          if (!isJisByte(d)) return out;  // not a JIS X 0208 pair: ends the text
          auto [lead, trail] = jisPairToShiftJis(c, d);
          out += static_cast<char>(lead);
          out += static_cast<char>(trail);
          i += 2;
        } else {
          out += source[i++];
        }
      }
      i += kKanjiOut.size();
      continue;
    }
    out += source[i];
    if (isSjisLeadByte(byteAt(source, i)) && i + 1 < source.size()) out += source[++i];
    ++i;
  }
  return out;
}

}  // namespace kels
