/*
 * Wraps Linux descriptors, paths and resource limits for the rest of the program. Calls that take
 * a system path turn it into host bytes with hostPath first. A File owns one descriptor and keeps
 * its own position: read and write go through readAt and writeAt, which use pread and pwrite and
 * so never move the descriptor's offset. LineReader buffers on top of readAt. Descriptors given to
 * closeLater go to the one Closer that the outermost LateCloses scope publishes in lateCloser, and
 * without a scope they are closed on the spot.
 */
#include "platform/file.h"

#include "platform/console_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>

#include "platform/console_io.h"
#include "platform/resources.h"
#include "platform/shift_jis.h"

namespace kels {

namespace {

// The closing thread of the open LateCloses scope, if any.
class Closer {
 public:
  // With one more descriptor in the thread's hands during its close, up to 17 can be open here at
  // a time.
  static constexpr size_t kMaxWaiting = 16;  // descriptors count against the file limit
  // The thread starts in the body, once the mutex, the condition and the queue it uses are
  // initialised.
  Closer() { started_ = tryStartThread(thread_, "kels-closer", [this] { run(); }); }
  // Without its thread every file is closed where it is let go.
  bool started() const { return started_; }
  // Sets the flag under the mutex so the thread cannot miss it between its test and its wait, then
  // joins before the members it uses are destroyed.
  ~Closer() {
    if (!started_) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // False when too many closes wait already.
  bool take(int fd) {
    {
      std::lock_guard lock(mutex_);
      // On false the descriptor still belongs to the caller, who must close it; on true it belongs
      // to the thread.
      if (waiting_.size() >= kMaxWaiting) return false;
      waiting_.push_back(fd);
    }
    wake_.notify_one();
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // The queue is tested rather than stopping_, so closes still waiting at the end are done
      // before the thread leaves.
      if (waiting_.empty()) return;  // stopping, and every close done
      int fd = waiting_.front();
      waiting_.pop_front();
      // The close may wait for the device, so it runs unlocked; otherwise take would hold up the
      // very callers this thread is meant to free.
      lock.unlock();
      ::close(fd);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> waiting_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
};

std::mutex closerMutex;  // guards a scope's start and end
std::atomic<Closer*> lateCloser{nullptr};

}  // namespace

// Works on Shift-JIS bytes from left to right. "C:\DATA\x" loses its drive, the leading backslash
// becomes "./", and the result is "./DATA/x". "C:" alone leaves nothing and gives ".".
std::string hostPath(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) p.remove_prefix(2);
  std::string out;
  out.reserve(p.size() + 2);
  if (!p.empty() && p[0] == '\\') {
    out = "./";
    p.remove_prefix(1);
  }
  for (size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // A double-byte character is copied as a pair, so 0x95 0x5C keeps its second byte although
    // that is the code of a backslash. A lead byte that ends the path has no partner and is copied
    // alone.
    if (isSjisLeadByte(c) && i + 1 < p.size()) {
      out += p[i];
      out += p[++i];
    } else {
      out += c == '\\' ? '/' : p[i];
    }
  }
  if (out.empty()) out = ".";
  return out;
}

File::~File() { close(); }

File::File(File&& o) noexcept : fd_(o.fd_), pos_(o.pos_), append_(o.append_) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  // Without this test a move onto itself would close the descriptor and lose it.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    pos_ = o.pos_;
    append_ = o.append_;
    // The source must give up the descriptor, or its destructor would close it under the new
    // owner.
    o.fd_ = -1;
  }
  return *this;
}

bool File::open(std::string_view systemPath, OpenMode mode, unsigned perms) {
  return openAsGiven(hostPath(systemPath), mode, perms);
}

bool File::openAsGiven(std::string_view hostName, OpenMode mode, unsigned perms) {
  close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // O_APPEND is not set, because Linux would then send every pwrite to the end and writeAt would
    // lose its offset. The append_ flag makes only write go to the end.
    case OpenMode::ReadAppend: flags |= O_RDWR | O_CREAT; break;
  }
  const std::string path(hostName);
  int fd;
  do fd = ::open(path.c_str(), flags, static_cast<mode_t>(perms));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // The OS lets a directory be opened for reading, so it is turned away here and counts as a
  // failed open.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  pos_ = 0;
  append_ = mode == OpenMode::ReadAppend;
  return true;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
}

