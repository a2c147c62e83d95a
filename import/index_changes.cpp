/*
 * Waiting changes lie in a vector of entries, and an open-addressing table maps a position to its
 * entry's index. A lookup probes linearly from the position's slot until it meets the entry or a
 * free slot. Erasing only marks the entry as not live, so probe chains stay whole and a later get
 * can revive it. Titles sit in a separate map, which erase and clear keep in step.
 */
#include "import/index_changes.h"

namespace kels {

int32_t IndexChanges::placeOf(int32_t position) const {
  if (position == lastPosition_) return lastEntry_;
  if (table_.empty()) return -1;
  size_t mask = table_.size() - 1;
  // A free slot ends the search for an unknown position; get keeps at least half the table free,
  // so there is one.
  for (size_t i = slot(position) & mask;; i = (i + 1) & mask) {
    int32_t e = table_[i];
    if (e < 0) return -1;
    if (entries_[static_cast<size_t>(e)].position == position) {
      lastPosition_ = position;
      lastEntry_ = e;
      return e;
    }
  }
}

void IndexChanges::grow() {
  table_.assign(std::max<size_t>(64, table_.size() * 2), -1);
  size_t mask = table_.size() - 1;
  // Dropped entries are put back too, as get may still revive them.
  for (size_t e = 0; e < entries_.size(); ++e) {
    size_t i = slot(entries_[e].position) & mask;
    while (table_[i] >= 0) i = (i + 1) & mask;
    table_[i] = static_cast<int32_t>(e);
  }
}

IndexChange& IndexChanges::get(int32_t position, bool& added) {
  int32_t e = placeOf(position);
  if (e >= 0) {
    Entry& entry = entries_[static_cast<size_t>(e)];
    added = !entry.live;
    if (added) {
      // A revived entry must not show the values it had before it was dropped.
      entry.change = IndexChange{};
      entry.live = true;
      ++live_;
    }
    return entry.change;
  }
  // At most half the slots are used: with 64 slots the 33rd entry would need 66, so the table
  // grows to 128.
  if ((entries_.size() + 1) * 2 > table_.size()) grow();
  size_t mask = table_.size() - 1;
  size_t i = slot(position) & mask;
  while (table_[i] >= 0) i = (i + 1) & mask;
  table_[i] = static_cast<int32_t>(entries_.size());
  lastPosition_ = position;
  lastEntry_ = static_cast<int32_t>(entries_.size());
  entries_.push_back(Entry{position, IndexChange{}, true});
  ++live_;
  added = true;
  return entries_.back().change;
}

const IndexChange* IndexChanges::find(int32_t position) const {
  int32_t e = placeOf(position);
  if (e < 0 || !entries_[static_cast<size_t>(e)].live) return nullptr;
  return &entries_[static_cast<size_t>(e)].change;
}

const std::string& IndexChanges::title(int32_t position) const {
  static const std::string none;
  auto it = titles_.find(position);
  return it == titles_.end() ? none : it->second;
}

void IndexChanges::setTitle(int32_t position, const std::string& title) { titles_[position] = title; }

bool IndexChanges::erase(int32_t position) {
  int32_t e = placeOf(position);
  if (e < 0 || !entries_[static_cast<size_t>(e)].live) return false;
  entries_[static_cast<size_t>(e)].live = false;
  --live_;
  titles_.erase(position);
  return true;
}

std::vector<int32_t> IndexChanges::positions() const {
  std::vector<int32_t> out;
  out.reserve(live_);
  for (const Entry& e : entries_) {
    if (e.live) out.push_back(e.position);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void IndexChanges::clear() {
  std::vector<Entry>().swap(entries_);
  std::vector<int32_t>().swap(table_);
  titles_.clear();
  live_ = 0;
  // The remembered index would otherwise point into the emptied vector.
  lastPosition_ = lastEntry_ = -1;
}

}  // namespace kels
