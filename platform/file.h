// Files and paths of the host.  System paths keep their stored form
// (backslash separators, an optional drive); every call here converts them
// with hostPath before it reaches the OS.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kels {

// The host path of a system path: a leading drive ("C:") is dropped, a
// leading backslash means the current directory, and every backslash that
// is a character of its own (never the second byte of a Shift-JIS
// double-byte character) becomes "/".  "/" itself is kept, so host
// absolute paths pass unchanged.
std::string hostPath(std::string_view systemPath);

enum class OpenMode {
  Read,             // existing file, reading
  ReadWrite,        // existing file, reading and writing
  ReadWriteCreate,  // reading and writing, created when missing, never truncated
  WriteTruncate,    // writing, created or truncated
  ReadAppend,       // reading anywhere, every write goes to the end; created when missing
};

// Advisory locks between processes (flock): many share one, or one holds
// it alone.  A file system that offers none is no error: the lock is then
// taken as if granted.
enum class LockKind { Shared, Exclusive };
enum class LockResult {
  Taken,
  Busy,         // another process holds it (tryLock), or the wait was interrupted (lock)
  NotOffered,   // the file system has no locks; go on without
};

// An open file with its own position; moves, never copies, and closes when
// it goes away.  Every operation on a closed file does nothing and returns
// -1 or false.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the system path; mode bits apply when the file is created
  // (0666 or 0600, under the umask).  Returns false when it cannot.
  bool open(std::string_view systemPath, OpenMode mode, unsigned perms = 0666);
  // Opens a host path by its bytes exactly as given, with no drive or
  // backslash handling: a name from the command line is the file system's.
  bool openAsGiven(std::string_view hostPath, OpenMode mode, unsigned perms = 0666);
  void close();
  // The process's standard input, on a descriptor of its own (a log named
  // "-").  False when there is none.
  bool openStandardInput();
  // A new scratch file without a name in the directory (a system path),
  // for reading and writing; it is gone once closed, whatever ends the
  // program.  False when the directory cannot take one.
  bool openScratch(std::string_view systemDirectory);
  // Whether the file is a regular file: one that has a length and can be
  // read at any offset (a pipe, a terminal or a device cannot).
  bool isRegular() const;
  // The next bytes of a stream from where the descriptor stands (a pipe
  // too): bytes read, 0 at its end, -1 on a failure or when interrupted
  // (interrupted() then answers true).
  int64_t readStream(void* buf, int64_t count);
  // Closes the file on the closing thread of the LateCloses scope open, if
  // any.  The last close of a file that was renamed over or removed frees
  // its blocks, which on a file system that discards them at once waits for
  // the device; the caller goes on meanwhile.  Only a few closes wait at a
  // time: past them, or outside a scope, it closes here.
  void closeLater();
  bool isOpen() const { return fd_ >= 0; }

  int64_t length() const;                       // -1 when closed
  bool seek(int64_t offset);                    // absolute
  int64_t tell() const { return pos_; }
  int64_t read(void* buf, int64_t count);       // at the position; bytes read (0 at end)
  int64_t write(const void* buf, int64_t count);  // at the position (append mode: at the end)
  int64_t write(std::string_view bytes) { return write(bytes.data(), static_cast<int64_t>(bytes.size())); }
  int64_t readAt(int64_t offset, void* buf, int64_t count) const;     // position unchanged
  int64_t writeAt(int64_t offset, const void* buf, int64_t count);    // position unchanged
  bool truncate(int64_t length);
  bool flush();                                 // to the OS (fsync not implied)
  bool sync();                                  // fsync
  // Asks the OS to start writing the given bytes to the device now, without
  // waiting for them: bytes that will not change again then leave memory
  // steadily instead of piling up until the OS holds back every writer.
  // Only a hint: false when it was not taken.
  bool startWriteback(int64_t offset, int64_t count);

  // The lock of this open file; released by unlock or when it closes.
  LockResult tryLock(LockKind kind);
  // Waits for the lock, calling onWait once first when it is held
  // elsewhere; gives up (Busy) once interrupted() is true.
  LockResult lock(LockKind kind, void (*onWait)() = nullptr);
  void unlock();

 private:
  int fd_ = -1;
  int64_t pos_ = 0;
  bool append_ = false;
};

