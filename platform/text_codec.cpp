#include "platform/text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace kels {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

size_t utf8CharacterLength(std::string_view s, bool& cut) {
  cut = false;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0) return 0;
  for (size_t i = 1; i < n; ++i) {
    if (i >= s.size()) {
      cut = true;
      return 0;
    }
    const unsigned char t = static_cast<unsigned char>(s[i]);
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1 && c == 0xE0) lo = 0xA0;
    if (i == 1 && c == 0xED) hi = 0x9F;
    if (i == 1 && c == 0xF0) lo = 0x90;
    if (i == 1 && c == 0xF4) hi = 0x8F;
    if (t < lo || t > hi) return 0;
  }
  return n;
}

Utf8SjisStream::Utf8SjisStream() : cd_(iconv_open("CP932", "UTF-8")) {}

Utf8SjisStream::~Utf8SjisStream() {
  if (static_cast<iconv_t>(cd_) != kNoDescriptor) iconv_close(static_cast<iconv_t>(cd_));
}

void Utf8SjisStream::convert(std::string_view utf8, std::string& out) {
  std::string joined;
  if (!held_.empty()) {
    joined = held_;
    joined.append(utf8);
    held_.clear();
    utf8 = joined;
  }
  run(utf8, out, false);
  held_.assign(utf8);  // a character cut at the end of the piece
}

void Utf8SjisStream::finish(std::string& out) {
  std::string_view in = held_;
  run(in, out, true);
  held_.clear();
}

void Utf8SjisStream::run(std::string_view& in, std::string& out, bool last) {
  const iconv_t cd = static_cast<iconv_t>(cd_);
  char buf[16384];
  while (!in.empty()) {
    size_t r = 0;
    int err = 0;
    if (cd != kNoDescriptor) {
      char* src = const_cast<char*>(in.data());
      size_t srcLeft = in.size();
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
      err = errno;
      out.append(buf, static_cast<size_t>(dst - buf));
      in.remove_prefix(in.size() - srcLeft);
      if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    }
    if (in.empty()) break;
    // The bytes at the start of in could not be converted.
    bool cut = false;
    const size_t n = utf8CharacterLength(in, cut);
    if (cut && !last) return;  // completed by the next piece
    out += kGetaMark;
    in.remove_prefix(n > 0 ? n : cut ? in.size() : 1);  // a cut character is one mark
    if (cd != kNoDescriptor) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace kels
