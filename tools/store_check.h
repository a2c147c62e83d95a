// Checks a message store on disk: every catalogue, index and header record
// in its exact layout and parseable, every text range inside its text file,
// the record files in order, and, against a snapshot taken before an import,
// everything stored earlier still there.
#pragma once

#include <string>
#include <vector>

namespace kels {

// The bytes of a store as they were: catalogue, and per board its index and
// header records and its text file.
struct StoreSnapshot {
  struct Board {
    std::string catalogueRecord;       // 82 bytes
    std::string stem;
    bool wide = false;                 // a mailbox
    std::vector<std::string> index;    // one record each, CR LF included
    std::vector<std::string> headers;
    std::string text;
    bool unfinished = false;           // its out-of-order mark (stem + "u.kel") is there
    std::string renumbering;           // the change the mark names as not yet done (its line), if any
    std::vector<std::string> leftovers;  // scratch or spare files of its stem left behind
  };
  std::vector<Board> boards;           // in catalogue order
};

// Reads the store in logDir (ending with its separator, as settings() holds
// it).  Missing board files read as empty.  Also notes each board's mark of
// an unfinished command and the scratch or spare files of its stem.
StoreSnapshot takeStoreSnapshot(const std::string& logDir);

struct StoreCheckOptions {
  bool requireOrder = true;  // record files wholly sorted (a board closed after an import)
};

// The problems found, one line each (at most 50); empty when the store is
// sound.  Besides the records' layout and order: a response count below the
// note's highest response header, a scratch or spare file left behind, and,
// on a board marked unfinished, text past the last that a header points at
// and an archiving its mark names as not yet done (such a board need not be
// in order: its next opening puts it in order).  With before, every board and header of that snapshot must still be
// there: the catalogue and each text file only grow; each index record stays
// (the same basenote, its title, flag and response count updated) or moves
// to an archive number of 10001 or more; each header stays unchanged, is
// replaced under its own number by a different response (author, date or
// time differ; a response replaced and then shown again may come back with
// another body), or moves with its archived basenote.
std::vector<std::string> checkStore(const std::string& logDir, const StoreSnapshot* before = nullptr,
                                    const StoreCheckOptions& options = {});
std::vector<std::string> checkStore(const StoreSnapshot& now, const StoreSnapshot* before = nullptr,
                                    const StoreCheckOptions& options = {});

}  // namespace kels