// While one lives, File::closeLater closes on a thread of its own; its end
// waits for every close handed over.  A scope opened inside another one
// adds nothing.  It must outlive every thread that closes late inside it.
// (Scoped, so that no thread lingers between the program's jobs.)
class LateCloses {
 public:
  LateCloses();
  ~LateCloses();
  LateCloses(const LateCloses&) = delete;
  LateCloses& operator=(const LateCloses&) = delete;

 private:
  bool owner_ = false;
};

// Reads a file a line at a time through a large buffer, for the import and
// the configuration reader.
class LineReader {
 public:
  explicit LineReader(File& file, size_t bufferSize = 1 << 16);
  // fgets: reads up to and including the next LF, but at most maxBytes
  // bytes; false at the end of the file (line then empty).
  bool readLine(std::string& line, size_t maxBytes);
  // The same line as a view into the reader's buffer, valid until the next
  // read or seek; maxBytes is at most the buffer's size.
  bool readLine(std::string_view& line, size_t maxBytes) {
    // Most lines lie wholly inside the buffer: found here without a call.
    if (end_ - next_ >= maxBytes && maxBytes <= buf_.size()) {
      const char* start = buf_.data() + next_;
      const void* lf = std::memchr(start, '\n', maxBytes);
      size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : maxBytes;
      line = std::string_view(start, take);
      next_ += take;
      return take > 0;
    }
    return readLineAcross(line, maxBytes);
  }
  int64_t offset() const { return fileOffset_ - static_cast<int64_t>(end_ - next_); }  // of the next byte
  bool seek(int64_t offset);

 private:
  bool fill();
  bool readLineAcross(std::string_view& line, size_t maxBytes);
  File& file_;
  std::string buf_;
  size_t next_ = 0, end_ = 0;
  int64_t fileOffset_ = 0;  // file offset just after the buffered bytes
};

bool fileExists(std::string_view systemPath);
// What tells a file's contents apart from one moment to the next without
// reading them: which file the path names, its length and the time of its
// last change.  Two stamps that are equal, the first taken when it was not
// recent, name the same contents: a change after it would have moved the
// time.  A stamp is recent when the change it records is so close to the
// moment it was taken that a further change in the same tick of the file
// system's clock would leave the time as it is.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // since the epoch
  bool recent = true;
  bool sameFileState(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
  }
};
FileStamp fileStamp(std::string_view systemPath);
// True when the path names a file, or the path followed by "." and any
// extension does (the editor's ".bak" copy of it, say).
bool fileWithAnyExtensionExists(std::string_view systemPath);
bool removeFile(std::string_view systemPath);
// Atomically replaces the target, as POSIX rename does.
bool renameFile(std::string_view from, std::string_view to);
// Test-only hook: with KELS_TEST_KILL_AT_WRITE=N in the environment, the
// process kills itself (SIGKILL) at its N-th write, rename or truncation of
// a file: a write is cut to its first half, a rename or truncation not
// done.  Tests stop an import at every step this way.
// Trades the names of two files at once (each keeps its contents under the
// other's name); false where the file system cannot, and nothing changes.
bool exchangeFiles(std::string_view a, std::string_view b);
// Removes a file; its blocks are freed by a late close (see closeLater).
bool removeFileLater(std::string_view systemPath);
bool makeDirectory(std::string_view systemPath);
// Makes the names made, renamed and removed in a directory durable (fsync
// of the directory); false when it could not be done.
bool syncDirectory(std::string_view systemPath);
// The system's reason for the last failed call of this thread, as a short
// text ("No space left on device"); read it right after the failure.
std::string lastSystemError();
// How many files the process may hold open at once (the soft limit).
int64_t openFileLimit();
// Raises the soft limit to wanted, or as far as the hard limit allows
// (never lowers it); returns the limit then in force.
int64_t raiseOpenFileLimit(int64_t wanted);

}  // namespace kels