bool File::openStandardInput() {
  close();
  // A duplicate is taken so that closing this File leaves the process's own standard input open.
  int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  fd_ = fd;
  pos_ = 0;
  append_ = false;
  // A regular file is read from where standard input stands.
  if (isRegular()) {
    // pread ignores the descriptor's offset, so it is copied into pos_: if 100 bytes were consumed
    // before, read starts at 100.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    pos_ = at > 0 ? at : 0;
  }
  return true;
}

bool File::openScratch(std::string_view systemDirectory) {
  close();
  std::string dir = hostPath(systemDirectory);
  if (dir.empty()) dir = ".";
  int fd;
#ifdef O_TMPFILE
  do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    fd_ = fd;
    pos_ = 0;
    append_ = false;
    return true;
  }
#endif
  // A file system without unnamed files: a name of its own, removed at once.
  std::string name = dir + (dir.back() == '/' ? "" : "/") + "kelsXXXXXX";
  // mkostemp writes the chosen letters over the X's in name, and the unlink below relies on that.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::unlink(name.c_str());
  fd_ = fd;
  pos_ = 0;
  append_ = false;
  return true;
}

bool File::isRegular() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t File::readStream(void* buf, int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  for (;;) {
    ssize_t n = ::read(fd_, buf, static_cast<size_t>(count));
    if (n >= 0) return n;
    // A signal that did not set the interrupt flag only restarts the read.
    if (errno != EINTR || interrupted()) return -1;
  }
}

LateCloses::LateCloses() {
  std::lock_guard lock(closerMutex);
  // owner_ stays false for an inner scope, so its end leaves the outer scope's thread running.
  if (lateCloser.load() != nullptr) return;  // an outer scope closes them
  try {
    auto closer = std::make_unique<Closer>();
    if (!closer->started()) return;
    lateCloser.store(closer.release());
    owner_ = true;
  } catch (const std::bad_alloc&) {
  }
}

LateCloses::~LateCloses() {
  if (!owner_) return;
  std::lock_guard lock(closerMutex);
  // The pointer is cleared before the thread is drained, so a later closeLater closes for itself.
  // closerMutex stays held meanwhile, and a new scope waits until the old one has ended.
  delete lateCloser.exchange(nullptr);  // waits for every close handed to it
}

void File::closeLater() {
  // Outside a scope, or with too many waiting, the file is closed here.
  Closer* c = lateCloser.load();
  // Once take accepts the descriptor it must not be touched again here, so fd_ is cleared either
  // way.
  if (fd_ >= 0 && (c == nullptr || !c->take(fd_))) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
}

int64_t File::length() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::seek(int64_t offset) {
  if (fd_ < 0 || offset < 0) return false;
  pos_ = offset;
  return true;
}

int64_t File::readAt(int64_t offset, void* buf, int64_t count) const {
  if (fd_ < 0 || offset < 0 || count < 0) return -1;
  int64_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read are reported before an error; -1 means that nothing was read. A short
    // count is therefore either the end of the file or a failure part way.
    if (n < 0) return done ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

namespace {

// The test-only hook of killStopAtWrite (file.h): the write number to stop
// at, 0 for none, read from the environment once.
int64_t stopAtWrite() {
  static const int64_t at = [] {
    const char* value = std::getenv("KELS_TEST_KILL_AT_WRITE");
    // Unset, negative or non-numeric values all come out as 0, which turns the hook off.
    return value != nullptr ? std::max<int64_t>(std::strtoll(value, nullptr, 10), 0) : 0;
  }();
  return at;
}

std::atomic<int64_t> writesSoFar{0};

// True when this write, rename or truncation is the one to stop at.
bool stopsHere() {
  const int64_t at = stopAtWrite();
  // fetch_add returns the count before this call, so adding 1 gives this call's own number and
  // just one thread can match. With the hook off the counter is not touched.
  return at > 0 && writesSoFar.fetch_add(1, std::memory_order_relaxed) + 1 == at;
}

// SIGKILL cannot be caught, so no handler or destructor tidies up after the stop.
void killSelf() { ::kill(::getpid(), SIGKILL); }

}  // namespace

int64_t File::writeAt(int64_t offset, const void* buf, int64_t count) {
  if (fd_ < 0 || offset < 0 || count < 0) return -1;
  const bool stop = stopsHere();
  // A write of 4096 bytes puts down 2048, and the process is killed after the loop.
  if (stop) count /= 2;  // the write a kill cut in the middle
  int64_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also ends the loop, which would otherwise spin without progress.
    if (n <= 0) return done ? done : -1;
    done += n;
  }
  if (stop) killSelf();
  return done;
}

