// What the import remembers of a board while it stores into it, so that
// finding a captured message, telling a repeat, archiving and threading mail
// need no scans of the files.  The sorted prefix of each record file stays
// on disk: every 16th record's key (a fence) is kept, a lookup bisects the
// fences and reads one block of records, and blocks read are kept within a
// budget shared by all boards.  Records appended or changed
// since the board was last put in order form a tail held in memory: hash
// maps by number (pair) for the appended and renumbered ones, the changed
// fields of sorted records beside them.  Positions hold until the board is
// put in order again, when the memo is rebuilt from the files.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/records.h"


namespace kels {

uint64_t textHash(std::string_view text);
// Dates and times are stored right-justified: compared without leading blanks.
uint64_t fieldHash(std::string_view text);
// Author, date and time together: what tells a response from a repeat.
uint64_t messageHash(std::string_view author, std::string_view date, std::string_view time);
inline int64_t messageKey(int32_t noteNo, int32_t resNo) {
  return (static_cast<int64_t>(noteNo) << 32) | static_cast<uint32_t>(resNo);
}

// Hashes of an incoming message's fields worked out ahead (by the log's
// reader), for records that carry exactly those fields.
struct FieldHashes {
  uint64_t author = 0, date = 0, title = 0, message = 0;
};

struct IndexEntry {
  int32_t key = 0;     // the noteNo the entry is sorted by
  int32_t noteNo = 0;  // its noteNo now (differs once renumbered)
  int32_t resCount = 0;
  char flag = ' ';
  bool moved = false;  // renumbered inside the sorted part
  uint64_t author = 0, date = 0, title = 0;
};

struct HeaderEntry {
  int64_t key = 0;       // (noteNo, resNo); in the sorted part, the pair it is sorted by
  uint64_t message = 0;  // messageHash
};

// Where a message's text lies in its board's text file.
struct TextPlace {
  int64_t offset = 0, size = -1;  // size -1: not known
};

// Record positions by key, in open addressing: the first position stored
// for a key stays.  keyOf gives the key of a position.  A key looked up in
// vain and then stored (a new record) takes the free slot its lookup ended
// at, without a second walk.
class PositionTable {
 public:
  template <typename KeyOf>
  int32_t find(int64_t key, const KeyOf& keyOf) const {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = slot(key) & mask;; i = (i + 1) & mask) {
      int32_t p = slots_[i];
      if (p < 0) {
        missKey_ = key;
        missSlot_ = i;
        return -1;
      }
      if (keyOf(p) == key) return p;
    }
  }
  // True when the key was not there before.
  template <typename KeyOf>
  bool insertFirst(int64_t key, int32_t position, const KeyOf& keyOf) {
    if ((used_ + 1) * 2 > slots_.size()) grow(keyOf);
    size_t mask = slots_.size() - 1;
    size_t i = slot(key) & mask;
    if (missSlot_ != kNoSlot && missKey_ == key) i = missSlot_;  // nothing was stored since that lookup
    missSlot_ = kNoSlot;
    for (;; i = (i + 1) & mask) {
      int32_t p = slots_[i];
      if (p < 0) {
        slots_[i] = position;
        ++used_;
        return true;
      }
      if (keyOf(p) == key) return false;
    }
  }
  void clear() {
    std::vector<int32_t>().swap(slots_);
    used_ = 0;
    missSlot_ = kNoSlot;
  }

 private:
  static constexpr size_t kNoSlot = SIZE_MAX;
  static uint64_t slot(int64_t key) {
    uint64_t z = static_cast<uint64_t>(key) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  template <typename KeyOf>
  void grow(const KeyOf& keyOf) {
    std::vector<int32_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), -1);
    used_ = 0;
    missSlot_ = kNoSlot;
    for (int32_t p : old) {
      if (p >= 0) insertFirst(keyOf(p), p, keyOf);
    }
  }
  std::vector<int32_t> slots_;
  size_t used_ = 0;
  // Where the last lookup in vain ended, until something is stored.
  mutable int64_t missKey_ = 0;
  mutable size_t missSlot_ = kNoSlot;
};

