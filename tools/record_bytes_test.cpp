// One table of record bytes through every decoder of them: the parse of
// each record kind, the store's reads by position and its key reads for
// bisection, the import's memo, the read-mark file and the user file.  The
// decoders must read every record alike, whatever its bytes: plain, with
// digits running on into the next field, cut short, or with a number too
// wide for its field or for 32 bits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/settings.h"
#include "import/memo.h"
#include "platform/file.h"
#include "store/note_store.h"
#include "store/records.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

// The bytes of a record, with some bytes put in at an offset.
std::string changed(std::string bytes, size_t at, std::string_view with) {
  // Overwrites as many bytes as it puts in, so the record keeps its length as long as the new
  // bytes end inside it; a table row must keep to that, or its length check fails.
  bytes.replace(at, with.size(), with);
  return bytes;
}

class RecordBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not share files.
    dir_ = fs::temp_directory_path() /
           ("kels_record_bytes_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was broken off may have left its files here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // settings() is shared by the whole process, so the old value is kept before the directories
    // are changed, and TearDown puts it back for the tests that follow.
    saved_ = settings();
    // Appending an empty path component gives the directory its trailing separator.
    settings().logDir = (dir_ / "").string();
    settings().userDir = (dir_ / "").string();
  }
  void TearDown() override {
    settings() = saved_;
    fs::remove_all(dir_);
  }
  // ASSERT macros need a function returning void, and they leave only that function: a failure
  // here is recorded but does not by itself end the calling test.
  void writeFile(const std::string& name, const std::string& bytes) {
    File f;
    ASSERT_TRUE(f.open((dir_ / name).string(), OpenMode::WriteTruncate));
    ASSERT_EQ(f.write(bytes), static_cast<int64_t>(bytes.size()));
  }
  // A board whose index (header) file holds exactly the given record.
  void openBoard(NoteStore& store, bool wide, const std::string& index, const std::string& headers) {
    // Wide records belong to the mailbox board, so stem, name and mark are all chosen by the same
    // flag. The board is described directly in wanted, which selectBoard() then opens; the files
    // have to be written before that. An empty string for either file makes a board without
    // records of that kind.
    const std::string stem = wide ? "001mbx" : "001abc";
    writeFile(stem + "i.kel", index);
    writeFile(stem + "n.kel", headers);
    store.openCatalogue();
    store.wanted = BoardRecord{stem, wide ? "mailbox.pcs00001" : "a.b", "T", wide ? '*' : ' '};
    ASSERT_TRUE(store.selectBoard());
  }

  fs::path dir_;
  Settings saved_;
};

// Lets the memo be built from the bytes the store itself reads, so both work on the same open
// files. It keeps a reference only: the store has to outlive it.
class StoreRecords : public RecordReader {
 public:
  explicit StoreRecords(const NoteStore& store) : store_(store) {}
  int64_t readRecords(bool header, int64_t offset, char* out, int64_t count) const override {
    return header ? store_.readHeaderBytesAt(offset, out, count) : store_.readIndexBytesAt(offset, out, count);
  }

 private:
  const NoteStore& store_;
};

