#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace kels {
namespace {

TEST(OpenFileLimit, RaisedTowardTheHardLimitAndNeverLowered) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 400) GTEST_SKIP() << "hard limit too low";
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int64_t hard = saved.rlim_max == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(saved.rlim_max);
  struct Case {
    int64_t wanted, then;
  };
  std::vector<Case> cases = {
      {200, 256},  // already allowed: unchanged
      {300, 300},  // raised to what is asked
      {280, 300},  // never lowered
  };
  if (hard <= (1 << 20)) cases.push_back({hard + 1, hard});  // at most the hard limit
  for (const Case& c : cases) {
    EXPECT_EQ(raiseOpenFileLimit(c.wanted), c.then) << c.wanted;
    EXPECT_EQ(openFileLimit(), c.then);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Late closes free every descriptor by the end of their scope (an inner
// scope ends nothing), outside one at once, and a file removed while open
// is gone with its last close.
TEST(File, LateClosesFreeEveryDescriptor) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kels-late-close-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const size_t before = openDescriptors();
  auto openAndLetGo = [&](int i) {
    File f;
    std::string path = (dir / ("f" + std::to_string(i))).string();
    ASSERT_TRUE(f.open(path, OpenMode::ReadWriteCreate));
    ASSERT_EQ(f.write("x"), 1);
    if (i % 2 == 0) {
      ASSERT_TRUE(removeFile(path));
    }
    f.closeLater();
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.write("y"), -1);
  };
  openAndLetGo(0);
  EXPECT_EQ(openDescriptors(), before);
  {
    LateCloses scope;
    {
      LateCloses inner;
      openAndLetGo(1);
    }
    for (int i = 2; i < 100; ++i) openAndLetGo(i);
  }
  EXPECT_EQ(openDescriptors(), before);
  size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++left;
  EXPECT_EQ(left, 50u);
  fs::remove_all(dir);
}