// Values by a 64-bit key, several per key, in open addressing: the
// signatures of a board, kept for every record (mailboxes and office
// boards hold hundreds of thousands), at 12 bytes a slot.  Values are
// record numbers, never kEmpty.
class SignatureTable {
 public:
  void add(uint64_t key, int32_t value) {
    if ((used_ + 1) * 4 > values_.size() * 3) grow();
    place(key, value);
  }
  // The values added under key, in the order they were added.
  std::vector<int32_t> find(uint64_t key) const {
    std::vector<int32_t> out;
    if (values_.empty()) return out;
    size_t mask = values_.size() - 1;
    for (size_t i = slot(key) & mask; values_[i] != kEmpty; i = (i + 1) & mask) {
      if (keys_[i] == key) out.push_back(values_[i]);
    }
    return out;
  }
  void clear() {
    std::vector<uint64_t>().swap(keys_);
    std::vector<int32_t>().swap(values_);
    used_ = 0;
  }
  size_t size() const { return used_; }

 private:
  static constexpr int32_t kEmpty = INT32_MIN;
  static uint64_t slot(uint64_t key) {
    key = (key ^ (key >> 31)) * 0x7fb5d329728ea185ULL;
    return key ^ (key >> 27);
  }
  void place(uint64_t key, int32_t value) {
    size_t mask = values_.size() - 1;
    size_t i = slot(key) & mask;
    while (values_[i] != kEmpty) i = (i + 1) & mask;
    keys_[i] = key;
    values_[i] = value;
    ++used_;
  }
  void grow() {
    // Moved in slot order from the start of a run of full slots, so that
    // values of one key keep the order they were added in.
    std::vector<uint64_t> oldKeys = std::move(keys_);
    std::vector<int32_t> oldValues = std::move(values_);
    size_t size = std::max<size_t>(16, oldValues.size() * 2);
    keys_.assign(size, 0);
    values_.assign(size, kEmpty);
    used_ = 0;
    size_t start = 0;
    while (start < oldValues.size() && oldValues[start] != kEmpty) ++start;  // a run may wrap past the end
    for (size_t k = 0; k < oldValues.size(); ++k) {
      size_t at = (start + k) % oldValues.size();
      if (oldValues[at] != kEmpty) place(oldKeys[at], oldValues[at]);
    }
  }
  std::vector<uint64_t> keys_;
  std::vector<int32_t> values_;
  size_t used_ = 0;
};

// Sorted records are read back a block of this many at a time.
inline constexpr int32_t kMemoBlockRecords = 16;

class BoardMemo;

// The blocks of sorted records read back, over all memos: once their
// entries pass the budget (bytes), the oldest go, those used since they
// were last passed over getting another round (a clock: a use costs no
// reordering).
class BlockLru {
 public:
  struct Ref {
    BoardMemo* memo;
    bool header;
    bool used;  // since the LRU last passed over it
    int32_t block;
    int32_t bytes;  // of its entries
  };
  using Iterator = std::list<Ref>::iterator;
  explicit BlockLru(size_t budget) : budget_(budget) {}
  // A block read (marked used): the oldest others are dropped past the budget.
  Iterator add(const Ref& ref);
  // A new budget, kept from the next add or trim on.
  void setBudget(size_t budget) { budget_ = budget; }
  // Drops the oldest blocks past the budget (no block may be in use).
  void trim();
  void remove(Iterator it) {
    held_ -= static_cast<size_t>(it->bytes);
    lru_.erase(it);
  }
  size_t held() const { return held_; }

 private:
  size_t budget_;
  size_t held_ = 0;
  std::list<Ref> lru_;
};

// What the memos of one import share: the blocks read back and the count
// of records the memos hold in memory outside them.  The memory the held
// records may take and do not (a second import of a capture holds next to
// nothing) is lent to the blocks, at so many bytes a record.
struct MemoShare {
  explicit MemoShare(size_t cachedBytes, size_t heldLimit = 0, size_t bytesLent = 0)
      : blocks(cachedBytes), cachedBytes(cachedBytes), heldLimit(heldLimit), bytesLent(bytesLent) {}
  void heldChanged() { blocks.setBudget(cachedBytes + (held < heldLimit ? (heldLimit - held) * bytesLent : 0)); }
  BlockLru blocks;
  size_t held = 0;
  size_t cachedBytes, heldLimit, bytesLent;
};

