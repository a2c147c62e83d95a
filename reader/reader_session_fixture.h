// A scratch installation for the reader's in-process sessions: its working
// directories under /tmp, the settings pointed at them, and the user
// pcs12345 ("Taro", no password) registered.  A test writes its store into
// dir_/log in its own SetUp after this one's, and runs the reader with run().
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/settings.h"
#include "reader/reader.h"
#include "screen/console.h"
#include "screen/memory_console.h"
#include "store/note_store.h"
#include "users/user_file.h"

namespace kels {

class ReaderInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the user's file stem (user directory and ID) has 33 bytes.
    std::string tmpl = "/tmp/kr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* d : {"log", "usr", "tmp"}) std::filesystem::create_directories(dir_ / d);
    saved_ = settings();
    settings().logDir = (dir_ / "log" / "").string();
    settings().userDir = (dir_ / "usr" / "").string();
    settings().tempDir = (dir_ / "tmp" / "").string();
    settings().askPassword = 0;
    settings().terminalDosV = 1;
    UserFile users;
    users.open();
    users.setId("pcs12345");
    users.setHandle("Taro");
    users.setPassword("");
    users.setFileStem(settings().userDir + "pcs12345");
    ASSERT_EQ(users.saveUser(), 1);
  }
  void TearDown() override {
    settings() = saved_;
    std::filesystem::remove_all(dir_);
  }
  // The reader for pcs12345 over the store as it is, on con.
  void run(MemoryConsole& con) {
    ConsoleScope scope(con);
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    users.open();
    runReader(store, users, "pcs12345");
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  std::filesystem::path dir_;
  Settings saved_;
};

}  // namespace kels
