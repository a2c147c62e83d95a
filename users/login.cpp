#include "users/login.h"

#include <sodium.h>

#include "base/banners.h"
#include "base/settings.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "screen/console.h"
#include "screen/line_input.h"

namespace kels {

namespace {

// Keys that ran out (or a signal) end a line early (inputEnded, of the
// console): what was read is no answer, so nothing is registered, changed
// or let in on it.

// A typed password, overwritten when it goes out of scope.  A read cut
// short by the end of input still ends its line.
struct TypedPassword {
  std::string text;
  explicit TypedPassword(std::string_view prompt) : text(readPassword(prompt)) {
    if (inputEnded()) consoleWrite("\n");
  }
  ~TypedPassword() {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
  }
  TypedPassword(const TypedPassword&) = delete;
  TypedPassword& operator=(const TypedPassword&) = delete;
};

// Shows the ID, or asks for it (at most 10 bytes) when it is empty.  False
// when the input ended before the ID did.
bool askForId(std::string& id) {
  printBanner();
  if (!id.empty()) {
    consolePrintf(texts::loginIdEcho.c_str(), id.c_str());
    return true;
  }
  consoleWrite(texts::loginIdPrompt);
  id = editLine("", 10);
  consoleWrite("\n");
  return !inputEnded();
}

void refuse() {
  consoleWrite(texts::sorry);
  printUsage();
}

bool isIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The reason a new ID cannot be registered, or nullptr when it can: it must
// be safe as part of a file name, fit the record's 8 bytes, and with the
// user directory the 33-byte file stem.  The characters are judged first,
// so that a Japanese ID hears that IDs are ASCII rather than that it is
// long.  A leading "-" is refused: given on the command line, such an ID
// would be read as an option and could never log in.
const FixedText* idRefusal(std::string_view id) {
  if (id.empty()) return &texts::idEmpty;
  for (char c : id) {
    if (!isIdCharacter(c)) return &texts::idBadCharacters;
  }
  if (id.front() == '-') return &texts::idLeadingDash;
  if (id.size() > userIdWidth) return &texts::idTooLong;
  if (settings().userDir.size() + id.size() > userFileStemWidth) return &texts::idStemTooLong;
  return nullptr;
}

void changePassword(UserFile& users) {
  {
    TypedPassword current(texts::passwordPrompt);
    if (inputEnded() || !users.passwordMatches(current.text)) return refuse();
  }
  {
    TypedPassword fresh(texts::newPasswordPrompt);
    if (inputEnded()) return refuse();
    users.setPassword(fresh.text);
  }
  TypedPassword again(texts::typeAgainPrompt);
  if (inputEnded() || !users.passwordMatches(again.text)) {
    users.user.clearPassword();
    return refuse();
  }
  if (!users.saveUser()) return refuse();
  consoleWrite(texts::passwordChanged);
}

void registerUser(UserFile& users, const std::string& id) {
  if (const FixedText* why = idRefusal(id)) {
    consoleWrite(*why);
    return refuse();
  }
  users.setId(id);
  {
    TypedPassword first(texts::passwordPrompt);
    if (inputEnded()) return refuse();
    users.setPassword(first.text);
  }
  TypedPassword again(texts::typeAgainPrompt);
  if (inputEnded() || !users.passwordMatches(again.text)) {
    users.user.clearPassword();
    return refuse();
  }
  consoleWrite(texts::handlePrompt);
  users.setHandle(editLine("", static_cast<int>(userHandleWidth)));
  users.setFileStem(settings().userDir + id);
  consoleWrite("\n");
  if (inputEnded()) {
    users.user.clearPassword();
    return refuse();
  }
  // A record that could not be saved is no registration.
  if (!users.saveUser()) return refuse();
  consoleWrite(texts::joinThanks);
}

}  // namespace

void runAccountCommand(UserFile& users, const std::string& argument) {
  std::string id = argument;
  if (!askForId(id)) return refuse();
  if (users.loadUser(id)) {
    changePassword(users);
  } else {
    registerUser(users, id);
  }
}

int loginUser(UserFile& users, std::string& id) {
  if (!askForId(id)) {
    refuse();
    return 0;
  }
  if (!id.empty() && id.back() == '?') {
    id.pop_back();
    settings().markUnread = 0;
  }
  if (!users.loadUser(id)) {
    consoleWrite(texts::whoAreYou);
    exitCode = 1;  // a refused login is a command that did not do its job
    return 0;
  }
  if (!settings().askPassword) return 1;
  TypedPassword typed(texts::passwordPrompt);
  if (!inputEnded() && users.passwordMatches(typed.text)) return 1;
  refuse();
  return 0;
}

}  // namespace kels
