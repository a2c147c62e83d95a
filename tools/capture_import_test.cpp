// Generated captures through build/kels: the summary line the generator
// expects, a sound store, and a second import that changes no byte.
#include <gtest/gtest.h>

#include "store/records.h"
#include "tests/e2e_support.h"
#include "tools/capture_gen.h"
#include "tools/store_check.h"
#include "users/user_file.h"

namespace kels {
namespace {

// The parameter chooses the mail form: true for "From " mail, false for mail lists. The
// configuration and the capture must be made from the same options, or the import would be set up
// for another mail form or user.
class CaptureImport : public ::testing::TestWithParam<bool> {
 protected:
  CaptureOptions options() const {
    CaptureOptions o;
    o.messages = 400;
    o.mailPercent = 15;
    o.officePercent = 8;
    o.repeatPercent = 20;
    o.longLinePercent = 10;
    o.pagingPercent = 20;
    o.fromLineMail = GetParam();
    return o;
  }

  // Has to run before the first import: it writes the configuration and registers the user the
  // generated mail is addressed to, without whom the expected mail count would not hold.
  void install(e2e::Installation& inst, const CaptureOptions& o) {
    inst.writeFile("kels.cfg", captureConfig(o));
    UserRecord user;
    user.id = o.mailUser;
    user.handle = "Demo";
    user.fileStem = "usr\\" + o.mailUser;
    inst.writeFile("usr/userfile.kel", formatUserRecord(user));
  }

  std::string logDir(const e2e::Installation& inst) const { return inst.path("log").string() + "/"; }
};

TEST_P(CaptureImport, StoresWhatTheCaptureHoldsAndNothingTwice) {
  CaptureOptions o = options();
  e2e::Installation inst;
  install(inst, o);
  CaptureCounts counts;
  inst.writeFile("capture.log", generateCaptureText(o, &counts));
  // Makes sure mail and office items really take part, so that a matching summary says something
  // about them too.
  ASSERT_GT(counts.mails, 0);
  ASSERT_GT(counts.announces + counts.news, 0);

  e2e::RunResult first = inst.run({"l", "capture.log"});
  EXPECT_NE(first.out.find(expectedSummary(counts)), std::string::npos) << first.out;
  EXPECT_EQ(checkStore(logDir(inst)), std::vector<std::string>{});

  // Taken between the two imports of the same log, and used again at the end as the state that the
  // later capture must preserve.
  StoreSnapshot before = takeStoreSnapshot(logDir(inst));
  e2e::RunResult again = inst.run({"l", "capture.log"});
  EXPECT_NE(again.out.find("No message include.\n"), std::string::npos) << again.out;
  StoreSnapshot after = takeStoreSnapshot(logDir(inst));
  // Stops on a mismatch, because the loop uses one index for both snapshots. Catalogue records,
  // indexes and headers are compared in full, texts by size alone.
  ASSERT_EQ(after.boards.size(), before.boards.size());
  for (size_t i = 0; i < before.boards.size(); ++i) {
    SCOPED_TRACE(parseBoardRecord(before.boards[i].catalogueRecord).name);
    EXPECT_EQ(after.boards[i].catalogueRecord, before.boards[i].catalogueRecord);
    EXPECT_EQ(after.boards[i].index, before.boards[i].index);
    EXPECT_EQ(after.boards[i].headers, before.boards[i].headers);
    EXPECT_EQ(after.boards[i].text.size(), before.boards[i].text.size());
  }

  // A later capture, in which most stored numbers belong to other notes:
  // the store keeps everything it held, archived where it had to be.
  o.seed = 2;
  // Only the seed and the first day change, so the mail form and the registered user still match
  // the installation.
  o.startDay = 400;
  inst.writeFile("later.log", generateCaptureText(o));
  inst.run({"l", "later.log"});
  EXPECT_EQ(checkStore(logDir(inst), &before), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(MailForms, CaptureImport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromLines" : "MailLists"; });

}  // namespace
}  // namespace kels