// Each table row is one record with the values expected of it. The bytes go first through the
// parse function and then through a file, where the other decoders have to find the same values. A
// change to how one decoder reads numbers must be made in all of them, or a search would miss a
// record that a plain read shows.
TEST_F(RecordBytesTest, EveryDecoderReadsEveryRecordAlike) {
  // --- index records ---
  const IndexRecord note{12, "93/01/02", "abc12345", 3, "12 days", ' '};
  const std::string plain = formatIndexRecord(note, false);
  const IndexLayout& n = kIndexLayout;
  struct IndexCase {
    const char* what;
    bool wide;
    std::string bytes;
    IndexRecord want;
  };
  // A number is read on past the end of its field until a byte that is no digit. With the flag set
  // to 5, the note number 12 goes on through it into the date: 12, 5, 93 gives 12593, and the
  // slash ends it. The count 3, a 7 in the gap and the title's 12 give 3712. The neighbouring
  // fields are still read from their own places, so the date and title keep their values. The
  // sixteen nines fill the number, the flag, the date and the blank after it; the number then
  // stops at INT32_MAX.
  const IndexCase indexCases[] = {
      {"plain", false, plain, note},
      {"wide", true, formatIndexRecord(IndexRecord{7, "93/01/02", "someone@example.ac.jp", 2, "Handle", '@'}, true),
       IndexRecord{7, "93/01/02", "someone@example.ac.jp", 2, "Handle", '@'}},
      // The flag a digit: the note number runs on into it and the date.
      {"noteNo runs on", false, changed(plain, n.flag.offset, "5"), {12593, "93/01/02", "abc12345", 3, "12 days", '5'}},
      // The blank after the count a digit: the count runs on into the title.
      {"resCount runs on", false, changed(plain, n.resCount.end(), "7"),
       {12, "93/01/02", "abc12345", 3712, "12 days", ' '}},
      {"noteNo too wide for 32 bits", false, changed(plain, 0, "9999999999999999"),
       {INT32_MAX, "99999999", "abc12345", 3, "12 days", '9'}},
      {"leading blanks", false, changed(plain, 0, "    12"), note},
  };
  for (const IndexCase& c : indexCases) {
    SCOPED_TRACE(c.what);
    // Guards the table itself: a row whose change made the record longer or shorter would test
    // something else.
    ASSERT_EQ(c.bytes.size(), static_cast<size_t>(indexRecordLength(c.wide)));
    IndexRecord parsed = parseIndexRecord(c.bytes, c.wide);
    EXPECT_EQ(parsed.noteNo, c.want.noteNo);
    EXPECT_EQ(parsed.flag, c.want.flag);
    EXPECT_EQ(parsed.date, c.want.date);
    EXPECT_EQ(parsed.author, c.want.author);
    EXPECT_EQ(parsed.resCount, c.want.resCount);
    EXPECT_EQ(parsed.title, c.want.title);

    NoteStore store;
    openBoard(store, c.wide, c.bytes, "");
    ASSERT_TRUE(store.indexAt(0));
    EXPECT_EQ(formatIndexRecord(*store.indexAt(0), c.wide), formatIndexRecord(parsed, c.wide));
    // The search key is the number as decoded, so the altered record must be found under 12593 and
    // not under 12.
    EXPECT_EQ(store.notePosition(c.want.noteNo), 0);  // the key as bisection reads it

    MemoShare share(1 << 16);
    BoardMemo memo(store.openStem, c.wide, share);
    StoreRecords records(store);
    // The counts come from the store. Here the header file is empty, so the memo holds one note
    // and no messages.
    ASSERT_TRUE(memo.build(records, store.indexRecordCount(), store.headerRecordCount()));
    IndexEntry e = memo.indexAt(0);
    EXPECT_EQ(e.noteNo, c.want.noteNo);
    EXPECT_EQ(e.resCount, c.want.resCount);
    EXPECT_EQ(e.flag, c.want.flag);
    // The memo keeps hashes in place of the texts, so the expected texts are hashed in the same
    // way: author and title with textHash, the date with fieldHash.
    EXPECT_EQ(e.author, textHash(c.want.author));
    EXPECT_EQ(e.date, fieldHash(c.want.date));
    EXPECT_EQ(e.title, textHash(c.want.title));
    EXPECT_EQ(memo.findNote(c.want.noteNo), 0);
  }

  // --- header records ---
  const HeaderRecord message{12, 5, "93/01/02", "12:00", "abc12345", "Handle", 10, 20};
  const std::string plainHeader = formatHeaderRecord(message, false);
  const HeaderLayout& h = kHeaderLayout;
  struct HeaderCase {
    const char* what;
    bool wide;
    std::string bytes;
    HeaderRecord want;
  };
  // Header numbers are filled with zeros on the left, and the zeros count when a number runs on.
  // Note 12, a 1 in the gap and response 000005 give 121000005; response 5, a 4 and the year 93
  // give 5493. The size 10, a 1 and the twelve digits 000000000020 give 101000000000020, which
  // needs 64 bits. The second number of each pair still reads as its own value.
  const HeaderCase headerCases[] = {
      {"plain", false, plainHeader, message},
      {"wide", true, formatHeaderRecord(HeaderRecord{1, 2, "93/01/02", " 9:05", "a@b.c", "H", 0, 7}, true),
       HeaderRecord{1, 2, "93/01/02", " 9:05", "a@b.c", "H", 0, 7}},  // right-justified: the blank stays
      {"noteNo runs on into resNo", false, changed(plainHeader, h.noteNo.end(), "1"),
       {121000005, 5, "93/01/02", "12:00", "abc12345", "Handle", 10, 20}},
      {"resNo runs on into the date", false, changed(plainHeader, h.resNo.end(), "4"),
       {12, 5493, "93/01/02", "12:00", "abc12345", "Handle", 10, 20}},
      {"textSize runs on into textOffset", false, changed(plainHeader, h.textSize.end(), "1"),
       {12, 5, "93/01/02", "12:00", "abc12345", "Handle", 101000000000020, 20}},
  };
  for (const HeaderCase& c : headerCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.bytes.size(), static_cast<size_t>(headerRecordLength(c.wide)));
    HeaderRecord parsed = parseHeaderRecord(c.bytes, c.wide);
    EXPECT_EQ(parsed.noteNo, c.want.noteNo);
    EXPECT_EQ(parsed.resNo, c.want.resNo);
    EXPECT_EQ(parsed.date, c.want.date);
    EXPECT_EQ(parsed.time, c.want.time);
    EXPECT_EQ(parsed.author, c.want.author);
    EXPECT_EQ(parsed.handle, c.want.handle);
    EXPECT_EQ(parsed.textSize, c.want.textSize);
    EXPECT_EQ(parsed.textOffset, c.want.textOffset);

    NoteStore store;
    // This time the index file is the empty one, so the store has a message but no note for it;
    // the reads by position and the searches must work all the same.
    openBoard(store, c.wide, "", c.bytes);
    ASSERT_TRUE(store.headerAt(0));
    EXPECT_EQ(store.headerAt(0)->textSize, c.want.textSize);
    EXPECT_EQ(store.headerAt(0)->handle, c.want.handle);
    // Messages are looked up by note and response number together, both as decoded: the third row
    // is found under 121000005 and 5.
    EXPECT_EQ(store.messagePosition(c.want.noteNo, c.want.resNo), 0);

    MemoShare share(1 << 16);
    BoardMemo memo(store.openStem, c.wide, share);
    StoreRecords records(store);
    ASSERT_TRUE(memo.build(records, store.indexRecordCount(), store.headerRecordCount()));
    EXPECT_EQ(memo.findMessage(c.want.noteNo, c.want.resNo), 0);
    // One hash covers author, date and time, so a difference in how any of the three is cut out
    // shows up here.
    EXPECT_EQ(memo.messageAt(0), messageHash(c.want.author, c.want.date, c.want.time));
  }

  // --- read-mark records ---
  const std::string plainSeq = *formatSeqRecord(SeqRecord{"a.b", 12, 3});
  const SeqLayout& q = kSeqLayout;
  struct SeqCase {
    const char* what;
    std::string bytes;
    SeqRecord want;
  };
  // Note 12, a 7 in the gap and the mark 000003 give 127000003. Thirteen nines cover the six
  // digits of the note number, the gap and the six digits of the mark: the number is too wide for
  // 32 bits and reads as 0, not as INT32_MAX as in an index record, while the mark alone reads as
  // 999999.
  const SeqCase seqCases[] = {
      {"plain", plainSeq, {"a.b", 12, 3}},
      {"noteNo runs on into the mark", changed(plainSeq, q.noteNo.end(), "7"), {"a.b", 127000003, 3}},
      {"noteNo too wide for 32 bits", changed(plainSeq, q.noteNo.offset, "9999999999999"), {"a.b", 0, 999999}},
      {"set aside", *formatSeqRecord(SeqRecord{"a.b", 12, setAsideMark}), {"a.b", 12, 10000}},
  };
  for (const SeqCase& c : seqCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.bytes.size(), static_cast<size_t>(seqRecordLength));
    SeqRecord parsed = parseSeqRecord(c.bytes);
    EXPECT_EQ(parsed.boardName, c.want.boardName);
    EXPECT_EQ(parsed.noteNo, c.want.noteNo);
    EXPECT_EQ(parsed.readMark, c.want.readMark);

    writeFile("u.seq", c.bytes);
    SeqFile seq;
    seq.path = (dir_ / "u.seq").string();
    ASSERT_EQ(seq.open(), 1);
    seq.useBoard(c.want.boardName);
    EXPECT_EQ(seq.recordCount, 1);  // the board's record was found: no placeholder added
    // -1 is expected by no row, so a call that leaves its outputs untouched cannot pass.
    int32_t noteNo = -1, mark = -1;
    ASSERT_EQ(seq.firstMark(noteNo, mark), 1);
    EXPECT_EQ(noteNo, c.want.noteNo);
    EXPECT_EQ(mark, c.want.readMark);
    // Asks for the mark by note number, so the number has to be decoded here just as in
    // firstMark().
    EXPECT_EQ(seq.getMark(c.want.noteNo), c.want.readMark);
  }

  // --- user records ---
  UserRecord user;
  user.id = "pcs00001";
  user.handle = "Handle";
  user.fileStem = "usr\\pcs00001";
  const std::string plainUser = formatUserRecord(user);
  ASSERT_EQ(plainUser.size(), static_cast<size_t>(userRecordLength));
  writeFile("userfile.kel", plainUser);
  UserFile users;
  ASSERT_EQ(users.open(), 1);
  users.readRecord(0);
  UserRecord parsed = parseUserRecord(plainUser);
  // The record parsed from memory and the one read from the file pass through the same checks. The
  // mark and the password were not set above: they must come back as a blank and as an empty text.
  for (const UserRecord* r : {&parsed, &users.current}) {
    EXPECT_EQ(r->id, "pcs00001");
    EXPECT_EQ(r->mark, ' ');
    EXPECT_EQ(r->handle, "Handle");
    EXPECT_EQ(r->scrambledPassword, "");
    EXPECT_EQ(r->fileStem, "usr\\pcs00001");
  }
}

