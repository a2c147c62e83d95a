// Putting a store record file in order: whole records compared byte by
// byte, in bounded memory.  The sorted file is written under a scratch name
// beside the record file and renamed over it, so an interruption leaves
// either the old file or the new one; only when no scratch file can be made
// is the file sorted in place.
#pragma once

#include <cstdint>
#include <string>

namespace kels {

class File;

// A spare of one record file, kept between its rewrites: a file beside it
// whose first `same` records are known to be the record file's own.
struct RewriteSpare {
  std::string path;  // system path, in the record file's directory
  int64_t same = 0;
};

struct RewriteOptions {
  int64_t budget = int64_t{64} << 20;  // working memory in bytes
  // Directory (a system path ending in its separator) for the scratch
  // files; it must be the record file's own, so that the rename replaces it.
  std::string scratchDir;
  bool allowScratch = true;            // false: behave as if none can be made
  // Set into the scratch files' names, so that files of several boards can
  // be put in order at once.
  std::string scratchTag;
  // With a spare, the sorted file is written into it from the first record
  // it does not share, and the two files trade names: the old file becomes
  // the spare (same: the records the two then share).  Where names cannot be
  // traded, the spare is renamed over the record file instead and same is
  // 0; a rewrite that fails leaves it partly written, same 0.
  RewriteSpare* spare = nullptr;
  // When given, set to the number of leading records the rewrite left as
  // they were (all of them when nothing was written, 0 after a sort in
  // place or a failure).
  int64_t* unchanged = nullptr;
};

// What the last rewriteInOrder did, for tests and benchmarks.
// Failed: a read or write went wrong; the file is as it was (or, in place,
// possibly not yet in order).
enum class RewriteWay { Untouched, AlreadyInOrder, InMemory, TailMerge, ExternalMerge, InPlace, Failed };

// Puts the n records of length len of the open file at path in order; the
// first sorted records are already in order.  Scratch files are made in the
// scratchDir.  Afterwards file is open (read and write) on the sorted file.
// Nothing is printed; an allocation failure falls back to the in-place sort.
RewriteWay rewriteInOrder(File& file, const std::string& path, int64_t n, int len, int64_t sorted,
                          const RewriteOptions& options = {});

// The number of leading records already in order (each not greater than the
// next), read through a buffer.
int64_t sortedPrefixLength(File& file, int64_t n, int len);

// The in-place Shell sort on the file itself, two records in memory.
void shellSortInPlace(File& file, int64_t n, int len);

}  // namespace kels