int64_t File::read(void* buf, int64_t count) {
  int64_t n = readAt(pos_, buf, count);
  if (n > 0) pos_ += n;
  return n;
}

int64_t File::write(const void* buf, int64_t count) {
  if (append_) {
    int64_t len = length();
    if (len < 0) return -1;
    pos_ = len;
  }
  int64_t n = writeAt(pos_, buf, count);
  if (n > 0) pos_ += n;
  return n;
}

bool File::truncate(int64_t len) {
  if (stopsHere()) killSelf();
  return fd_ >= 0 && ::ftruncate(fd_, len) == 0;
}

bool File::flush() { return fd_ >= 0; }  // writes go straight to the OS

bool File::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

LockResult File::tryLock(LockKind kind) {
  if (fd_ < 0) return LockResult::NotOffered;
  // flock belongs to the open file, not to the process: a second open of the same file in this
  // process also finds it Busy.
  int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd_, operation) == 0) return LockResult::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::NotOffered;
  }
}

LockResult File::lock(LockKind kind, void (*onWait)()) {
  LockResult first = tryLock(kind);
  // Only Busy is worth waiting for; a granted lock or a file system without locks returns before
  // onWait is called.
  if (first != LockResult::Busy) return first;
  if (onWait) onWait();
  // Polled, so that Ctrl-C gives up at once whatever the signal's flags.
  while (!interrupted()) {
    ::poll(nullptr, 0, 50);
    LockResult r = tryLock(kind);
    if (r != LockResult::Busy) return r;
  }
  return LockResult::Busy;
}

void File::unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

bool File::startWriteback(int64_t offset, int64_t count) {
  // A count of 0 is refused because sync_file_range takes it to mean everything up to the end of
  // the file.
  if (fd_ < 0 || offset < 0 || count <= 0) return false;
  return ::sync_file_range(fd_, offset, count, SYNC_FILE_RANGE_WRITE) == 0;
}

// Starts at the file's position but reads with readAt, so that position does not follow the lines
// read. The File is held by reference and must outlive the reader.
LineReader::LineReader(File& file, size_t bufferSize) : file_(file), buf_(bufferSize, '\0') {
  fileOffset_ = file.tell();
}

bool LineReader::fill() {
  if (next_ < end_) return true;
  int64_t n = file_.readAt(fileOffset_, buf_.data(), static_cast<int64_t>(buf_.size()));
  // A failed read ends the input just as the end of the file does.
  if (n <= 0) return false;
  next_ = 0;
  end_ = static_cast<size_t>(n);
  fileOffset_ += n;
  return true;
}

bool LineReader::readLine(std::string& line, size_t maxBytes) {
  line.clear();
  // A line longer than maxBytes comes out in pieces: with a limit of 5, "abcdefg" and its LF give
  // "abcde", then "fg" with the LF.
  while (line.size() < maxBytes) {
    if (!fill()) break;
    size_t want = std::min(end_ - next_, maxBytes - line.size());
    const char* start = buf_.data() + next_;
    const void* lf = std::memchr(start, '\n', want);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : want;
    line.append(start, take);
    next_ += take;
    if (lf) break;
  }
  return !line.empty();
}

bool LineReader::readLineAcross(std::string_view& line, size_t maxBytes) {
  // The view must fit in the buffer, so a larger limit is cut down to the buffer's size.
  maxBytes = std::min(maxBytes, buf_.size());
  size_t have = end_ - next_;
  const void* lf = std::memchr(buf_.data() + next_, '\n', std::min(have, maxBytes));
  // With maxBytes or more bytes buffered and no LF among them, the answer is already a full piece
  // and nothing is read. With 10 bytes buffered and a limit of 256, the 10 move to the front and
  // the rest of the buffer is filled behind them.
  if (lf == nullptr && have < maxBytes) {
    // The line may run on past the buffered bytes: keep them at the front
    // and read on after them.
    std::memmove(buf_.data(), buf_.data() + next_, have);
    next_ = 0;
    end_ = have;
    int64_t n = file_.readAt(fileOffset_, buf_.data() + end_, static_cast<int64_t>(buf_.size() - end_));
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      fileOffset_ += n;
    }
    have = end_;
    lf = std::memchr(buf_.data(), '\n', std::min(have, maxBytes));
  }
  const char* start = buf_.data() + next_;
  size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : std::min(have, maxBytes);
  line = std::string_view(start, take);
  next_ += take;
  return take > 0;
}