// Records cut short (the partial record at a file's end) read as if padded
// with blanks; fields past the cut are empty, numbers 0.
TEST(RecordBytesShort, CutRecordsReadAsBlankPadded) {
  const std::string index = formatIndexRecord(IndexRecord{12, "93/01/02", "abc12345", 3, "Title", '%'}, false);
  // Twenty bytes hold the number (6), the flag (1), the date (8), a blank and the first four bytes
  // of the author, hence "abc1".
  IndexRecord i = parseIndexRecord(std::string_view(index).substr(0, 20), false);
  EXPECT_EQ(i.noteNo, 12);
  EXPECT_EQ(i.flag, '%');
  EXPECT_EQ(i.author, "abc1");
  EXPECT_EQ(i.resCount, 0);
  EXPECT_EQ(i.title, "");
  // With no bytes at all the flag is a zero byte, not the blank that padding would give, so code
  // testing for a blank flag does not match an empty record.
  EXPECT_EQ(parseIndexRecord("", false).flag, '\0');

  const std::string header = formatHeaderRecord(HeaderRecord{12, 5, "93/01/02", "12:00", "abc12345", "H", 10, 20}, false);
  // The cut comes one byte after the response number, so both numbers are whole and everything
  // from the date on is missing.
  HeaderRecord m = parseHeaderRecord(std::string_view(header).substr(0, kHeaderLayout.resNo.end() + 1), false);
  EXPECT_EQ(m.noteNo, 12);
  EXPECT_EQ(m.resNo, 5);
  EXPECT_EQ(m.date, "");
  EXPECT_EQ(m.textSize, 0);

  // The name and the note number lie within the first 43 bytes; the digit 3 of the mark does not,
  // so the mark reads as 0. The temporary string lives until the end of this statement, long
  // enough for the view passed to the parser.
  SeqRecord s = parseSeqRecord(std::string_view(*formatSeqRecord(SeqRecord{"a.b", 12, 3})).substr(0, 43));
  EXPECT_EQ(s.boardName, "a.b");
  EXPECT_EQ(s.noteNo, 12);
  EXPECT_EQ(s.readMark, 0);

  // Eight bytes of ID, a blank as the mark, then the handle, which ends with the bytes given.
  UserRecord u = parseUserRecord("pcs00001 Handle");
  EXPECT_EQ(u.id, "pcs00001");
  EXPECT_EQ(u.handle, "Handle");
  EXPECT_EQ(u.fileStem, "");
}

