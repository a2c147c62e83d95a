// Mail from the Internet on the plain terminal, end to end: a stored mail
// with an encoded subject, JIS text, control bytes, a tab, a long line and
// a last line without a line end, shown as a page and printed with "x".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels::e2e {
namespace {

using storefixture::StoredBoard;
using storefixture::StoredMessage;
using storefixture::StoredThread;

const std::string kUser = "pcs12345";
const std::string kNihon = "\x93\xfa\x96\x7b";  // the two kanji of "Japan" in Shift-JIS
const std::string kMailboxTitle = "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58";

TEST(RenderEndToEnd, InternetMailIsShownInShiftJisWithoutItsControls) {
  Installation inst("#cpw\r\nno\r\n");
  ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);

  const std::string mail =
      "From user@example.com Mon Jan  2 12:34:56 1995\r\n"
      "Subject: =?ISO-2022-JP?B?GyRARnxLXBsoSg==?= mail\r\n"
      "\r\n"
      "\x1b$@\x46\x7c\x4b\x5c\x1b(J text\r\n"
      "bell\x07 and \x1b[2J clear\r\n"
      "\tTabbed\r\n" +
      std::string(100, 'w') + "\r\n" + "no line end";
  StoredBoard box("mailbox." + kUser, kMailboxTitle, "m1");
  box.mark = '*';
  box.threads = {StoredThread{1, 1, "user", '@', "user@example.com", "95/01/02"}};
  box.messages = {StoredMessage{1, 0, "greeting\r\n", "user@example.com", "user", "95/01/02", "12:34"},
                  StoredMessage{1, 1, mail, "user@example.com", "user", "95/01/02", "12:34"}};
  storefixture::writeStore(inst.path("log"), {box});

  const RunResult r = inst.run({"v", kUser}, "\rnx z");
  const std::string out = dialogue(r.out);

  const std::string heading = " Note 1 " + kMailboxTitle + " (mailbox." + kUser +
                              ")\n[ MAILBOX:   1 of   1 ]\nSubject: " + kNihon +
                              " mail\nBytes: " + std::to_string(mail.size()) +
                              " Date : 95/01/02 12:34 Author user@example.com(user)\n";
  // The page: the envelope left out, the kanji converted, the controls
  // dropped, the tab expanded, the long line folded, the last line kept.
  const std::string page = heading + "Subject: " + kNihon + " mail\n\n" + kNihon + " text\nbell and [2J clear\n" +
                           "        Tabbed\n" + std::string(79, 'w') + "\n" + std::string(21, 'w') + "\nno line end\n";
  EXPECT_NE(out.find("\n" + page), std::string::npos) << out;

  // The print form: the text as stored, its control bytes shown as "_".
  const std::string printed = "Subject: =?ISO-2022-JP?B?GyRARnxLXBsoSg==?= mail\r\n\r\n_$@F|K\\_(J text\r\n"
                              "bell_ and _[2J clear\r\n\tTabbed\r\n";
  EXPECT_NE(out.find(printed), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kels::e2e
