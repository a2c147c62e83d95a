// For the import tests: a scratch installation (log, user and scratch
// directories) with settings() pointed at it, capture fixtures built from
// screen lines, and the store's files read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "import/import.h"
#include "store/note_store.h"
#include "store/records.h"
#include "users/user_file.h"

namespace kels::importtest {

// Lines joined with CR LF, each line ended.
inline std::string crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// A note screen's four header lines.
inline std::string noteHead(bool leadingBlank, int noteNo, const std::string& board, const std::string& status,
                            const std::string& title, const std::string& sizeAndDate) {
  return crlf({std::string(leadingBlank ? " " : "") + "Note " + std::to_string(noteNo) + " " + board, status,
               "Title:" + title, sizeAndDate});
}

inline std::string sizeLine(int bytes, const std::string& when, const std::string& author,
                            const std::string& handle) {
  return "Bytes: " + std::to_string(bytes) + " Date : " + when + "  Author: " + author + " (" + handle + ")";
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: users' file stems (directory + ID) must fit their 33 bytes.
    std::string tmpl = "/tmp/kiXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* d : {"log", "usr", "tmp"}) std::filesystem::create_directory(dir_ / d);
    settings() = Settings{};
    settings().logDir = dir_.string() + "/log/";
    settings().userDir = dir_.string() + "/usr/";
    settings().tempDir = dir_.string() + "/tmp/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    settings() = Settings{};
  }

  void writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Registers users (blank passwords) with their personal files in usr/.
  void registerUsers(std::initializer_list<std::string> ids) {
    std::string file;
    for (const std::string& id : ids) {
      UserRecord r;
      r.id = id;
      r.handle = "h" + id;
      r.fileStem = settings().userDir + id;
      file += formatUserRecord(r);
    }
    writeFile("usr/userfile.kel", file);
  }

  // Imports the capture text through a fresh store, as one run of "l".
  void importText(const std::string& capture, const std::string& name = "cap.log") {
    writeFile(name, capture);
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    importLog(store, users, path(name));
  }

  // Every file of the log directory, name and bytes.
  std::vector<std::pair<std::string, std::string>> storeFiles() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "log")) {
      out.emplace_back(e.path().filename().string(), readFile("log/" + e.path().filename().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<BoardRecord> catalogue() const {
    std::string bytes = readFile("log/notefile.kel");
    std::vector<BoardRecord> out;
    for (size_t at = 0; at + kBoardRecordLength <= bytes.size(); at += kBoardRecordLength) {
      out.push_back(parseBoardRecord(std::string_view(bytes).substr(at, kBoardRecordLength)));
    }
    return out;
  }
  std::vector<IndexRecord> index(const std::string& stem, bool wide = false) const {
    std::string bytes = readFile("log/" + stem + "i.kel");
    std::vector<IndexRecord> out;
    size_t len = static_cast<size_t>(indexRecordLength(wide));
    for (size_t at = 0; at + len <= bytes.size(); at += len) out.push_back(parseIndexRecord(bytes.substr(at, len), wide));
    return out;
  }
  std::vector<HeaderRecord> headers(const std::string& stem, bool wide = false) const {
    std::string bytes = readFile("log/" + stem + "n.kel");
    std::vector<HeaderRecord> out;
    size_t len = static_cast<size_t>(headerRecordLength(wide));
    for (size_t at = 0; at + len <= bytes.size(); at += len) out.push_back(parseHeaderRecord(bytes.substr(at, len), wide));
    return out;
  }
  std::string text(const std::string& stem) const { return readFile("log/" + stem + "r.kel"); }
  // The stored text of one message.
  std::string body(const std::string& stem, const HeaderRecord& h) const {
    return text(stem).substr(static_cast<size_t>(h.textOffset), static_cast<size_t>(h.textSize));
  }

  std::filesystem::path dir_;
};

}  // namespace kels::importtest