bool LineReader::seek(int64_t offset) {
  if (offset < 0) return false;
  // Dropping the buffered bytes makes the next read start at the new offset, and views handed out
  // earlier stop being valid.
  next_ = end_ = 0;
  fileOffset_ = offset;
  return true;
}

bool fileExists(std::string_view p) {
  struct stat st;
  return ::stat(hostPath(p).c_str(), &st) == 0;
}

FileStamp fileStamp(std::string_view p) {
  FileStamp stamp;
  struct stat st;
  if (::stat(hostPath(p).c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  const int64_t second = 1000000000;
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * second + st.st_mtim.tv_nsec;
  struct timespec now;
  // Without the current time the stamp keeps its default and counts as recent, the cautious
  // answer.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return stamp;
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * second + now.tv_nsec;
  // Times kept to the nanosecond come from a clock that ticks every few
  // milliseconds; a time on a whole second may come from a file system that
  // keeps seconds only (or two of them).
  const int64_t tick = st.st_mtim.tv_nsec != 0 ? 100 * 1000000 : 3 * second;
  // A change time ahead of the clock also counts as recent, since its age cannot be told.
  stamp.recent = nowNs < stamp.modifiedNs || nowNs - stamp.modifiedNs < tick;
  return stamp;
}

bool fileWithAnyExtensionExists(std::string_view p) {
  if (fileExists(p)) return true;
  const std::string host = hostPath(p);
  const size_t slash = host.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  // The dot belongs to the prefix, so "notes" finds "notes.bak" but not "notes2.bak".
  const std::string stem = (slash == std::string::npos ? host : host.substr(slash + 1)) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool removeFile(std::string_view p) { return ::unlink(hostPath(p).c_str()) == 0; }

bool renameFile(std::string_view from, std::string_view to) {
  if (stopsHere()) killSelf();
  return ::rename(hostPath(from).c_str(), hostPath(to).c_str()) == 0;
}

bool exchangeFiles(std::string_view a, std::string_view b) {
  return ::renameat2(AT_FDCWD, hostPath(a).c_str(), AT_FDCWD, hostPath(b).c_str(), RENAME_EXCHANGE) == 0;
}

bool removeFileLater(std::string_view systemPath) {
  File f;
  // The open descriptor keeps the blocks alive past the unlink, so they are freed at the late
  // close. If the open fails, the file is still removed, only without that delay.
  bool open = f.open(systemPath, OpenMode::Read);
  bool removed = removeFile(systemPath);
  if (open) f.closeLater();
  return removed;
}

bool makeDirectory(std::string_view p) { return ::mkdir(hostPath(p).c_str(), 0777) == 0 || errno == EEXIST; }

bool syncDirectory(std::string_view p) {
  int fd = ::open(hostPath(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that cannot sync a directory (EINVAL) keeps names as well as it can.
  bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return synced;
}

std::string lastSystemError() {
  char buf[128];
  // The GNU strerror_r returns the text, which may not be buf.
  return ::strerror_r(errno, buf, sizeof buf);
}

int64_t openFileLimit() {
  struct rlimit limit;
  // No limit, or none that can be read, is reported as 1048576, so callers have a finite number to
  // work with.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int64_t>(limit.rlim_cur);
}

int64_t raiseOpenFileLimit(int64_t wanted) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return openFileLimit();
  if (limit.rlim_cur == RLIM_INFINITY || static_cast<int64_t>(limit.rlim_cur) >= wanted) return openFileLimit();
  rlim_t target = static_cast<rlim_t>(wanted);
  // With a soft limit of 1024, a hard limit of 4096 and 10000 wanted, the target becomes 4096.
  if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
  if (target > limit.rlim_cur) {
    limit.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // The limit is read again, so a refused setrlimit shows up as the old value.
  return openFileLimit();
}

}  // namespace kels
