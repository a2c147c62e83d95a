// Identifying the person at the keyboard: the reader's login and the
// command `a`, which registers a new user or changes a password.
#pragma once

#include <string>

#include "users/user_file.h"

namespace kels {

// The reader's login.  id may arrive empty (it is then asked for and filled
// in); a trailing "?" is removed and switches the board list's unread marks
// off.  1 accepted (the user stands in users.user), 0 refused.
int loginUser(UserFile& users, std::string& id);

// The command `a`: registration of a new ID, or a password change for a
// registered one.  Failures print "Sorry." and the usage text.
void runAccountCommand(UserFile& users, const std::string& id);

}  // namespace kels