// Reads raw record bytes of a board: (header file?, offset, buffer, count)
// -> bytes read.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  virtual int64_t readRecords(bool header, int64_t offset, char* out, int64_t count) const = 0;
};

class BoardMemo {
 public:
  BoardMemo(std::string stem, bool wide, MemoShare& share) : stem_(std::move(stem)), wide_(wide), share_(share) {}
  ~BoardMemo() { forget(); }
  BoardMemo(const BoardMemo&) = delete;
  BoardMemo& operator=(const BoardMemo&) = delete;

  // Reads the board's index and header files of the given record counts
  // through reader in large pieces: the fences of the sorted prefixes, the
  // rest into the tail.  False when one cannot be read.  The signatures
  // (threadOf...) are kept: the records stay the same when put in order.
  bool build(const RecordReader& reader, int32_t indexRecords, int32_t headerRecords);
  // The same after the board was put in order, when the first indexKeep
  // and headerKeep records of its files kept their places and numbers:
  // what the memo knew of them stays and only the rest is read again.
  bool rebuild(const RecordReader& reader, int32_t indexRecords, int32_t headerRecords, int32_t indexKeep,
               int32_t headerKeep);
  // Where sorted records are read from while the board is open (nullptr
  // while it is closed: nothing may be looked up then).
  void attach(const RecordReader* reader) { reader_ = reader; }
  // Drops everything read; build must run before the next use.
  void forget();
  bool built() const { return built_; }

  const std::string& stem() const { return stem_; }
  bool wide() const { return wide_; }
  size_t indexCount() const { return static_cast<size_t>(indexSorted_) + indexTail_.size(); }
  size_t headerCount() const { return static_cast<size_t>(headerSorted_) + headerTail_.size(); }
  // Records held in memory for this board (the tail and changed records).
  size_t held() const { return held_; }

  // Position of the first record with the number (pair), or -1.
  int32_t findNote(int32_t noteNo) const;
  int32_t findMessage(int32_t noteNo, int32_t resNo) const;
  // Where the text of the header record at position p lies, as read back
  // with its block: known for a mailbox's records put in order before and
  // not changed since (a repeated mail's text is compared with it).
  bool textPlace(int32_t p, TextPlace& place) const;
  IndexEntry indexAt(int32_t p) const;
  uint64_t messageAt(int32_t p) const;
  int32_t highestNote() const { return highestNote_; }

  // A stored basenote's count, flag (0: unchanged) or title (nullptr:
  // unchanged) changed.
  void changeIndex(int32_t p, int32_t resCount, char flag, const std::string* title);
  // The record at p is about to be written over with another number: its
  // entry as it stands is kept in memory, as the sorted part read back
  // would no longer tell its place.
  void keepIndex(int32_t p);
  void keepHeader(int32_t p);
  // Records written at position p (p == count appends), with their fields'
  // hashes when known.
  void putIndex(int32_t p, const IndexRecord& r, const FieldHashes* hashes = nullptr);
  void putHeader(int32_t p, const HeaderRecord& r, const FieldHashes* hashes = nullptr);
  // Every header position whose noteNo is n.
  std::vector<int32_t> headersOfNote(int32_t n) const;

  // Mailboxes: the thread of an author (noteNo of the first index record
  // by that author, or -1) and the largest noteNo that is not an archive number.
  int32_t threadOf(std::string_view author);
  int32_t highestThread();
  // Responses of thread n with this messageHash.
  std::vector<int32_t> mailsLike(int32_t n, uint64_t message);
  // Office boards: basenotes by the office with this title and date.
  std::vector<int32_t> officeItemsLike(uint64_t title, uint64_t date);

 private:
  // A sorted header record changed in memory: its sort key, its pair now
  // and its messageHash.
  struct HeaderChange {
    int64_t key = 0;
    int64_t now = 0;
    uint64_t message = 0;
  };
  // Per block of a sorted prefix: its records when in memory, with their
  // place in the LRU (which also marks their use).  A block not read back
  // costs one pointer: a store of millions of records has a slot for
  // every sixteen of them.
  template <typename Entry>
  struct Slot {
    struct Block {
      Entry entries[kMemoBlockRecords];
      std::unique_ptr<TextPlace[]> places;  // a mailbox's header blocks only
      BlockLru::Iterator at;
    };
    std::unique_ptr<Block> block;
  };
  friend class BlockLru;

