// Finding in the whole store: build/kels s over a generated store, side by
// side with `LC_ALL=C grep -c -F` of the same string over the same text
// files (warm cache, medians of the runs), and the ratios against their
// aims:
//   - a store of 1,000,000 messages (about 745 MB of text), words found in
//     a few hundred messages: at most 2x the time of grep;
//   - with --scale 10, a store ten times larger: at most 12x the time kels
//     takes on the first (its grep ratio is printed too).
// Each word is searched once untimed first, so that every timed run finds
// the files in the cache; with two stores their runs take turns.
//
//   find_bench [--messages N] [--lines L] [--scale K] [--runs R] [--dir DIR] [--keep] [--reuse]
//
// --lines is the generator's average body lines (13, the default, gives
// about 745 bytes of text a message).  The larger store needs about 8 GB of disk and as much
// cache to be measured warm; it is made only when --scale asks for it, and
// every store is removed at the end unless --keep.  --reuse measures the
// stores a kept run left in DIR again (and keeps them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/capture_gen.h"

namespace fs = std::filesystem;
using namespace kels;
using namespace kels::bench;

namespace {

struct Store {
  fs::path dir;
  std::vector<std::string> textFiles;
  int64_t textBytes = 0;
  int64_t messages = 0;
};

bool makeStore(Store& s, const fs::path& dir, const CaptureOptions& o, bool reuse) {
  s.dir = dir;
  if (!reuse || !fs::exists(dir / "log" / "notefile.kel") || !fs::exists(dir / "id.txt")) {
    makeInstallation(dir, o);
    writeAll(dir / "id.txt", o.mailUser + "\r");
    std::printf("  generating and importing %lld messages into %s ...\n", static_cast<long long>(o.messages),
                dir.c_str());
    std::fflush(stdout);
    if (!importCapture(dir, o)) return false;
  }
  for (const auto& e : fs::directory_iterator(dir / "log")) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.ends_with("r.kel")) {
      s.textFiles.push_back(e.path().string());
      s.textBytes += static_cast<int64_t>(e.file_size());
    } else if (name.size() > 5 && name.ends_with("n.kel")) {
      s.messages += static_cast<int64_t>(e.file_size()) / (name.starts_with("mailbox") ? 114 : 82);
    }
  }
  std::sort(s.textFiles.begin(), s.textFiles.end());
  return true;
}

// The count kels printed ("N found.") and grep's (the sum of its per-file counts).
long long keldCount(const std::string& out) {
  const size_t at = out.rfind(" found.");
  if (at == std::string::npos) return -1;
  size_t from = out.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return std::atoll(out.c_str() + from);
}
long long grepCount(const std::string& out) {
  long long n = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    const size_t colon = line.rfind(':');
    n += std::atoll(line.c_str() + (colon == std::string::npos ? 0 : colon + 1));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return n;
}

struct Timing {
  double kels = 0, grep = 0;
  long long found = 0, lines = 0;
  int status = -1;
};

