// The cost of each navigation key inside a board, on a board and on boards
// ten times larger, side by side:
//
//   base   T threads of R responses each          (default 10,000 x 9: 100,000 messages)
//   wide   10 T threads of R responses            (1,000,000 messages: ten times the threads)
//   deep   T threads of 10 R + 9 responses, one of them of 100,000 responses
//                                                 (about 1,000,000 messages: ten times the responses)
//
//   navigation_bench [threads [responses]]
//
// Each key is pressed from a different thread each time (spread over the
// board at random, the same picks on every board), showing the message it
// arrives at in the view file as the reader does; the boards take turns
// press by press.  The figure is the median over five rounds of every
// press, in microseconds.  The unread search with nothing unread runs on a
// board whose every thread is read, from its first message, so it looks at
// every thread and finds nothing, in three forms:
//   l (nothing unread)   as the reader makes it, again and again: the kept
//                        summary of the board's unread threads answers
//   l (nothing, 1st)     the first after the summary starts again (the marks'
//                        board selected anew): it reads every index record
//   unread kept          the search alone by the kept summary (no page shown)
//   unread walk (ref.)   the search without the summary (no page shown): a
//                        pass over the index records beside the read marks
// The first and the walk grow with the threads, not with the responses.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "reader/navigation.h"
#include "store/note_store.h"
#include "store/records.h"
#include "users/seq_file.h"

using namespace kels;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool spill(const fs::path& path, const std::string& bytes) {
  File f;
  return f.open(path.string(), OpenMode::WriteTruncate) && f.write(bytes) == static_cast<int64_t>(bytes.size());
}

struct BoardShape {
  const char* label;
  std::string stem;
  std::string name;
  std::vector<int32_t> responses;  // per thread, notes numbered from 1
};

