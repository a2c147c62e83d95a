/*
 * Runs 50000 pseudo-random operations on an IndexChanges and on a std::map side by side, then
 * compares size, contents and order of positions. The generator starts from a fixed state, so each
 * run repeats the same sequence.
 */
#include "import/index_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kels {
namespace {

// Changes added, changed again, dropped and added anew in a mixed order,
// through several growths of the table: the flat table answers as a map
// of the same operations does.
TEST(IndexChangesTest, AnswersAsAMap) {
  struct Wanted {
    int32_t resCount = -1;
    char flag = 0;
    std::string title;
    bool retitled = false;
  };
  IndexChanges changes;
  std::map<int32_t, Wanted> wanted;
  uint64_t state = 99;
  for (int step = 0; step < 50000; ++step) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // With only 3000 positions, the steps keep coming back to ones already added or dropped.
    int32_t position = static_cast<int32_t>((state >> 33) % 3000);
    int op = static_cast<int>((state >> 20) % 8);
    if (op == 0) {
      EXPECT_EQ(changes.erase(position), wanted.erase(position) == 1);
      continue;
    }
    bool added = false;
    IndexChange& c = changes.get(position, added);
    // Must come before wanted[position] below, which creates the key.
    EXPECT_EQ(added, wanted.count(position) == 0) << position;
    Wanted& w = wanted[position];
    // Ops 1 to 4 set the count; op 7 sets nothing, leaving a change that may hold only defaults.
    if (op <= 4) c.resCount = w.resCount = step;
    if (op == 5) c.flag = w.flag = static_cast<char>('A' + step % 26);
    if (op == 6) {
      c.retitled = w.retitled = true;
      w.title = "title " + std::to_string(step);
      changes.setTitle(position, w.title);
    }
  }
  ASSERT_EQ(changes.size(), wanted.size());
  std::vector<int32_t> positions;
  for (const auto& [p, w] : wanted) {
    positions.push_back(p);
    const IndexChange* c = changes.find(p);
    ASSERT_NE(c, nullptr) << p;
    EXPECT_EQ(c->resCount, w.resCount);
    EXPECT_EQ(c->flag, w.flag);
    EXPECT_EQ(c->retitled, w.retitled);
    if (w.retitled) {
      EXPECT_EQ(changes.title(p), w.title);
    }
  }
  EXPECT_EQ(changes.positions(), positions);
  // Positions run from 0 to 2999, so this one was never added.
  EXPECT_EQ(changes.find(5000), nullptr);
  changes.clear();
  EXPECT_EQ(changes.size(), 0u);
  EXPECT_EQ(changes.find(positions.front()), nullptr);
}

}  // namespace
}  // namespace kels
