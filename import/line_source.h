// Sources of lines for the import.
#pragma once

#include <cstdint>
#include <string_view>


namespace kels {

// The longest line a read returns: a line buffer of 256 bytes.
inline constexpr size_t kLinePiece = 255;

// Lines of at most 255 bytes, each up to and including its LF, as views
// valid until the next call.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool next(std::string_view& line) = 0;  // false at the end
};

// A text held in memory: the scratch text of a mail, a thread's greeting,
// an office item's title.
class TextSource : public LineSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) override;

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace kels
