#include "users/login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "users/test_scratch.h"

namespace kels {
namespace {

class LoginTest : public usertest::ScratchUserDir {};

// With the password question switched off no key is read, so the ID rules
// of the login can be driven directly.
TEST_F(LoginTest, TrailingQuestionMarkSwitchesUnreadMarksOffAndIsNotPartOfTheId) {
  struct Case {
    std::string id;
    int want;
    std::string idAfter;
    int markUnreadAfter;
  };
  const std::vector<Case> cases = {
      {"pcs12345", 1, "pcs12345", 1},
      {"pcs12345?", 1, "pcs12345", 0},
      {"PCS12345?", 0, "PCS12345", 0},  // switched off even when the ID is unknown
      {"pcs12345??", 0, "pcs12345?", 0},
      {"?", 0, "", 0},
  };
  for (const Case& c : cases) {
    UserFile users;
    ASSERT_EQ(users.open(), 1);
    users.setId("pcs12345");
    users.setFileStem(settings().userDir + "pcs12345");
    ASSERT_EQ(users.saveUser(), 1);
    settings().askPassword = 0;
    settings().markUnread = 1;
    std::string id = c.id;
    EXPECT_EQ(loginUser(users, id), c.want) << c.id;
    EXPECT_EQ(id, c.idAfter) << c.id;
    EXPECT_EQ(settings().markUnread, c.markUnreadAfter) << c.id;
    if (c.want) {
      EXPECT_EQ(users.user.id, "pcs12345");
    }
  }
}

}  // namespace
}  // namespace kels
