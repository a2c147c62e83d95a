// Private to users/: the sorted insertion of a fixed-record file done on
// the in-memory copy of its bytes, giving exactly the bytes that moving the
// last record down one record at a time would leave, in one write.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace kels {

// The file's bytes, or an empty text when it cannot be read whole.
std::string readWholeImage(File& file);

// image holds n records of len bytes (and possibly a partial one after
// them); the last record moves to its place: after every record that is
// not greater than it, comparing whole records as NUL-terminated texts.
// The changed records are written to file in one write.  Returns the new
// position of the record.
int64_t sortInLastRecord(std::string& image, File& file, int64_t n, int64_t len);

}  // namespace kels