// Writes the board's files directly (the store's own record format), every
// message pointing at one short text, and the read-sequence records that
// mark every thread read.
bool makeBoard(NoteStore& store, const BoardShape& shape, std::string& seqRecords) {
  seqRecords.clear();
  store.wanted = BoardRecord{shape.stem, shape.name, shape.label, ' '};
  if (!store.selectBoard()) return false;
  store.closeBoard();
  const std::string text = "A line of a message, as long as most are, give or take a few.\r\n"
                           "And a second one, to make the page two lines long.\r\n";
  std::string index, headers;
  index.reserve(shape.responses.size() * kIndexRecordLength);
  for (size_t i = 0; i < shape.responses.size(); ++i) {
    const int32_t noteNo = static_cast<int32_t>(i) + 1;
    IndexRecord r{noteNo, "95/01/05", "pcs00001", shape.responses[i], "A title of a basenote", ' '};
    index += formatIndexRecord(r, false);
    for (int32_t res = 0; res <= shape.responses[i]; ++res) {
      HeaderRecord h{noteNo, res, "95/01/05", "15:07", "pcs00002", "handle", static_cast<int64_t>(text.size()), 0};
      headers += formatHeaderRecord(h, false);
    }
    seqRecords += *formatSeqRecord(SeqRecord{shape.name, noteNo, shape.responses[i]});
  }
  const fs::path log = settings().logDir;
  return spill(log / (shape.stem + "i.kel"), index) && spill(log / (shape.stem + "n.kel"), headers) &&
         spill(log / (shape.stem + "r.kel"), text);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Board {
  BoardShape shape;
  std::vector<int32_t> picks;  // threads to press the keys in
};

// other: another thread of the board, for the keys that jump to one.
using Key = std::function<int(NoteStore&, ReadingPosition&, ViewState&, SeqFile&, int32_t other)>;

// Stands on response res of noteNo (the thread's last when res is -1).
void standOn(NoteStore& store, ReadingPosition& at, ViewState& view, int32_t noteNo, int32_t res) {
  toBasenote(store, at, view, noteNo);
  if (res < 0) {
    toThreadLast(store, at, view);
  } else if (res > 0) {
    toResponse(store, at, view, res);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t threads = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int32_t responses = argc > 2 ? std::atoi(argv[2]) : 9;
  if (threads < 10 || responses < 1) {
    consolePrintf("usage: navigation_bench [threads >= 10 [responses >= 1]]\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / "kels_navigation_bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "log");
  fs::create_directories(dir / "tmp");
  settings().logDir = (dir / "log" / "").string();
  settings().tempDir = (dir / "tmp" / "").string();

  std::vector<Board> boards(3);
  boards[0].shape = {"base", "001base", "bench.base", std::vector<int32_t>(static_cast<size_t>(threads), responses)};
  boards[1].shape = {"wide", "002wide", "bench.wide",
                     std::vector<int32_t>(static_cast<size_t>(threads) * 10, responses)};
  boards[2].shape = {"deep", "003deep", "bench.deep",
                     std::vector<int32_t>(static_cast<size_t>(threads), responses * 10 + 9)};
  boards[2].shape.responses[static_cast<size_t>(threads) / 2] = 100000;

  {
    NoteStore store;
    store.openCatalogue();
    for (size_t bi = 0; bi < boards.size(); ++bi) {
      std::string marks;  // the board's read-sequence file, one record per thread
      if (!makeBoard(store, boards[bi].shape, marks) || !spill(dir / ("user" + std::to_string(bi) + ".seq"), marks)) {
        consolePrintf("navigation_bench: cannot write the boards under %s\n", dir.string().c_str());
        return 1;
      }
    }
  }

  // The same random threads on every board, by their share of the board.
  std::mt19937 rng(19);
  constexpr int kPresses = 200;
  std::vector<double> shares;
  for (int i = 0; i < kPresses; ++i) shares.push_back(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
  for (Board& b : boards) {
    const auto count = static_cast<int32_t>(b.shape.responses.size());
    for (double s : shares) b.picks.push_back(std::clamp(static_cast<int32_t>(s * count), 0, count - 2) + 1);
  }

  // Keys pressed in the picked threads, then in the middle of the board's
  // middle thread (the deep board's one of 100,000 responses).
  struct KeyRun {
    const char* name;
    int32_t standRes;  // where the key is pressed: a response, 0 the basenote, -1 the last, -2 the middle one
    bool unread;       // the thread is read up to there
    Key key;
  };
  const Key next = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t) { return nextMessage(s, a, v); };
  const Key previous = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t) {
    return previousMessage(s, a, v);
  };
  const Key nextBase = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t) { return nextBasenote(s, a, v); };
  const Key base = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t) { return toThreadBasenote(s, a, v); };
  const Key last = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t) { return toThreadLast(s, a, v); };
  const Key number = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t) {
    return toTypedResponse(s, a, v, "5");
  };
  const Key jump = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile&, int32_t other) {
    return toBasenote(s, a, v, other);
  };
  const Key unread = [](NoteStore& s, ReadingPosition& a, ViewState& v, SeqFile& q, int32_t) { return nextUnread(s, a, v, q); };
  const KeyRun keys[] = {
      {"n", 0, false, next},
      {"n (last resp.)", -1, false, next},
      {"Left (basenote)", 0, false, previous},
      {"J", 0, false, nextBase},
      {"=", -1, false, base},
      {"*", 0, false, last},
      {"number", 0, false, number},
      {"b", 1, false, jump},
      {"l (in thread)", 1, true, unread},
      {"n (mid big thread)", -2, false, next},
      {"Left (mid big)", -2, false, previous},
      {"J (mid big)", -2, false, nextBase},
      {"= (mid big)", -2, false, base},
      {"* (mid big)", -2, false, last},
      {"number (mid big)", -2, false, number},
      {"l (mid big)", -2, true, unread},
  };

  // Each board open in a store of its own, with its own read marks and view
  // file, so that the boards take turns press by press: a load that comes
  // and goes on the machine falls on all of them alike.
  struct Reading {
    NoteStore store;
    SeqFile seq;
    ViewState view;
    ReadingPosition at;
  };
  std::vector<std::unique_ptr<Reading>> readings;
  for (size_t bi = 0; bi < boards.size(); ++bi) {
    auto r = std::make_unique<Reading>();
    r->store.openCatalogue();
    r->seq.path = (dir / ("user" + std::to_string(bi) + ".seq")).string();
    r->view.name = "kels000" + std::to_string(bi) + ".tmp";
    if (!r->store.openBoardAt(static_cast<int32_t>(bi)) || !r->seq.open()) return 1;
    r->seq.useBoard(boards[bi].shape.name);
    readings.push_back(std::move(r));
  }

  constexpr int kRounds = 5;
  const char* const unreadKinds[] = {"l (nothing unread)", "l (nothing, 1st)", "unread kept", "unread walk (ref.)"};
  const size_t kinds = std::size(keys) + std::size(unreadKinds);
  std::vector<std::vector<std::vector<double>>> us(boards.size(), std::vector<std::vector<double>>(kinds));
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < std::size(keys); ++k) {
      const bool inMiddle = keys[k].standRes == -2;
      for (size_t i = 0; i < kPresses; ++i) {
        for (size_t bi = 0; bi < boards.size(); ++bi) {
          Board& b = boards[bi];
          Reading& r = *readings[bi];
          const int32_t middle = static_cast<int32_t>(b.shape.responses.size()) / 2 + 1;
          const int32_t noteNo = inMiddle ? middle : b.picks[i];
          const int32_t res = inMiddle ? b.shape.responses[static_cast<size_t>(noteNo) - 1] / 2 : keys[k].standRes;
          standOn(r.store, r.at, r.view, noteNo, res);
          if (keys[k].unread) {
            r.seq.setMark(noteNo, -1);
            r.seq.setMark(noteNo, res);
          }
          const auto start = Clock::now();
          keys[k].key(r.store, r.at, r.view, r.seq, b.picks[(i + 1) % b.picks.size()]);
          us[bi][k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          if (keys[k].unread) r.seq.setMark(noteNo, b.shape.responses[static_cast<size_t>(noteNo) - 1]);
        }
      }
    }
    // Nothing unread: from the first message over the whole board.
    // Each form by itself, five times on each board in turn; the kept
    // summary made before its turn.
    const size_t kept = std::size(keys), first = kept + 1, alone = kept + 2, walk = kept + 3;
    for (Reading* r : {readings[0].get(), readings[1].get(), readings[2].get()}) {
      showFirstMessage(r->store, r->at, r->view);
      nextUnread(r->store, r->at, r->view, r->seq);
    }
    for (size_t kind : {kept, alone, first, walk}) {
      for (int i = 0; i < 5; ++i) {
        for (size_t bi = 0; bi < boards.size(); ++bi) {
          Reading& r = *readings[bi];
          if (kind == first) r.seq.useBoard(boards[bi].shape.name);
          showFirstMessage(r.store, r.at, r.view);
          const auto start = Clock::now();
          bool none = true;
          if (kind == walk) {
            none = !findUnreadThreadByWalk(r.store, r.seq, 0, false);
          } else if (kind == alone) {
            none = !findUnreadThread(r.store, r.at, r.seq, 0, false);
          } else {
            nextUnread(r.store, r.at, r.view, r.seq);
            none = noUnreadLeft(r.view);
          }
          us[bi][kind].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          if (!none) consolePrintf("navigation_bench: board %s has something unread\n", boards[bi].shape.label);
        }
      }
    }
  }

  consolePrintf("navigation keys, us per key (median of %d presses, %d rounds of %d)\n", kRounds * kPresses, kRounds,
                kPresses);
  consolePrintf("boards: base %d threads x %d responses; wide x10 threads; deep x10 responses + one of 100000\n",
                threads, responses);
  consolePrintf("%-22s %10s %10s %7s %10s %7s\n", "key", "base", "wide", "ratio", "deep", "ratio");
  for (size_t k = 0; k < kinds; ++k) {
    const char* name = k < std::size(keys) ? keys[k].name : unreadKinds[k - std::size(keys)];
    const double base = median(us[0][k]), wide = median(us[1][k]), deep = median(us[2][k]);
    consolePrintf("%-22s %10.1f %10.1f %7.2f %10.1f %7.2f\n", name, base, wide, wide / base, deep, deep / base);
  }
  readings.clear();
  fs::remove_all(dir);
  return 0;
}
