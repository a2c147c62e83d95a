// The log read in parts side by side hands over the very tasks a reading
// of the whole log does, numbered alike: parts that begin inside bodies,
// mails, mail lists and office items, parts shorter than a screen, and a
// body far longer than a part.
#include "import/parted_reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "base/settings.h"
#include "import/import_shared.h"
#include "import/import_test_support.h"
#include "import/task_queue.h"
#include "platform/file.h"
#include "tools/capture_gen.h"
#include "users/user_file.h"

namespace kels::importtest {
namespace {

class PartedReadingTest : public ImportTest {
 protected:
  // The tasks handed over, one line each, a body gone on in further tasks
  // taken whole into the task it belongs to.
  template <typename Read>
  std::vector<std::string> tasks(const std::string& capture, Read read) {
    writeFile("cap.log", capture);
    File log;
    EXPECT_TRUE(log.open(path("cap.log"), OpenMode::Read));
    UserFile users;
    users.open();
    ImportShared shared(users);
    TaskQueue queue;
    std::thread reader([&] {
      read(log, shared, queue);
      queue.finish();
    });
    std::vector<std::string> out, bodies;
    TaskStream stream(queue);
    while (const ImportTask* t = stream.next()) {
      const TaskBatch& b = stream.batch();
      if (t->kind != TaskKind::BodyPart || out.empty()) {
        std::ostringstream line;
        line << static_cast<int>(t->kind) << " " << static_cast<int>(t->check) << t->assumed << t->awaited
             << t->lineEndsAsOne << t->news << t->checked << t->flag << " " << t->noteNo << "/" << t->resNo << " "
             << t->size << " " << t->extra << " @" << t->barOffset << " #" << t->seq;
        for (const TextSpan& s : t->text) line << "|" << b.text(s);
        for (size_t r = 0; r < t->recipients; ++r) line << "|to " << b.text(b.recipients[t->firstRecipient + r]);
        out.push_back(line.str());
        bodies.emplace_back();
      }
      for (size_t r = 0; r < t->runs; ++r) bodies.back() += b.runs[t->firstRun + r];
    }
    for (size_t k = 0; k < out.size(); ++k) out[k] += "|" + bodies[k];
    reader.join();
    users.close();
    return out;
  }
  std::vector<std::string> whole(const std::string& capture) {
    return tasks(capture, [](const File& log, ImportShared& shared, TaskQueue& queue) {
      LogParser parser(log, shared, queue, false);
      parser.run();
    });
  }
  std::vector<std::string> inParts(const std::string& capture, size_t threads, int64_t partBytes) {
    return tasks(capture, [&](const File& log, ImportShared& shared, TaskQueue& queue) {
      PartedReading reading(log, shared, queue, threads, partBytes);
      reading.run();
    });
  }
  void expectSame(const std::string& capture) {
    const std::vector<std::string> wanted = whole(capture);
    ASSERT_GT(wanted.size(), 10u);
    const std::pair<size_t, int64_t> ways[] = {{3, 4096}, {2, 1000}, {4, 300}, {3, 65536}, {2, int64_t{1} << 20}};
    for (auto [threads, bytes] : ways) {
      SCOPED_TRACE(testing::Message() << threads << " threads, parts of " << bytes);
      const std::vector<std::string> got = inParts(capture, threads, bytes);
      ASSERT_EQ(got.size(), wanted.size());
      for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], wanted[k]) << "task " << k;
    }
  }
};

TEST_F(PartedReadingTest, HandsOverWhatTheWholeReadingDoes) {
  // Without the #ann lines nothing tells a part the last office item taken
  // in: it reads on past each item it meets.
  for (int way = 0; way < 4; ++way) {
    const bool fromMail = way % 2 == 1, named = way < 2;
    SCOPED_TRACE(testing::Message() << fromMail << named);
    CaptureOptions o;
    o.seed = fromMail ? 21 : 22;
    o.messages = 700;
    o.boards = 5;
    o.perVisit = 3;
    o.fromLineMail = fromMail;
    o.mailPercent = 15;
    o.officePercent = 10;
    o.repeatPercent = 20;
    o.japanesePercent = 30;
    readSettingsText(settings(), captureConfig(o));
    if (!named) settings().announceLines.clear();
    registerUsers({o.mailUser});
    expectSame(generateCaptureText(o));
  }
}

TEST_F(PartedReadingTest, ABodyLongerThanAPartIsReadThrough) {
  // A body of 1.5 MB: the part it begins in goes on past its end for
  // longer than a part may, the parts inside it take its lines for
  // screens of their own.
  std::string body;
  while (body.size() < 1'500'000) body += "Note 12 inside the body (board.in.body)\r\n";
  std::string capture;
  for (int k = 1; k <= 30; ++k) {
    const std::string text = "line " + std::to_string(k) + "\r\n";
    std::string head = noteHead(false, k, "title (sig.test)", "[ BASENOTE ]", "Title: one",
                                sizeLine(static_cast<int>(text.size()) - 2, "10:05am 03/04/91", "pcs00001", "Taro"));
    capture += head + text;
    if (k == 10) {
      capture += noteHead(false, 99, "title (sig.test)", "[ BASENOTE ]", "Title: long",
                          sizeLine(static_cast<int>(body.size()) - 2, "10:05am 03/04/91", "pcs00001", "Taro")) +
                 body;
    }
  }
  expectSame(capture);
}

TEST_F(PartedReadingTest, AnOfficeItemAfterAPartBeginsWaitsForTheItemBeforeIt) {
  // A falling item number closes the board: a part that begins after the
  // item before it cannot know whether the next one falls.
  settings().announceLines = {"Announcements (sig.info)"};
  auto note = [](int noteNo) {
    return noteHead(false, noteNo, "title (sig.test)", "[ BASENOTE ]", "Title: one",
                    sizeLine(4, "10:05am 03/04/91", "pcs00001", "Taro")) +
           "line\r\n";
  };
  auto item = [](int number) {
    char head[32];
    std::snprintf(head, sizeof head, "[ ANNOUNCE %3d ]", number);
    return crlf({head, "Title: item " + std::to_string(number), "Bytes: 6  Date: 1991/03/04 10:05", "hello"});
  };
  std::string capture;
  for (int round = 0; round < 12; ++round) {
    capture += crlf({"== Announcements (sig.info)"}) + item(5) + item(6);
    capture += std::string(static_cast<size_t>(round) * 37, '-') + "\r\n";
    for (int k = 1; k <= 4; ++k) capture += note(k + round);
    capture += item(round % 2 == 0 ? 4 : 9) + note(50);
  }
  expectSame(capture);
}

}  // namespace
}  // namespace kels::importtest
