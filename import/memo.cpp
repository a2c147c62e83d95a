#include "import/memo.h"

#include <algorithm>
#include <type_traits>

#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"

namespace kels {

namespace {

// Depends on the order of its arguments, so every place that builds or looks up a combined hash
// must fold the parts in the same order.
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

// Must give the same entry as the fast path in headerEntryFrom, which falls back to it, or the
// same record would compare unequal by the path it took.
HeaderEntry headerEntryOf(const HeaderRecord& r) {
  HeaderEntry e;
  e.key = messageKey(r.noteNo, r.resNo);
  e.message = messageHash(r.author, r.date, r.time);
  return e;
}

// A field of a record as readField gives it: without control bytes it needs
// only its trailing blanks, and a lone lead byte left at its end, taken off.
std::string_view fieldAt(std::string_view record, RecordField field, std::string& slow) {
  std::string_view f = field.offset < record.size() ? record.substr(field.offset, field.width) : std::string_view();
  size_t n = f.size();
  while (n > 0 && static_cast<unsigned char>(f[n - 1]) <= 0x20) --n;
  f = f.substr(0, n);
  for (char c : f) {
    if (static_cast<unsigned char>(c) < 0x20) {
      slow = readField(record, field);
      return slow;
    }
  }
  if (endsInLoneLead(f)) f.remove_suffix(1);
  return f;
}

char byteAt(std::string_view record, RecordField field) {
  return field.offset < record.size() ? record[field.offset] : '\0';
}

// The compared fields of index and header records, read straight from the
// record bytes by the records' layout, as their parse reads them.
IndexEntry indexEntryFrom(std::string_view bytes, bool wide) {
  const IndexLayout& l = indexLayout(wide);
  std::string slow;
  IndexEntry e;
  e.key = e.noteNo = fieldNumber32(bytes, l.noteNo);
  e.flag = byteAt(bytes, l.flag);
  e.date = fieldHash(fieldAt(bytes, l.date, slow));
  e.author = textHash(fieldAt(bytes, l.author, slow));
  e.resCount = fieldNumber32(bytes, l.resCount);
  e.title = textHash(fieldAt(bytes, l.title, slow));
  return e;
}

HeaderEntry headerEntryFrom(std::string_view bytes, bool wide) {
  const HeaderLayout& l = headerLayout(wide);
  std::string a, b, c;
  HeaderEntry e;
  e.key = messageKey(fieldNumber32(bytes, l.noteNo), fieldNumber32(bytes, l.resNo));
  e.message = messageHash(fieldAt(bytes, l.author, a), fieldAt(bytes, l.date, b), fieldAt(bytes, l.time, c));
  return e;
}

TextPlace textPlaceFrom(std::string_view bytes, bool wide) {
  TextPlace place;
  parseHeaderTextPlace(bytes, wide, place.size, place.offset);
  return place;
}

// The sort key of a record alone, as indexEntryFrom (headerEntryFrom) reads it.
int32_t indexKeyFrom(std::string_view bytes, bool wide) { return fieldNumber32(bytes, indexLayout(wide).noteNo); }

int64_t headerKeyFrom(std::string_view bytes, bool wide) {
  const HeaderLayout& l = headerLayout(wide);
  return messageKey(fieldNumber32(bytes, l.noteNo), fieldNumber32(bytes, l.resNo));
}

// Passes every whole record of one file from start to count to fn, reading
// a large piece at a time; false when a read comes short.
template <typename Fn>
bool forEachRecord(const RecordReader& reader, bool header, int32_t start, int32_t count, int length, Fn fn) {
  // Pieces are as many whole records as fit in 1 MiB, and at least one: records of 100 bytes would
  // go 10485 at a time.
  const int32_t perPiece = std::max(1, (1 << 20) / length);
  std::string piece;
  for (int32_t at = start; at < count; at += perPiece) {
    int32_t n = std::min(perPiece, count - at);
    int64_t bytes = int64_t{n} * length;
    piece.resize(static_cast<size_t>(bytes));
    // Pieces before the failing one have been passed to fn already, so a caller that gets false is
    // left with a partial result.
    if (reader.readRecords(header, int64_t{at} * length, piece.data(), bytes) != bytes) return false;
    // The view is good only during the call, as the next piece overwrites the buffer.
    for (int32_t k = 0; k < n; ++k) fn(at + k, std::string_view(piece).substr(static_cast<size_t>(k) * length, length));
  }
  return true;
}

}  // namespace

// std::hash promises equal results only within one run of the program, so these values must not be
// written to a file.
uint64_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

uint64_t fieldHash(std::string_view text) {
  // Leading blanks do not count, so " 1/02" and "1/02" hash alike, and a field of blanks hashes as
  // an empty one.
  size_t lead = text.find_first_not_of(' ');
  return textHash(lead == std::string_view::npos ? std::string_view() : text.substr(lead));
}

uint64_t messageHash(std::string_view author, std::string_view date, std::string_view time) {
  return mix(mix(textHash(author), fieldHash(date)), fieldHash(time));
}


// The iterator returned stays good while the block is listed, even when trim moves it, because
// splicing a std::list does not invalidate iterators.
BlockLru::Iterator BlockLru::add(const Ref& ref) {
  lru_.push_front(ref);
  Iterator added = lru_.begin();
  held_ += static_cast<size_t>(ref.bytes);
  trim();
  return added;
}

void BlockLru::trim() {
  // The newest block stays, whatever the budget.
  while (held_ > budget_ && lru_.size() > 1) {
    Ref& old = lru_.back();
    // A used block gets a second turn: its mark is cleared and it goes to the front. With N, A, B
    // from front to back and only N and B marked, B moves ahead of N and A is the one dropped.
    // Clearing the mark is what makes the loop end.
    if (old.used) {
      old.used = false;
      lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
      continue;
    }
    // Copied because pop_back destroys the element that old refers to, while dropBlock still needs
    // its fields.
    const Ref gone = old;
    held_ -= static_cast<size_t>(gone.bytes);
    lru_.pop_back();
    gone.memo->dropBlock(gone.header, gone.block);
  }
}

// Called by trim once the block has left the shared list, so only the memory is released here. The
// slot and its fence stay, and loadBlock fills the slot again when it is next asked for.
void BoardMemo::dropBlock(bool header, int32_t b) {
  if (header) {
    headerSlots_[static_cast<size_t>(b)].block.reset();
  } else {
    indexSlots_[static_cast<size_t>(b)].block.reset();
  }
}

void BoardMemo::forget() {
  lastNote_ = kNoNote;
  for (auto& slot : indexSlots_) {
    // The shared list refers to this memo by slot number. An entry left behind would make a later
    // trim call dropBlock on a slot that is gone.
    if (slot.block) share_.blocks.remove(slot.block->at);
  }
  for (auto& slot : headerSlots_) {
    if (slot.block) share_.blocks.remove(slot.block->at);
  }
  indexSlots_.clear();
  indexSlots_.shrink_to_fit();
  headerSlots_.clear();
  headerSlots_.shrink_to_fit();
  indexSorted_ = headerSorted_ = 0;
  indexFences_.clear();
  headerFences_.clear();
  forgetHeld();
}

// Gives up the records held outside the blocks, namely tails and changes, and the tables over
// them. Slots, fences and sorted counts are left alone, which lets rebuild go on from the blocks
// it kept.
void BoardMemo::forgetHeld() {
  hold(-static_cast<ptrdiff_t>(held_));
  built_ = false;
  indexChanged_.clear();
  headerChanged_.clear();
  indexTail_.clear();
  indexTail_.shrink_to_fit();
  headerTail_.clear();
  headerTail_.shrink_to_fit();
  indexTable_.clear();
  headerTable_.clear();
  tablesStale_ = false;
}

// Takes a negative n to give records back. Both the memo's own count and the shared total are
// brought up to date before heldChanged is told.
void BoardMemo::hold(ptrdiff_t n) {
  held_ = static_cast<size_t>(static_cast<ptrdiff_t>(held_) + n);
  share_.held = static_cast<size_t>(static_cast<ptrdiff_t>(share_.held) + n);
  share_.heldChanged();
}

// Splits a file into its sorted prefix and the rest: keys 1, 2, 5, 3, 6 give a prefix of 1, 2, 5
// and a tail of 3, 6. Once a record is out of order everything after it goes to the tail, even if
// it would fit again.
template <typename Entry, typename Key>
bool BoardMemo::readFile(const RecordReader& reader, bool header, int32_t count, std::vector<Slot<Entry>>& slots,
                         std::vector<Key>& fences, int32_t& sorted, std::vector<Entry>& tail,
                         Entry (*decode)(std::string_view, bool), Key (*keyOf)(std::string_view, bool)) {
  const int length = header ? headerRecordLength(wide_) : indexRecordLength(wide_);
  // A slot and a fence per block of the sorted prefix, which is at most
  // the whole file: reserved at once, not grown by doubling.
  slots.reserve(static_cast<size_t>(count / kMemoBlockRecords + 1));
  fences.reserve(static_cast<size_t>(count / kMemoBlockRecords + 1));
  // Whole blocks kept from before: the reading goes on after them.
  const int32_t start = sorted;
  bool inOrder = true;
  bool filling = false;  // the current block is kept as it is read
  // The last kept fence is the key of the record just before start, so the first record read is
  // checked against its real neighbour.
  Key last = start > 0 ? fences.back() : Key{};
  const bool places = header && wide_;
  // Enters the newest slot's block in the shared list, and only once its records are in, so that
  // trimming does not meet a block still being filled.
  auto keep = [&](int32_t n) {
    slots.back().block->at = share_.blocks.add({this, header, true, static_cast<int32_t>(slots.size()) - 1, blockBytes<Entry>(n, places)});
  };
  bool ok = forEachRecord(reader, header, start, count, length, [&](int32_t p, std::string_view bytes) {
    if (inOrder) {
      int32_t k = sorted % kMemoBlockRecords;
      if (k == 0) {
        // Only the blocks' own budget is filled at a build: what is lent
        // goes back as records are held again.
        filling = share_.blocks.held() + kMemoBlockRecords * sizeof(Entry) <= share_.cachedBytes;
        // A slot is opened even when there is no room to keep the block: it stays empty, and
        // loadBlock reads it when a search gets there.
        slots.emplace_back();
        if (filling) {
          slots.back().block = std::make_unique<typename Slot<Entry>::Block>();
          if (places) slots.back().block->places = std::make_unique<TextPlace[]>(kMemoBlockRecords);
        }
      }
      Entry e{};
      // For a block that is not kept the key alone decides the order, which spares hashing the
      // text fields.
      Key key = filling ? (e = decode(bytes, wide_)).key : keyOf(bytes, wide_);
      // Equal keys count as in order, so duplicates can lie side by side and even cross a block's
      // end; the searches allow for that. The first record of the file has no neighbour to be
      // compared with.
      if (p == 0 || last <= key) {
        last = key;
        if (filling) {
          slots.back().block->entries[k] = e;
          if (places) slots.back().block->places[static_cast<size_t>(k)] = textPlaceFrom(bytes, wide_);
        }
        if (++sorted % kMemoBlockRecords == 0) {
          fences.push_back(key);
          if (filling) keep(kMemoBlockRecords);
        }
        return;
      }
      inOrder = false;
      if (k == 0) slots.pop_back();  // opened for this record
      tail.push_back(filling ? e : decode(bytes, wide_));
      return;
    }
    tail.push_back(decode(bytes, wide_));
  });
  // The prefix may end inside a block. That block gets the last key as its fence and is listed
  // with the size it really has.
  if (sorted % kMemoBlockRecords != 0) {
    fences.push_back(last);
    if (filling) keep(sorted % kMemoBlockRecords);
  }
  return ok;
}

bool BoardMemo::build(const RecordReader& reader, int32_t indexRecords, int32_t headerRecords) {
  forget();
  return readFiles(reader, indexRecords, headerRecords);
}

// Rounds keep down to whole blocks: if a block had 64 records, keeping 200 of 500 would leave 3
// blocks and a sorted count of 192. The fences kept are not worked out again, so keep must not
// reach past a record renumbered since the build.
template <typename Entry, typename Key, typename Change>
void BoardMemo::keepBlocks(std::vector<Slot<Entry>>& slots, std::vector<Key>& fences, int32_t& sorted,
                           const std::unordered_map<int32_t, Change>& changed, int32_t keep) {
  const int32_t blocks = std::clamp(keep, 0, sorted) / kMemoBlockRecords;
  auto drop = [&](size_t b) {
    // The list position is stored in the block itself, so the entry must be removed before the
    // block is freed.
    if (slots[b].block) share_.blocks.remove(slots[b].block->at);
    slots[b].block.reset();
  };
  for (size_t b = static_cast<size_t>(blocks); b < slots.size(); ++b) drop(b);
  // A kept block read back before a record of it changed holds the record
  // as it was; the file holds it as it is now.
  for (const auto& [p, change] : changed) {
    if (p < blocks * kMemoBlockRecords) drop(static_cast<size_t>(p / kMemoBlockRecords));
  }
  slots.resize(static_cast<size_t>(blocks));
  fences.resize(static_cast<size_t>(blocks));
  sorted = blocks * kMemoBlockRecords;
}

bool BoardMemo::rebuild(const RecordReader& reader, int32_t indexRecords, int32_t headerRecords, int32_t indexKeep,
                        int32_t headerKeep) {
  // After a failed or absent build no block can be relied on, so everything is read from the
  // start.
  if (!built_) return build(reader, indexRecords, headerRecords);
  lastNote_ = kNoNote;
  keepBlocks(indexSlots_, indexFences_, indexSorted_, indexChanged_, indexKeep);
  keepBlocks(headerSlots_, headerFences_, headerSorted_, headerChanged_, headerKeep);
  // Has to come after keepBlocks, which still reads the changes to find the blocks they make out
  // of date.
  forgetHeld();
  return readFiles(reader, indexRecords, headerRecords);
}

bool BoardMemo::readFiles(const RecordReader& reader, int32_t indexRecords, int32_t headerRecords) {
  bool ok = readFile(reader, false, indexRecords, indexSlots_, indexFences_, indexSorted_, indexTail_, indexEntryFrom, indexKeyFrom);
  // The call stands before the && so that the headers are read even when the index came short.
  ok = readFile(reader, true, headerRecords, headerSlots_, headerFences_, headerSorted_, headerTail_, headerEntryFrom, headerKeyFrom) && ok;
  // The sorted part's highest number is its last fence; the tail has no order and is looked
  // through. The result never falls below 0.
  highestNote_ = indexFences_.empty() ? 0 : std::max(0, indexFences_.back());
  for (const IndexEntry& e : indexTail_) highestNote_ = std::max(highestNote_, e.noteNo);
  // Only tail records are counted here; the cached blocks are accounted for by the shared list.
  hold(static_cast<ptrdiff_t>(indexTail_.size() + headerTail_.size()));
  indexSlots_.resize(indexFences_.size());
  headerSlots_.resize(headerFences_.size());
  rebuildTails();
  // After a short read this stays false, which makes the next rebuild start over.
  built_ = ok;
  return ok;
}

// Returns the block's entries, reading them from the file if the block was dropped. The pointer is
// good only until the block is dropped again, which loading another block can cause, so callers
// that keep an entry copy it.
template <typename Entry>
const Entry* BoardMemo::loadBlock(std::vector<Slot<Entry>>& slots, bool header, int32_t sorted, int32_t b,
                                  Entry (*decode)(std::string_view, bool)) const {
  Slot<Entry>& slot = slots[static_cast<size_t>(b)];
  if (slot.block) {
    // Earns the block another turn when trim reaches it.
    slot.block->at->used = true;
    return slot.block->entries;
  }
  int32_t first = b * kMemoBlockRecords;
  int32_t n = blockSize(sorted, b);
  int len = header ? headerRecordLength(wide_) : indexRecordLength(wide_);
  char bytes[kMemoBlockRecords * std::max(kWideIndexRecordLength, kWideHeaderRecordLength)];
  // Without a reader nothing is got, and the block is treated like one whose read failed.
  int64_t got = reader_ != nullptr ? reader_->readRecords(header, int64_t{first} * len, bytes, int64_t{n} * len) : 0;
  slot.block = std::make_unique<typename Slot<Entry>::Block>();
  Entry* entries = slot.block->entries;
  const bool places = header && wide_;
  if (places) slot.block->places = std::make_unique<TextPlace[]>(static_cast<size_t>(n));
  // A short read (the file failed under us) leaves blank records, which
  // match nothing captured, and texts whose place is not known.
  for (int32_t k = 0; k < n; ++k) {
    // With records of 100 bytes and 250 bytes got, records 0 and 1 are decoded and record 2 is
    // left blank, since it would need 300.
    if (int64_t{k + 1} * len > got) continue;
    const std::string_view record(bytes + k * len, static_cast<size_t>(len));
    entries[k] = decode(record, wide_);
    if (places) slot.block->places[static_cast<size_t>(k)] = textPlaceFrom(record, wide_);
  }
  // A record written over with another number since the build keeps the
  // key it is sorted by, so that a block read again bisects as before.
  const auto& changes = [this]() -> const auto& {
    if constexpr (std::is_same_v<Entry, IndexEntry>) {
      return indexChanged_;
    } else {
      return headerChanged_;
    }
  }();
  if (!changes.empty()) {
    for (int32_t k = 0; k < n; ++k) {
      auto changed = changes.find(first + k);
      if (changed != changes.end()) entries[k].key = changed->second.key;
    }
  }
  // Adding may drop other blocks, also of this memo, but not the newest, so entries is still good
  // to return. The const_cast is needed because the list later calls dropBlock through this
  // pointer.
  slot.block->at = share_.blocks.add({const_cast<BoardMemo*>(this), header, true, b, blockBytes<Entry>(n, places)});
  return entries;
}

const IndexEntry* BoardMemo::indexBlock(int32_t b) const {
  return loadBlock(indexSlots_, false, indexSorted_, b, &indexEntryFrom);
}

const HeaderEntry* BoardMemo::headerBlock(int32_t b) const {
  return loadBlock(headerSlots_, true, headerSorted_, b, &headerEntryFrom);
}

bool BoardMemo::textPlace(int32_t p, TextPlace& place) const {
  // A changed record is refused because the place in its block may have been read before the
  // change. Records of the tail have no place kept at all.
  if (!wide_ || p < 0 || p >= headerSorted_ || headerChanged_.contains(p)) return false;
  const int32_t b = p / kMemoBlockRecords;
  // Called for its effect: it makes sure the slot read next holds its block.
  headerBlock(b);
  const Slot<HeaderEntry>& slot = headerSlots_[static_cast<size_t>(b)];
  if (!slot.block || !slot.block->places) return false;
  place = slot.block->places[static_cast<size_t>(p % kMemoBlockRecords)];
  return place.size >= 0;
}

// Returned by value, since the block the entry comes from can be dropped at the next load.
IndexEntry BoardMemo::sortedIndex(int32_t p) const {
  if (!indexChanged_.empty()) {
    auto it = indexChanged_.find(p);
    if (it != indexChanged_.end()) return it->second;
  }
  return indexBlock(p / kMemoBlockRecords)[p % kMemoBlockRecords];
}

HeaderEntry BoardMemo::sortedHeader(int32_t p) const {
  if (!headerChanged_.empty()) {
    auto it = headerChanged_.find(p);
    // The key given is the one the record is sorted by, not its present number; headerNow gives
    // that.
    if (it != headerChanged_.end()) return HeaderEntry{it->second.key, it->second.message};
  }
  return headerBlock(p / kMemoBlockRecords)[p % kMemoBlockRecords];
}

IndexEntry BoardMemo::indexAt(int32_t p) const {
  if (p < indexSorted_) return sortedIndex(p);
  // Positions run on from the sorted part into the tail: with 500 sorted records, position 503 is
  // entry 3 of the tail.
  return indexTail_[static_cast<size_t>(p - indexSorted_)];
}

uint64_t BoardMemo::messageAt(int32_t p) const {
  if (p < headerSorted_) return sortedHeader(p).message;
  return headerTail_[static_cast<size_t>(p - headerSorted_)].message;
}

int64_t BoardMemo::indexNow(int32_t p) const {
  // Gives the present number and not the key, because a renumbered record keeps the key of its old
  // place.
  if (p < indexSorted_) return sortedIndex(p).noteNo;
  return indexTail_[static_cast<size_t>(p - indexSorted_)].noteNo;
}

int64_t BoardMemo::headerNow(int32_t p) const {
  if (p >= headerSorted_) return headerTail_[static_cast<size_t>(p - headerSorted_)].key;
  auto it = headerChanged_.find(p);
  if (it != headerChanged_.end()) return it->second.now;
  return headerBlock(p / kMemoBlockRecords)[p % kMemoBlockRecords].key;
}

// Fills the tables with the records bisecting cannot reach: those of the sorted part that were
// renumbered, and the whole tail.
void BoardMemo::rebuildTails() const {
  lastNote_ = kNoNote;
  indexTable_.clear();
  headerTable_.clear();
  auto indexKey = [this](int32_t p) { return indexNow(p); };
  auto headerKey = [this](int32_t p) { return headerNow(p); };
  std::vector<int32_t> moved;
  for (const auto& [p, e] : indexChanged_) {
    if (e.moved) moved.push_back(p);
  }
  // The map yields its records in no set order. Sorting them, and entering them ahead of the tail,
  // lets the lowest position come first among equal numbers.
  std::sort(moved.begin(), moved.end());
  for (int32_t p : moved) indexTable_.insertFirst(indexNow(p), p, indexKey);
  for (size_t k = 0; k < indexTail_.size(); ++k) {
    indexTable_.insertFirst(indexTail_[k].noteNo, indexSorted_ + static_cast<int32_t>(k), indexKey);
  }
  moved.clear();
  for (const auto& [p, c] : headerChanged_) {
    if (c.now != c.key) moved.push_back(p);
  }
  std::sort(moved.begin(), moved.end());
  for (int32_t p : moved) headerTable_.insertFirst(headerNow(p), p, headerKey);
  for (size_t k = 0; k < headerTail_.size(); ++k) {
    headerTable_.insertFirst(headerTail_[k].key, headerSorted_ + static_cast<int32_t>(k), headerKey);
  }
  tablesStale_ = false;
}

int32_t BoardMemo::findNote(int32_t noteNo) const {
  // Responses come in runs on one basenote: the last answer is kept until
  // an index record is written or the memo is read again.
  if (lastNote_.first == noteNo) return lastNote_.second;
  int32_t found = findNoteUncached(noteNo);
  // A miss is remembered too, as a negative position; putIndex uses that to recognise a number
  // just looked up in vain.
  lastNote_ = {noteNo, found};
  return found;
}

int32_t BoardMemo::findNoteUncached(int32_t noteNo) const {
  // The first block whose last key reaches the number holds its first record.
  auto fence = std::lower_bound(indexFences_.begin(), indexFences_.end(), noteNo);
  // With fences 40, 80, 80, 95 a search for 80 begins at block 1, and goes on into block 2 only
  // when no record in block 1 answers and none has a higher key.
  for (int32_t b = static_cast<int32_t>(fence - indexFences_.begin()); b < static_cast<int32_t>(indexFences_.size()); ++b) {
    const IndexEntry* block = indexBlock(b);
    int32_t first = b * kMemoBlockRecords;
    int32_t n = blockSize(indexSorted_, b);
    bool past = false;
    for (int32_t k = 0; k < n; ++k) {
      // A changed record keeps the key it is sorted by: only a record of
      // the number itself is looked up among the changes.
      if (block[k].key < noteNo) continue;
      if (block[k].key > noteNo) {
        past = true;
        break;
      }
      const IndexEntry* e = &block[k];
      if (!indexChanged_.empty()) {
        auto changed = indexChanged_.find(first + k);
        if (changed != indexChanged_.end()) e = &changed->second;
      }
      // A renumbered record still sorts under its old number but no longer answers to it.
      if (!e->moved) return first + k;
    }
    if (past) break;
  }
  // The tables are brought up to date only here, so searches answered by the sorted part do not
  // pay for it.
  if (tablesStale_) rebuildTails();
  return indexTable_.find(noteNo, [this](int32_t p) { return indexNow(p); });
}

int32_t BoardMemo::findMessage(int32_t noteNo, int32_t resNo) const {
  int64_t key = messageKey(noteNo, resNo);
  auto fence = std::lower_bound(headerFences_.begin(), headerFences_.end(), key);
  for (int32_t b = static_cast<int32_t>(fence - headerFences_.begin()); b < static_cast<int32_t>(headerFences_.size()); ++b) {
    const HeaderEntry* block = headerBlock(b);
    int32_t first = b * kMemoBlockRecords;
    int32_t n = blockSize(headerSorted_, b);
    bool past = false;
    for (int32_t k = 0; k < n; ++k) {
      // As for notes: the sort key of a changed record stays.
      if (block[k].key < key) continue;
      if (block[k].key > key) {
        past = true;
        break;
      }
      bool moved = false;
      if (!headerChanged_.empty()) {
        auto changed = headerChanged_.find(first + k);
        // Headers have no moved flag. Comparing the two keys means that a record given its old
        // number back is found in its old place again.
        if (changed != headerChanged_.end()) moved = changed->second.now != changed->second.key;
      }
      if (!moved) return first + k;
    }
    if (past) break;
  }
  if (tablesStale_) rebuildTails();
  return headerTable_.find(key, [this](int32_t p) { return headerNow(p); });
}

// Records that index record p was written: a p at the count appends, a lower one replaces. An
// append goes to the end whatever p says, so p must not lie beyond the count. When the caller has
// the hashes already they are used as given.
void BoardMemo::putIndex(int32_t p, const IndexRecord& r, const FieldHashes* hashes) {
  // A number just looked up in vain is found at p once appended there.
  const bool wasMissing = lastNote_.first == r.noteNo && lastNote_.second < 0;
  lastNote_ = kNoNote;
  IndexEntry e;
  if (hashes != nullptr) {
    e.key = e.noteNo = r.noteNo;
    e.resCount = r.resCount;
    e.flag = r.flag;
    e.author = hashes->author;
    e.date = hashes->date;
    e.title = hashes->title;
  } else {
    e = indexEntryOf(r);
  }
  // Only ever raised here: renumbering the highest note downwards does not lower it until the
  // files are read again.
  highestNote_ = std::max(highestNote_, e.noteNo);
  if (static_cast<size_t>(p) >= indexCount()) {
    indexTail_.push_back(e);
    hold(1);
    // A new basenote's responses come next: its place is kept for them.
    if (!tablesStale_ && indexTable_.insertFirst(e.noteNo, p, [this](int32_t q) { return indexNow(q); }) &&
        wasMissing) {
      lastNote_ = {e.noteNo, p};
    }
    // When the signatures are stale the coming rebuild reads the tail anyway, so nothing is added
    // now.
    if (!signaturesStale_) addIndexSignatures(e);
    return;
  }
  IndexEntry old = indexAt(p);
  // Only what the signatures are built from is compared; a new response count or flag does not
  // cost a rebuild.
  if (old.noteNo != e.noteNo || old.author != e.author || old.date != e.date || old.title != e.title) {
    signaturesStale_ = true;
  }
  if (old.noteNo != e.noteNo) {
    tablesStale_ = true;
    if (p < indexSorted_) {
      // The old sort key stays so that the block remains in order for bisecting, and moved sends
      // searches for the new number to the table.
      e.key = old.key;
      e.moved = true;
    }
  } else {
    e.key = old.key;
    // The mark must carry over. A record sorted as 12, renumbered to 9000 and then given a new
    // title still has key 12; without the mark a search for 12 would stop at it.
    e.moved = old.moved;
  }
  if (p >= indexSorted_) {
    indexTail_[static_cast<size_t>(p - indexSorted_)] = e;
  } else if (indexChanged_.insert_or_assign(p, e).second) {
    // Counted only when the record was not among the changes before, as replacing a change holds
    // nothing more.
    hold(1);
  }
}

// Pins the entry as the memo knows it now, so that later answers do not depend on what the file
// holds. It has to be called before the record is overwritten, because the entry may be read from
// the file here.
void BoardMemo::keepIndex(int32_t p) {
  lastNote_ = kNoNote;
  if (p < indexSorted_ && !indexChanged_.contains(p)) {
    indexChanged_.emplace(p, sortedIndex(p));
    hold(1);
  }
}

void BoardMemo::keepHeader(int32_t p) {
  if (p < headerSorted_ && !headerChanged_.contains(p)) {
    HeaderEntry e = sortedHeader(p);
    // Both keys are the same because a record not yet among the changes still has the number it is
    // sorted by.
    headerChanged_.emplace(p, HeaderChange{e.key, e.key, e.message});
    hold(1);
  }
}

// A negative count, a zero flag and a null title each leave their field as it is. The number
// cannot change here, so the tables and the last note found stay good.
void BoardMemo::changeIndex(int32_t p, int32_t resCount, char flag, const std::string* title) {
  IndexEntry e = indexAt(p);
  if (resCount >= 0) e.resCount = resCount;
  if (flag != 0) e.flag = flag;
  if (title != nullptr) {
    e.title = textHash(*title);
    signaturesStale_ = true;
  }
  if (p >= indexSorted_) {
    indexTail_[static_cast<size_t>(p - indexSorted_)] = e;
  } else if (indexChanged_.insert_or_assign(p, e).second) {
    hold(1);
  }
}

void BoardMemo::putHeader(int32_t p, const HeaderRecord& r, const FieldHashes* hashes) {
  HeaderEntry e;
  if (hashes != nullptr) {
    e.key = messageKey(r.noteNo, r.resNo);
    e.message = hashes->message;
  } else {
    e = headerEntryOf(r);
  }
  if (static_cast<size_t>(p) >= headerCount()) {
    headerTail_.push_back(e);
    hold(1);
    if (!tablesStale_) headerTable_.insertFirst(e.key, p, [this](int32_t q) { return headerNow(q); });
    if (!signaturesStale_) addHeaderSignatures(e.key, e.message);
    return;
  }
  // Unlike in putIndex nothing is compared: replacing any header makes the signatures stale.
  signaturesStale_ = true;
  if (e.key != headerNow(p)) tablesStale_ = true;
  if (p >= headerSorted_) {
    headerTail_[static_cast<size_t>(p - headerSorted_)] = e;
    return;
  }
  // Takes the sort key, not the present number, so a record renumbered several times still keeps
  // the key of its place.
  HeaderChange c{sortedHeader(p).key, e.key, e.message};
  if (headerChanged_.insert_or_assign(p, c).second) hold(1);
}

std::vector<int32_t> BoardMemo::headersOfNote(int32_t n) const {
  std::vector<int32_t> out;
  // The messages of note n are the keys from lo up to but not including hi, the first key of the
  // next note.
  int64_t lo = messageKey(n, 0);
  int64_t hi = messageKey(n + 1, 0);
  auto fence = std::lower_bound(headerFences_.begin(), headerFences_.end(), lo);
  for (int32_t b = static_cast<int32_t>(fence - headerFences_.begin()); b < static_cast<int32_t>(headerFences_.size()); ++b) {
    int32_t first = b * kMemoBlockRecords;
    int32_t count = std::min(kMemoBlockRecords, headerSorted_ - first);
    bool past = false;
    for (int32_t p = first; p < first + count; ++p) {
      HeaderEntry e = sortedHeader(p);
      if (e.key < lo) continue;
      if (e.key >= hi) {
        past = true;
        break;
      }
      auto changed = headerChanged_.find(p);
      // Only records that still have the number they are sorted by belong to the note.
      if (changed == headerChanged_.end() || changed->second.now == changed->second.key) out.push_back(p);
    }
    if (past) break;
  }
  // Renumbered records of the sorted part carry archive numbers, which no
  // capture names; only the tail remains to be searched.
  for (size_t k = 0; k < headerTail_.size(); ++k) {
    if (headerTail_[k].key >= lo && headerTail_[k].key < hi) out.push_back(headerSorted_ + static_cast<int32_t>(k));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void BoardMemo::addIndexSignatures(const IndexEntry& e) {
  if (wide_) {
    threads_.try_emplace(e.author, e.noteNo);
    if (!isArchivedNoteNo(e.noteNo)) highestThread_ = std::max(highestThread_, e.noteNo);
  }
  static const uint64_t office = textHash(texts::officeAuthor.sjis);
  if (e.author == office) offices_.add(mix(e.title, e.date), e.noteNo);
}

void BoardMemo::addHeaderSignatures(int64_t now, uint64_t message) {
  if (!wide_) return;
  // The key holds the note number in its upper 32 bits and the response number in its lower 32: (7
  // << 32) + 3 comes apart into 7 and 3.
  int32_t noteNo = static_cast<int32_t>(now >> 32);
  mails_.add(mix(static_cast<uint64_t>(noteNo), message), static_cast<int32_t>(now & 0xffffffff));
}

void BoardMemo::rebuildSignatures() {
  threads_.clear();
  mails_.clear();
  offices_.clear();
  highestThread_ = 0;
  // Every record in position order: the sorted parts read through in large
  // pieces (the changed records as the memo knows them), then the tails.
  if (reader_ != nullptr) {
    forEachRecord(*reader_, false, 0, indexSorted_, indexRecordLength(wide_), [&](int32_t p, std::string_view bytes) {
      // A changed record is taken from the memo, which may know it differently from the bytes just
      // read.
      auto changed = indexChanged_.find(p);
      addIndexSignatures(changed != indexChanged_.end() ? changed->second : indexEntryFrom(bytes, wide_));
    });
  }
  for (const IndexEntry& e : indexTail_) addIndexSignatures(e);
  // Header signatures exist only for wide boards, so the others are spared reading the header file
  // through.
  if (wide_ && reader_ != nullptr) {
    forEachRecord(*reader_, true, 0, headerSorted_, headerRecordLength(wide_), [&](int32_t p, std::string_view bytes) {
      auto changed = headerChanged_.find(p);
      if (changed != headerChanged_.end()) {
        addHeaderSignatures(changed->second.now, changed->second.message);
      } else {
        HeaderEntry e = headerEntryFrom(bytes, wide_);
        addHeaderSignatures(e.key, e.message);
      }
    });
  }
  for (const HeaderEntry& e : headerTail_) addHeaderSignatures(e.key, e.message);
  signaturesStale_ = false;
}

int32_t BoardMemo::threadOf(std::string_view author) {
  if (signaturesStale_) rebuildSignatures();
  auto it = threads_.find(textHash(author));
  // Returns the number of the first note by this author, or -1 when there is none.
  return it == threads_.end() ? -1 : it->second;
}

int32_t BoardMemo::highestThread() {
  if (signaturesStale_) rebuildSignatures();
  return highestThread_;
}

// Returns response numbers within note n, not record positions. They match by hash alone, so they
// are candidates and not proof of equal text.
std::vector<int32_t> BoardMemo::mailsLike(int32_t n, uint64_t message) {
  if (signaturesStale_) rebuildSignatures();
  return mails_.find(mix(static_cast<uint64_t>(n), message));
}

// The hashes must be made as in the index entries, textHash for the title and fieldHash for the
// date. Only notes by the office author are listed, and the results are note numbers.
std::vector<int32_t> BoardMemo::officeItemsLike(uint64_t title, uint64_t date) {
  if (signaturesStale_) rebuildSignatures();
  return offices_.find(mix(title, date));
}

}  // namespace kels
