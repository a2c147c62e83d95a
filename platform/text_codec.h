// Conversion of UTF-8 text into the system's Shift-JIS (CP932) through
// iconv, for text that arrives in pieces (a log converted as it is read).
#pragma once

#include <string>
#include <string_view>

namespace kels {

// A character cut at the end of a piece waits for the next one.  A
// character with no Shift-JIS form, and each byte that is no part of a
// well-formed UTF-8 character, becomes the geta mark (0x81 0xAC).
class Utf8SjisStream {
 public:
  Utf8SjisStream();
  ~Utf8SjisStream();
  Utf8SjisStream(const Utf8SjisStream&) = delete;
  Utf8SjisStream& operator=(const Utf8SjisStream&) = delete;

  // Appends the converted piece to out.
  void convert(std::string_view utf8, std::string& out);
  // Appends what is still held (a cut character: the geta mark).
  void finish(std::string& out);

 private:
  void run(std::string_view& in, std::string& out, bool last);
  void* cd_;  // the iconv descriptor, or (void*)-1 when none could be had
  std::string held_;
};

// Length of the well-formed UTF-8 character at the start of s (not
// empty); 0 when the bytes there are none, with cut set when they are the
// start of one that s cuts short.
size_t utf8CharacterLength(std::string_view s, bool& cut);

// The geta mark, in Shift-JIS.
inline constexpr std::string_view kGetaMark = "\x81\xAC";

}  // namespace kels