// The word searched on every store by kels and by grep, the runs of the
// stores interleaved, so that the machine's load of the moment weighs on
// each the same.
std::vector<Timing> measure(const std::vector<const Store*>& stores, const std::string& word, int runs) {
  struct Args {
    std::vector<std::string> kels, grep;
    fs::path kelsOut, grepOut, id;
  };
  std::vector<Args> args;
  std::vector<Timing> t(stores.size());
  for (const Store* s : stores) {
    Args a;
    a.kels = {KELS_EXE, "s", word};
    a.grep = {"/usr/bin/grep", "-c", "-F", "--", word};
    a.grep.insert(a.grep.end(), s->textFiles.begin(), s->textFiles.end());
    a.kelsOut = s->dir / "kels.out";
    a.grepOut = s->dir / "grep.out";
    a.id = s->dir / "id.txt";
    args.push_back(a);
  }
  std::vector<std::vector<double>> k(stores.size()), g(stores.size());
  // Run 0 is untimed: it brings every file into the cache.
  for (int i = 0; i <= runs; ++i) {
    for (size_t j = 0; j < stores.size(); ++j) {
      const Store& s = *stores[j];
      const ChildRun kr = runChild(args[j].kels, s.dir, args[j].kelsOut, args[j].id);
      const ChildRun gr = runChild(args[j].grep, s.dir, args[j].grepOut);
      if (i == 0) {
        t[j].status = kr.status;
        t[j].found = keldCount(readAll(args[j].kelsOut));
        t[j].lines = grepCount(readAll(args[j].grepOut));
        continue;
      }
      k[j].push_back(kr.seconds);
      g[j].push_back(gr.seconds);
    }
  }
  for (size_t j = 0; j < stores.size(); ++j) {
    t[j].kels = median(k[j]);
    t[j].grep = median(g[j]);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  CaptureOptions o;
  o.messages = 1000000;
  o.bodyLines = 13;
  int scale = 0, runs = 5;
  bool keep = false, reuse = false;
  fs::path root = fs::temp_directory_path() / ("kels_find_bench_" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--messages" && more) o.messages = std::atoll(argv[++i]);
    else if (a == "--lines" && more) o.bodyLines = std::max(1, std::atoi(argv[++i]));
    else if (a == "--scale" && more) scale = std::atoi(argv[++i]);
    else if (a == "--runs" && more) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && more) root = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--reuse") reuse = keep = true;
    else {
      std::fprintf(stderr, "usage: find_bench [--messages N] [--lines L] [--scale K] [--runs R] [--dir DIR] [--keep] [--reuse]\n");
      return 2;
    }
  }
  // Strings the generated texts hold a few hundred (and about a thousand)
  // times in a million messages: a run of English words ending a sentence,
  // and a run of three Japanese phrases (Shift-JIS:
  // "週末は雨でした。漢字の表示がおかしいです。ではまた。").
  const std::vector<std::pair<std::string, std::string>> words = {
      {"kanji music printer.", "\"kanji music printer.\""},
      {"\x8FT\x96\x96\x82\xCD\x89J\x82\xC5\x82\xB5\x82\xBD\x81\x42"
       "\x8A\xBF\x8E\x9A\x82\xCC\x95\x5C\x8E\xA6\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2\x82\xC5\x82\xB7\x81\x42"
       "\x82\xC5\x82\xCD\x82\xDC\x82\xBD\x81\x42",
       "three Japanese phrases"},
  };
  Store base;
  if (!makeStore(base, root / "x1", o, reuse)) {
    std::fprintf(stderr, "find_bench: the import failed\n");
    return 1;
  }
  std::printf("store: %lld messages, %.0f MB of text in %zu files\n", static_cast<long long>(base.messages),
              static_cast<double>(base.textBytes) / 1e6, base.textFiles.size());
  Store large;
  std::vector<const Store*> stores = {&base};
  if (scale > 1) {
    CaptureOptions big = o;
    big.messages = o.messages * scale;
    if (!makeStore(large, root / "xK", big, reuse)) {
      std::fprintf(stderr, "find_bench: the import of the larger store failed\n");
      return 1;
    }
    std::printf("store x%d: %lld messages, %.0f MB of text in %zu files\n", scale,
                static_cast<long long>(large.messages), static_cast<double>(large.textBytes) / 1e6,
                large.textFiles.size());
    stores.push_back(&large);
  }
  bool met = true;
  for (const auto& [word, label] : words) {
    const std::vector<Timing> t = measure(stores, word, runs);
    const double ratio = t[0].kels / t[0].grep;
    met = met && ratio <= 2 && t[0].status == 0;
    std::printf("%-24s x1  kels s %7.3f s (%lld found, status %d)  grep -c -F %7.3f s (%lld lines)  ratio %.2f (aim <= 2: %s)\n",
                label.c_str(), t[0].kels, t[0].found, t[0].status, t[0].grep, t[0].lines, ratio, verdict(ratio <= 2));
    if (t.size() > 1) {
      const double growth = t[1].kels / t[0].kels;
      met = met && growth <= 12 && t[1].status == 0;
      std::printf("%-24s x%-2d kels s %7.3f s (%lld found)  grep -c -F %7.3f s (%lld lines)  vs x1: %.2f (aim <= 12: %s), vs grep %.2f\n",
                  label.c_str(), scale, t[1].kels, t[1].found, t[1].grep, t[1].lines, growth, verdict(growth <= 12),
                  t[1].kels / t[1].grep);
    }
  }
  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return met ? 0 : 1;
}
