// For the listing and search tests: a scratch installation with one board
// made from a list of messages, a read-sequence file, and the reader's
// session standing on a message.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/file.h"
#include "reader/navigation.h"
#include "reader/reading_commands.h"
#include "store/note_store.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels::testboard {

namespace fs = std::filesystem;

// One header of the board (and, for a basenote with `indexed`, its index
// record).
struct Message {
  int32_t noteNo = 0;
  int32_t resNo = 0;
  std::string text = "text\r\n";
  std::string author = "pcs00001";
  std::string handle = "Taro";
  std::string date = "95/01/05";
  std::string time = "15:07";
  std::string title = "";   // the index record's, for a basenote
  int32_t resCount = 0;      // the index record's
  char flag = ' ';
  bool indexed = true;       // a basenote with an index record
};

inline std::string readAll(const fs::path& p) {
  File f;
  if (!f.open(p.string(), OpenMode::Read)) return "";
  std::string bytes(static_cast<size_t>(std::max<int64_t>(f.length(), 0)), '\0');
  f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kels_board_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    fs::create_directories(dir_ / "tmp");
    saved_ = settings();
    settings().logDir = (dir_ / "log" / "").string();
    settings().tempDir = (dir_ / "tmp" / "").string();
    settings().userDir = (dir_ / "usr" / "").string();
    view_.name = "kels0000.tmp";
  }
  void TearDown() override {
    session_.reset();
    seq_.reset();
    store_.reset();
    settings() = saved_;
    fs::remove_all(dir_);
  }

  // Makes the board afresh from messages in header order, with an empty
  // read-sequence file.
  void build(const std::vector<Message>& messages, const std::string& name = "sig.test",
             const std::string& title = "Test board") {
    session_.reset();
    seq_.reset();
    store_.reset();
    fs::remove_all(dir_ / "log");
    fs::create_directories(dir_ / "log");
    fs::remove(dir_ / "user.seq");
    store_ = std::make_unique<NoteStore>();
    store_->openCatalogue();
    store_->wanted = BoardRecord{"001test", name, title, ' '};
    ASSERT_TRUE(store_->selectBoard());
    int32_t indexPos = 0, headerPos = 0;
    for (const Message& m : messages) {
      if (m.resNo == 0 && m.indexed) {
        IndexRecord r{m.noteNo, m.date, m.author, m.resCount, m.title, m.flag};
        ASSERT_TRUE(store_->putIndexRecord(indexPos++, r));
      }
      HeaderRecord h{m.noteNo, m.resNo, m.date, m.time, m.author, m.handle, static_cast<int64_t>(m.text.size()),
                     store_->textEnd()};
      ASSERT_TRUE(store_->appendText(m.text));
      ASSERT_TRUE(store_->putHeaderRecord(headerPos++, h));
    }
    store_->closeBoard();
    ASSERT_TRUE(store_->openBoardFiles());
    seq_ = std::make_unique<SeqFile>();
    seq_->path = (dir_ / "user.seq").string();
    ASSERT_EQ(seq_->open(), 1);
    seq_->useBoard(name);
    session_ = std::make_unique<ReadingSession>(ReadingSession{*store_, users_, *seq_, view_, {}, true, true, {}, {}});
  }

  // Stands on (noteNo, resNo) as the reader does after showing it.
  void place(int32_t noteNo, int32_t resNo) {
    std::optional<int32_t> p = store_->messagePosition(noteNo, resNo);
    ASSERT_TRUE(p) << noteNo << "/" << resNo;
    ReadingPosition& at = session_->pos;
    at.msgPos = *p;
    at.basePos = *store_->firstHeaderPosition(noteNo);
    ASSERT_EQ(showAgain(*store_, at, view_), 1);
  }

  std::pair<int32_t, int32_t> where() const { return {session_->pos.message.noteNo, session_->pos.message.resNo}; }
  std::string viewText() const { return readAll(dir_ / "tmp" / view_.name); }
  // The view file's lines without their CR LF.
  std::vector<std::string> viewLines() const {
    std::vector<std::string> out;
    const std::string text = viewText();
    size_t at = 0, end;
    while ((end = text.find("\r\n", at)) != std::string::npos) {
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }

  fs::path dir_;
  Settings saved_;
  ViewState view_;
  UserFile users_;
  std::unique_ptr<NoteStore> store_;
  std::unique_ptr<SeqFile> seq_;
  std::unique_ptr<ReadingSession> session_;
};

}  // namespace kels::testboard