// Numbers too wide for their fields are never written: a longer record
// would shift every record after it.
TEST(RecordBytesTooWide, NumbersWiderThanTheirFieldsAreRefused) {
  // Seven digits for a field of six. An empty string is the refusal, so a caller has to check for
  // it before writing.
  EXPECT_EQ(formatIndexRecord(IndexRecord{1000000, "", "", 0, "", ' '}, false), "");
  // The sign takes up room as well: -100000 is seven characters.
  EXPECT_EQ(formatIndexRecord(IndexRecord{1, "", "", -100000, "", ' '}, false), "");
  // 1 followed by twelve zeros has thirteen digits, one more than the text offset can hold; the
  // size in the next check has eleven.
  EXPECT_EQ(formatHeaderRecord(HeaderRecord{1, 0, "", "", "", "", 0, int64_t{1000000000000}}, true), "");
  EXPECT_EQ(formatHeaderRecord(HeaderRecord{1, 0, "", "", "", "", int64_t{10000000000}, 0}, false), "");
  EXPECT_FALSE(formatSeqRecord(SeqRecord{"a.b", 1000000, 0}));
  // A negative mark is refused although its two characters would fit. Read-mark records report a
  // refusal by an empty optional, not by an empty string.
  EXPECT_FALSE(formatSeqRecord(SeqRecord{"a.b", 1, -1}));
  // Text fields are cut to their widths instead.
  EXPECT_EQ(formatIndexRecord(IndexRecord{1, "", std::string(50, 'a'), 0, std::string(80, 't'), ' '}, false).size(),
            107u);
  // The ID of twelve characters is cut to its first eight, so it comes back as pcs00001, and the
  // record keeps its 82 bytes. Cutting can therefore make two long IDs equal.
  UserRecord u;
  u.id = "pcs000012345";
  u.handle = std::string(30, 'h');
  EXPECT_EQ(formatUserRecord(u).size(), 82u);
  EXPECT_EQ(parseUserRecord(formatUserRecord(u)).id, "pcs00001");
}

}  // namespace
}  // namespace kels
