#include "store/board_swap.h"

#include "base/settings.h"
#include "base/text.h"
#include "platform/file.h"
#include "store/records.h"

namespace kels {

namespace {

constexpr char kKinds[] = {'i', 'n', 'r'};

std::string boardPath(std::string_view stem, char kind) {
  return settings().logDir + std::string(stem) + kind + ".kel";
}

std::string swapMarkPath(std::string_view stem) { return settings().logDir + std::string(stem) + "c.tmp"; }

bool syncFile(const std::string& path) {
  File f;
  return f.open(path, OpenMode::ReadWrite) && f.sync();
}

// The renames, header file first; a scratch file already renamed is gone.
bool finishRenames(std::string_view stem, std::string& failedPath, std::string& reason) {
  for (char kind : {'n', 'i', 'r'}) {
    std::string scratch = boardScratchPath(stem, kind);
    if (!fileExists(scratch)) continue;
    // The replaced file's blocks are freed when its last descriptor closes:
    // on the closing thread, where a file system that discards at once
    // keeps no one waiting.
    File replaced;
    replaced.open(boardPath(stem, kind), OpenMode::Read);
    if (!renameFile(scratch, boardPath(stem, kind))) {
      reason = lastSystemError();
      failedPath = boardPath(stem, kind);
      return false;
    }
    replaced.closeLater();
  }
  return true;
}

}  // namespace

bool stemNamesPlainFile(std::string_view stem) {
  if (stem.empty() || stem.size() > kStemWidth) return false;
  for (size_t i = 0; i < stem.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(stem[i]);
    if (c < 0x20 || c == '/' || c == ':') return false;
    if (c == '\\' && shiftJisByteType(stem, static_cast<int64_t>(i)) != SjisByte::Trail) return false;
  }
  return true;
}

std::string boardScratchPath(std::string_view stem, char kind) {
  return settings().logDir + std::string(stem) + kind + ".tmp";
}

void removeBoardScratch(std::string_view stem) {
  for (char kind : kKinds) removeFile(boardScratchPath(stem, kind));
}

SwapResult swapBoardFiles(std::string_view stem, std::string& failedPath, std::string& reason) {
  for (char kind : kKinds) {
    std::string scratch = boardScratchPath(stem, kind);
    if (kind != 'n' && !fileExists(scratch)) continue;  // a file kept as it is
    if (!syncFile(scratch)) {
      reason = lastSystemError();
      failedPath = scratch;
      removeBoardScratch(stem);
      return SwapResult::NotDurable;
    }
  }
  // The file system keeps the order of names made and changed in one
  // directory, so the renames never outlast a lost mark: the mark needs no
  // sync of its own, and the new names are made durable once, by the caller,
  // when every board is done (syncBoardNames).
  const std::string mark = swapMarkPath(stem);
  File markFile;
  if (!markFile.open(mark, OpenMode::WriteTruncate)) {
    reason = lastSystemError();
    failedPath = mark;
    removeBoardScratch(stem);
    return SwapResult::NotDurable;
  }
  markFile.close();
  if (!finishRenames(stem, failedPath, reason)) return SwapResult::Unfinished;
  removeFile(mark);
  return SwapResult::Done;
}

bool syncBoardNames() { return syncDirectory(settings().logDir); }

bool settleBoardSwap(std::string_view stem) {
  const std::string mark = swapMarkPath(stem);
  if (fileExists(mark)) {
    std::string failedPath, reason;
    if (!finishRenames(stem, failedPath, reason)) return false;
    removeFile(mark);
    return true;
  }
  removeBoardScratch(stem);
  return true;
}

}  // namespace kels