// Handing written bytes to the device is a hint that changes nothing in the
// file; it is refused where there is nothing to hand on.
TEST(File, StartWritebackKeepsTheBytes) {
  namespace fs = std::filesystem;
  fs::path path = fs::temp_directory_path() / ("kels-writeback-" + std::to_string(std::random_device{}()));
  const std::string bytes(300000, 'k');
  File f;
  ASSERT_TRUE(f.open(path.string(), OpenMode::ReadWriteCreate));
  ASSERT_EQ(f.write(bytes), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(f.startWriteback(0, static_cast<int64_t>(bytes.size())));
  EXPECT_TRUE(f.startWriteback(4096, 10));
  EXPECT_FALSE(f.startWriteback(-1, 10));
  EXPECT_FALSE(f.startWriteback(0, 0));
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(f.readAt(0, back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(back, bytes);
  f.close();
  EXPECT_FALSE(f.startWriteback(0, 10));
  fs::remove(path);
}

// A stamp tells a rewrite in place, a file renamed over the path and a
// missing file apart; a change just made is recent, an old one is not.
TEST(FileStamp, ChangesWithTheContentsAndTellsRecentChanges) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kels-stamp-" + std::to_string(std::random_device{}()));
  fs::create_directory(dir);
  const std::string path = (dir / "f").string();
  EXPECT_FALSE(fileStamp(path).exists);
  File f;
  ASSERT_TRUE(f.open(path, OpenMode::ReadWriteCreate));
  ASSERT_EQ(f.write("abcd"), 4);
  const FileStamp fresh = fileStamp(path);
  EXPECT_TRUE(fresh.exists);
  EXPECT_EQ(fresh.size, 4);
  EXPECT_TRUE(fresh.recent);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const FileStamp old = fileStamp(path);
  EXPECT_FALSE(old.recent);
  EXPECT_FALSE(old.sameFileState(fresh));
  EXPECT_TRUE(fileStamp(path).sameFileState(old));
  ASSERT_EQ(f.writeAt(0, "x", 1), 1);  // same length, a new time
  const FileStamp rewritten = fileStamp(path);
  EXPECT_EQ(rewritten.size, 4);
  EXPECT_FALSE(rewritten.sameFileState(old));
  f.close();
  const std::string other = (dir / "g").string();
  ASSERT_TRUE(f.open(other, OpenMode::WriteTruncate));
  ASSERT_EQ(f.write("xbcd"), 4);
  f.close();
  fs::last_write_time(other, fs::last_write_time(path));
  ASSERT_TRUE(renameFile(other, path));
  const FileStamp replaced = fileStamp(path);
  EXPECT_NE(replaced.inode, rewritten.inode);
  EXPECT_FALSE(replaced.sameFileState(rewritten));
  fs::remove_all(dir);
}

// A scratch file leaves no name behind; a pipe is no regular file and is
// read as a stream to its end.
TEST(File, ScratchFilesAndStreams) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kels-scratch-" + std::to_string(std::random_device{}()));
  fs::create_directory(dir);
  File scratch;
  ASSERT_TRUE(scratch.openScratch(dir.string() + "/"));
  EXPECT_TRUE(scratch.isRegular());
  EXPECT_EQ(scratch.write("scratch"), 7);
  char back[8] = {};
  EXPECT_EQ(scratch.readAt(0, back, 7), 7);
  EXPECT_STREQ(back, "scratch");
  EXPECT_TRUE(fs::is_empty(dir));
  scratch.close();
  File none;
  EXPECT_FALSE(none.openScratch((dir / "missing").string() + "/"));
  fs::remove_all(dir);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  File piped;
  ASSERT_TRUE(piped.open("/dev/fd/" + std::to_string(fds[0]), OpenMode::Read));
  ::close(fds[0]);
  EXPECT_FALSE(piped.isRegular());
  char got[8] = {};
  EXPECT_EQ(piped.readStream(got, 8), 5);
  EXPECT_STREQ(got, "piped");
  EXPECT_EQ(piped.readStream(got, 8), 0);
}

TEST(HostPath, TurnsOnlyRealBackslashesIntoSlashes) {
  struct Case {
    std::string_view in, out;
  } const cases[] = {
      {"log\\notefile.kel", "log/notefile.kel"},
      {"C:\\kels\\usr\\", "./kels/usr/"},
      {"\\", "./"},
      {"\\kels0000.tmp", "./kels0000.tmp"},
      {"/home/me/kels/log/", "/home/me/kels/log/"},
      {"\x95\x5c\\x", "\x95\x5c/x"},          // 表 keeps its trail byte
      {"d\\\x95\x5c\x95\x5c\\", "d/\x95\x5c\x95\x5c/"},
      {"\xb6\\", "\xb6/"},                    // half-width katakana is one byte
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(hostPath(c.in), c.out) << c.in;
}


// fgets pieces of a file: up to and including each LF, at most maxBytes
// bytes, the rest at the end without one.  Lines longer than the piece,
// pieces that straddle the buffer's end and a file without a final LF, read
// as strings and as views in turn, always match a plain split and the offset.
TEST(LineReader, PiecesMatchAPlainSplitInBothForms) {
  std::mt19937 rng(5);
  std::string text;
  while (text.size() < 20000) {
    size_t len = rng() % 8 == 0 ? rng() % 700 : rng() % 40;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('A' + rng() % 26);
    if (rng() % 10) text += '\n';
  }
  text += "end without a line feed";
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kels_line_reader_test_" + std::to_string(getpid()));
  {
    File f;
    ASSERT_TRUE(f.open(path.string(), OpenMode::WriteTruncate));
    ASSERT_EQ(f.write(text), static_cast<int64_t>(text.size()));
  }
  for (size_t maxBytes : {size_t{1}, size_t{100}, size_t{255}, size_t{300}}) {
    File f;
    ASSERT_TRUE(f.open(path.string(), OpenMode::Read));
    LineReader reader(f, 300);
    size_t at = 0;
    std::string asString;
    std::string_view asView;
    for (int k = 0;; ++k) {
      size_t lf = text.find('\n', at);
      size_t want = std::min(lf == std::string::npos ? text.size() - at : lf + 1 - at, maxBytes);
      bool got = k % 3 ? reader.readLine(asView, maxBytes) : reader.readLine(asString, maxBytes);
      std::string_view piece = k % 3 ? asView : std::string_view(asString);
      ASSERT_EQ(got, want > 0) << "max " << maxBytes << " at " << at;
      if (!got) break;
      ASSERT_EQ(piece, std::string_view(text).substr(at, want)) << "max " << maxBytes << " at " << at;
      at += want;
      ASSERT_EQ(reader.offset(), static_cast<int64_t>(at));
    }
    EXPECT_EQ(at, text.size());
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kels