  // The records of block b, valid until the next block is read.
  const IndexEntry* indexBlock(int32_t b) const;
  const HeaderEntry* headerBlock(int32_t b) const;
  template <typename Entry>
  const Entry* loadBlock(std::vector<Slot<Entry>>& slots, bool header, int32_t sorted, int32_t b,
                         Entry (*decode)(std::string_view, bool)) const;
  static int32_t blockSize(int32_t sorted, int32_t b) { return std::min(kMemoBlockRecords, sorted - b * kMemoBlockRecords); }
  // Memory of a block of n records (with their texts' places).
  template <typename Entry>
  static int32_t blockBytes(int32_t n, bool places) {
    return n * static_cast<int32_t>(sizeof(Entry) + (places ? sizeof(TextPlace) : 0));
  }
  void dropBlock(bool header, int32_t b);
  // Reads one record file after the sorted records already known: the keys
  // of its sorted prefix into fences (and, while the blocks have room, its
  // records into slots), the rest into tail.
  template <typename Entry, typename Key>
  bool readFile(const RecordReader& reader, bool header, int32_t count, std::vector<Slot<Entry>>& slots,
                std::vector<Key>& fences, int32_t& sorted, std::vector<Entry>& tail,
                Entry (*decode)(std::string_view, bool), Key (*keyOf)(std::string_view, bool));
  // Drops the records held in memory (what changed and the tails).
  void forgetHeld();
  bool readFiles(const RecordReader& reader, int32_t indexRecords, int32_t headerRecords);
  // Keeps the whole blocks among the first keep records of the sorted
  // prefix (fences, and the blocks read back unless changed since).
  template <typename Entry, typename Key, typename Change>
  void keepBlocks(std::vector<Slot<Entry>>& slots, std::vector<Key>& fences, int32_t& sorted,
                  const std::unordered_map<int32_t, Change>& changed, int32_t keep);
  int32_t findNoteUncached(int32_t noteNo) const;
  IndexEntry sortedIndex(int32_t p) const;
  HeaderEntry sortedHeader(int32_t p) const;  // key: the sort key
  int64_t headerNow(int32_t p) const;
  int64_t indexNow(int32_t p) const;
  void hold(ptrdiff_t n);
  void addIndexSignatures(const IndexEntry& e);
  void addHeaderSignatures(int64_t now, uint64_t message);
  void rebuildSignatures();
  void rebuildTails() const;

  std::string stem_;
  bool wide_;
  MemoShare& share_;
  const RecordReader* reader_ = nullptr;
  bool built_ = false;
  size_t held_ = 0;

  int32_t indexSorted_ = 0, headerSorted_ = 0;
  // The last key of each block of the sorted prefixes.
  std::vector<int32_t> indexFences_;
  std::vector<int64_t> headerFences_;
  // Per block of the sorted prefixes, its records when read back.
  mutable std::vector<Slot<IndexEntry>> indexSlots_;
  mutable std::vector<Slot<HeaderEntry>> headerSlots_;
  // Sorted records changed since the build, by position (key kept).
  std::unordered_map<int32_t, IndexEntry> indexChanged_;
  std::unordered_map<int32_t, HeaderChange> headerChanged_;
  // Records after the sorted prefixes, by position from its end.
  std::vector<IndexEntry> indexTail_;
  std::vector<HeaderEntry> headerTail_;  // key: the pair now
  // Tail positions (and renumbered ones of the sorted part) by their
  // number (pair); rebuilt after a record changes its number.
  mutable PositionTable indexTable_, headerTable_;
  mutable bool tablesStale_ = false;
  int32_t highestNote_ = 0;
  // The last findNote: (noteNo, position).
  static constexpr std::pair<int64_t, int32_t> kNoNote{INT64_MIN, -1};
  mutable std::pair<int64_t, int32_t> lastNote_ = kNoNote;

  bool signaturesStale_ = true;
  std::unordered_map<uint64_t, int32_t> threads_;  // author -> noteNo
  int32_t highestThread_ = 0;
  SignatureTable mails_;    // (noteNo, message) -> resNos
  SignatureTable offices_;  // (title, date) -> noteNos
};

}  // namespace kels
