#include "import/memo.h"

#include <algorithm>

#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"

namespace kels {

namespace {

uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

IndexEntry indexEntryOf(const IndexRecord& r) {
  IndexEntry e;
  e.key = e.noteNo = r.noteNo;
  e.resCount = r.resCount;
  e.flag = r.flag;
  e.author = textHash(r.author);
  e.date = fieldHash(r.date);
  e.title = textHash(r.title);
  return e;
}

HeaderEntry headerEntryOf(const HeaderRecord& r) {
  HeaderEntry e;
  e.key = messageKey(r.noteNo, r.resNo);
  e.message = messageHash(r.author, r.date, r.time);
  return e;
}

// Reads every whole record of a file, a large piece at a time.
template <typename Fn>
bool forEachRecord(const std::string& path, int length, Fn fn) {
  File file;
  if (!file.open(path, OpenMode::Read)) return false;
  int64_t count = file.length() / length;
  const int64_t perPiece = std::max<int64_t>(1, (1 << 20) / length);
  std::string piece;
  for (int64_t at = 0; at < count; at += perPiece) {
    int64_t n = std::min(perPiece, count - at);
    piece.resize(static_cast<size_t>(n * length));
    if (file.readAt(at * length, piece.data(), n * length) != n * length) return false;
    for (int64_t k = 0; k < n; ++k) fn(std::string_view(piece).substr(static_cast<size_t>(k * length), length));
  }
  return true;
}

// A field of a record as readField gives it: without control bytes it needs
// only its trailing blanks, and a lone lead byte left at its end, taken off.
std::string_view fieldAt(std::string_view record, size_t offset, size_t width, std::string& slow) {
  std::string_view f = offset < record.size() ? record.substr(offset, width) : std::string_view();
  size_t n = f.size();
  while (n > 0 && static_cast<unsigned char>(f[n - 1]) <= 0x20) --n;
  f = f.substr(0, n);
  for (char c : f) {
    if (static_cast<unsigned char>(c) < 0x20) {
      slow = readField(record, offset, width);
      return slow;
    }
  }
  if (endsInLoneLead(f)) f.remove_suffix(1);
  return f;
}

int32_t numberAt(std::string_view record, size_t offset) {
  int64_t n = leadingNumber(offset < record.size() ? record.substr(offset, kNoteNoWidth + 1) : std::string_view());
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

bool plainNumbers(std::string_view record, std::initializer_list<size_t> ends) {
  for (size_t e : ends) {
    if (e >= record.size() || (record[e] >= '0' && record[e] <= '9')) return false;
  }
  return true;
}

// The compared fields of index and header records, read straight from the
// record bytes; records whose numbers run into the next field go through
// the full parse.
IndexEntry indexEntryFrom(std::string_view bytes, bool wide) {
  size_t w = wide ? kWideAuthorWidth : kAuthorWidth;
  if (!plainNumbers(bytes, {6, 25 + (w - kAuthorWidth) + 6})) return indexEntryOf(parseIndexRecord(bytes, wide));
  std::string slow;
  IndexEntry e;
  e.key = e.noteNo = numberAt(bytes, 0);
  e.flag = bytes[6];
  e.date = fieldHash(fieldAt(bytes, 7, kDateWidth, slow));
  e.author = textHash(fieldAt(bytes, 16, w, slow));
  e.resCount = numberAt(bytes, 17 + w);
  e.title = textHash(fieldAt(bytes, 24 + w, kNoteTitleWidth, slow));
  return e;
}

HeaderEntry headerEntryFrom(std::string_view bytes, bool wide) {
  size_t w = wide ? kWideAuthorWidth : kAuthorWidth;
  if (!plainNumbers(bytes, {6, 13})) return headerEntryOf(parseHeaderRecord(bytes, wide));
  std::string a, b, c;
  HeaderEntry e;
  e.key = messageKey(numberAt(bytes, 0), numberAt(bytes, 7));
  e.message = messageHash(fieldAt(bytes, 29, w, a), fieldAt(bytes, 14, kDateWidth, b), fieldAt(bytes, 23, kTimeWidth, c));
  return e;
}

template <typename Entry>
size_t sortedPrefix(const std::vector<Entry>& entries) {
  size_t n = 1;
  while (n < entries.size() && entries[n - 1].key <= entries[n].key) ++n;
  return std::min(n, entries.size());
}

}  // namespace

uint64_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

uint64_t fieldHash(std::string_view text) {
  size_t lead = text.find_first_not_of(' ');
  return textHash(lead == std::string_view::npos ? std::string_view() : text.substr(lead));
}

uint64_t messageHash(std::string_view author, std::string_view date, std::string_view time) {
  return mix(mix(textHash(author), fieldHash(date)), fieldHash(time));
}

bool BoardMemo::load(const std::string& indexPath, const std::string& headerPath) {
  index_.clear();
  header_.clear();
  bool ok = forEachRecord(indexPath, indexRecordLength(wide_), [&](std::string_view bytes) {
    index_.push_back(indexEntryFrom(bytes, wide_));
  });
  ok = forEachRecord(headerPath, headerRecordLength(wide_), [&](std::string_view bytes) {
         header_.push_back(headerEntryFrom(bytes, wide_));
       }) && ok;
  indexSorted_ = sortedPrefix(index_);
  headerSorted_ = sortedPrefix(header_);
  rebuildTails();
  for (const IndexEntry& e : index_) highestNote_ = std::max(highestNote_, e.noteNo);
  signaturesStale_ = true;
  return ok;
}

int64_t BoardMemo::headerNow(size_t p) const {
  if (p >= headerSorted_) return header_[p].key;
  auto it = headerMoved_.find(static_cast<int32_t>(p));
  return it == headerMoved_.end() ? header_[p].key : it->second;
}

void BoardMemo::rebuildTails() const {
  indexTail_.clear();
  headerTail_.clear();
  auto indexKey = [this](int32_t p) { return indexNow(static_cast<size_t>(p)); };
  auto headerKey = [this](int32_t p) { return headerNow(static_cast<size_t>(p)); };
  for (size_t p = 0; p < indexSorted_; ++p) {
    if (index_[p].moved) indexTail_.insertFirst(index_[p].noteNo, static_cast<int32_t>(p), indexKey);
  }
  for (size_t p = indexSorted_; p < index_.size(); ++p) indexTail_.insertFirst(index_[p].noteNo, static_cast<int32_t>(p), indexKey);
  std::vector<int32_t> moved;
  for (const auto& [p, now] : headerMoved_) moved.push_back(p);
  std::sort(moved.begin(), moved.end());
  for (int32_t p : moved) headerTail_.insertFirst(headerNow(static_cast<size_t>(p)), p, headerKey);
  for (size_t p = headerSorted_; p < header_.size(); ++p) headerTail_.insertFirst(header_[p].key, static_cast<int32_t>(p), headerKey);
  tailsStale_ = false;
}

int32_t BoardMemo::findNote(int32_t noteNo) const {
  auto end = index_.begin() + static_cast<std::ptrdiff_t>(indexSorted_);
  auto it = std::lower_bound(index_.begin(), end, noteNo, [](const IndexEntry& e, int32_t n) { return e.key < n; });
  for (; it != end && it->key == noteNo; ++it) {
    if (!it->moved) return static_cast<int32_t>(it - index_.begin());
  }
  if (tailsStale_) rebuildTails();
  return indexTail_.find(noteNo, [this](int32_t p) { return indexNow(static_cast<size_t>(p)); });
}

int32_t BoardMemo::findMessage(int32_t noteNo, int32_t resNo) const {
  int64_t key = messageKey(noteNo, resNo);
  auto end = header_.begin() + static_cast<std::ptrdiff_t>(headerSorted_);
  auto it = std::lower_bound(header_.begin(), end, key, [](const HeaderEntry& e, int64_t k) { return e.key < k; });
  for (; it != end && it->key == key; ++it) {
    if (!headerMoved_.contains(static_cast<int32_t>(it - header_.begin()))) return static_cast<int32_t>(it - header_.begin());
  }
  if (tailsStale_) rebuildTails();
  return headerTail_.find(key, [this](int32_t p) { return headerNow(static_cast<size_t>(p)); });
}

void BoardMemo::putIndex(int32_t p, const IndexRecord& r) {
  IndexEntry e = indexEntryOf(r);
  highestNote_ = std::max(highestNote_, e.noteNo);
  size_t at = static_cast<size_t>(p);
  if (at >= index_.size()) {
    index_.push_back(e);
    if (!tailsStale_) indexTail_.insertFirst(e.noteNo, p, [this](int32_t q) { return indexNow(static_cast<size_t>(q)); });
    if (!signaturesStale_) addIndexSignatures(e);
    return;
  }
  IndexEntry& old = index_[at];
  if (old.noteNo != e.noteNo || old.author != e.author || old.date != e.date || old.title != e.title) {
    signaturesStale_ = true;
  }
  if (old.noteNo != e.noteNo) {
    tailsStale_ = true;
    if (at < indexSorted_) {
      e.key = old.key;
      e.moved = true;
    }
  } else {
    e.key = old.key;
    e.moved = old.moved;
  }
  old = e;
}

void BoardMemo::changeIndex(int32_t p, int32_t resCount, char flag, const std::string* title) {
  IndexEntry& e = index_[static_cast<size_t>(p)];
  if (resCount >= 0) e.resCount = resCount;
  if (flag != 0) e.flag = flag;
  if (title != nullptr) {
    e.title = textHash(*title);
    signaturesStale_ = true;
  }
}

void BoardMemo::putHeader(int32_t p, const HeaderRecord& r) {
  HeaderEntry e = headerEntryOf(r);
  size_t at = static_cast<size_t>(p);
  if (at >= header_.size()) {
    header_.push_back(e);
    if (!tailsStale_) headerTail_.insertFirst(e.key, p, [this](int32_t q) { return headerNow(static_cast<size_t>(q)); });
    if (!signaturesStale_) addHeaderSignatures(e);
    return;
  }
  signaturesStale_ = true;
  int64_t now = e.key;
  if (now != headerNow(at)) tailsStale_ = true;
  if (at < headerSorted_) {
    e.key = header_[at].key;
    if (now != e.key) {
      headerMoved_[p] = now;
    } else {
      headerMoved_.erase(p);
    }
  }
  header_[at] = e;
}

std::vector<int32_t> BoardMemo::headersOfNote(int32_t n) const {
  std::vector<int32_t> out;
  int64_t lo = messageKey(n, 0);
  int64_t hi = messageKey(n + 1, 0);
  auto end = header_.begin() + static_cast<std::ptrdiff_t>(headerSorted_);
  auto it = std::lower_bound(header_.begin(), end, lo, [](const HeaderEntry& e, int64_t k) { return e.key < k; });
  for (; it != end && it->key < hi; ++it) {
    int32_t p = static_cast<int32_t>(it - header_.begin());
    if (!headerMoved_.contains(p)) out.push_back(p);
  }
  // Renumbered records of the sorted part carry archive numbers, which no
  // capture names; only the tail remains to be searched.
  for (size_t p = headerSorted_; p < header_.size(); ++p) {
    if (header_[p].key >= lo && header_[p].key < hi) out.push_back(static_cast<int32_t>(p));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void BoardMemo::addIndexSignatures(const IndexEntry& e) {
  if (wide_) {
    threads_.try_emplace(e.author, e.noteNo);
    if (e.noteNo < 10000) highestThread_ = std::max(highestThread_, e.noteNo);
  }
  static const uint64_t office = textHash(texts::officeAuthor.sjis);
  if (e.author == office) offices_[mix(e.title, e.date)].push_back(e.noteNo);
}

void BoardMemo::addHeaderSignatures(const HeaderEntry& e) {
  if (!wide_) return;
  int32_t noteNo = static_cast<int32_t>(e.key >> 32);
  mails_[mix(static_cast<uint64_t>(noteNo), e.message)].push_back(static_cast<int32_t>(e.key & 0xffffffff));
}

void BoardMemo::rebuildSignatures() {
  threads_.clear();
  mails_.clear();
  offices_.clear();
  highestThread_ = 0;
  for (const IndexEntry& e : index_) addIndexSignatures(e);
  for (size_t p = 0; p < header_.size(); ++p) addHeaderSignatures(HeaderEntry{headerNow(p), header_[p].message});
  signaturesStale_ = false;
}

int32_t BoardMemo::threadOf(std::string_view author) {
  if (signaturesStale_) rebuildSignatures();
  auto it = threads_.find(textHash(author));
  return it == threads_.end() ? -1 : it->second;
}

int32_t BoardMemo::highestThread() {
  if (signaturesStale_) rebuildSignatures();
  return highestThread_;
}

std::vector<int32_t> BoardMemo::mailsLike(int32_t n, uint64_t message) {
  if (signaturesStale_) rebuildSignatures();
  auto it = mails_.find(mix(static_cast<uint64_t>(n), message));
  return it == mails_.end() ? std::vector<int32_t>{} : it->second;
}

std::vector<int32_t> BoardMemo::officeItemsLike(uint64_t title, uint64_t date) {
  if (signaturesStale_) rebuildSignatures();
  auto it = offices_.find(mix(title, date));
  return it == offices_.end() ? std::vector<int32_t>{} : it->second;
}

}  // namespace kels
