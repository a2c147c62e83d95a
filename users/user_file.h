// The registered users of the installation: the fixed-record user file
// "userfile.kel" in the user directory, kept in ID order, its UserRecord,
// password hashing, the mail-recipient check and the upload-list append.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/file.h"

namespace kels {

// The Internet mail domain of the network, with its "@": a captured mail
// address at this domain names a local user by the part before the "@".
inline constexpr std::string_view networkMailDomain = "@ascii.co.jp";

// The 80 characters of the password field: 0 to 78 are base-79 digits, the
// last is the marker that opens a hashed field.
inline constexpr std::string_view passwordAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-./:;<=>|";

inline constexpr int userRecordLength = 82;
inline constexpr size_t userIdWidth = 8;
inline constexpr size_t userHandleWidth = 18;
inline constexpr size_t userPasswordWidth = 18;
inline constexpr size_t userFileStemWidth = 33;

// The user record's fields, (offset, width); a blank between the handle, the
// password field and the stem, CR LF at the end.
struct UserLayout {
  RecordField id, mark, handle, scrambledPassword, fileStem;
  int length;
};
inline constexpr UserLayout kUserLayout{
    {0, userIdWidth}, {8, 1}, {9, userHandleWidth}, {28, userPasswordWidth}, {47, userFileStemWidth}, userRecordLength};
static_assert(kUserLayout.id.offset == 0 && fieldFollows(kUserLayout.id, kUserLayout.mark, 0) &&
              fieldFollows(kUserLayout.mark, kUserLayout.handle, 0) &&
              fieldFollows(kUserLayout.handle, kUserLayout.scrambledPassword, 1) &&
              fieldFollows(kUserLayout.scrambledPassword, kUserLayout.fileStem, 1) &&
              static_cast<size_t>(kUserLayout.length) == kUserLayout.fileStem.end() + 2);

// One user.  In the file: "%-8s%c%-18s %-18s %-33s\r\n".  The clear password
// lives only in memory (passwordIsNew tells that setPassword gave it in this
// run); scrambledPassword is the stored field: empty for an empty password,
// else the marker, six salt digits and eleven hash digits.
struct UserRecord {
  std::string id;                 // at most 8 bytes
  std::string handle;             // at most 18 bytes
  std::string password;           // clear text, in memory only
  std::string scrambledPassword;  // the field as stored, at most 18 bytes
  std::string fileStem;           // at most 33 bytes in the file
  char mark = ' ';
  bool passwordIsNew = false;

  UserRecord() = default;
  UserRecord(const UserRecord&) = default;
  UserRecord& operator=(const UserRecord&) = default;
  ~UserRecord();
  // Overwrites and empties the clear password.
  void clearPassword();
};

// The 82 record bytes of r (each field cut to its width, never longer).
std::string formatUserRecord(const UserRecord& r);
// The fields of a record (fewer than 82 bytes read as blanks), each trimmed;
// the clear password stays empty.
UserRecord parseUserRecord(std::string_view bytes);

// The stored field for a clear password: empty for an empty one, else the
// marker, a fresh salt and its Argon2id hash.  Nothing when hashing fails.
std::optional<std::string> hashPassword(std::string_view clear);
// True when clear is the password of the stored field (constant time in the
// hash comparison).  An empty field matches only an empty text; a field that
// is not one this system writes matches nothing.
bool storedPasswordMatches(std::string_view field, std::string_view clear);

// The user file.  Its bytes are mirrored in memory while it is open, so that
// lookups need no reads; every write goes to the file at once.
class UserFile {
 public:
  UserFile();
  ~UserFile();
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  // Opens (creating it empty) userDir + "userfile.kel"; prints
  // "Can't open '%s' file.\n" on failure.  Returns isOpen.
  bool open();
  void close();

  void setId(std::string_view text);  // also sets the mark to a blank
  void setHandle(std::string_view text);
  void setPassword(std::string_view text);
  void setFileStem(std::string_view text);
  // After setPassword in this run: the two clear texts; otherwise the typed
  // text against the stored hash.  True when equal.
  bool passwordMatches(std::string_view text) const;

  void readRecord(int32_t p);   // record p into current
  // current to record p; a new last record is sorted in.  False when it was
  // not written.
  bool writeRecord(int32_t p);
  // Writes user over the record with its ID, or adds it.  False when not
  // done (file not open, or the write failed).
  bool saveUser();
  // Finds the ID (case counts), makes it user and applies the user's
  // personal settings.  False when there is no such user.
  bool loadUser(std::string_view id);
  // For captured mail: an address at networkMailDomain is cut at its "@" and
  // lower-cased in place; true when the (8-byte) address is a user's ID.
  bool isRegisteredAddress(std::string& address);
  // The walk over every user: user is record 0, then the one after
  // position; false past the last.
  bool firstUser();
  bool nextUser();

  File fd;
  bool isOpen = false;
  int32_t recordCount = 0;
  UserRecord user;
  int32_t position = 0;
  UserRecord current;

 private:
  std::string_view recordBytes(int32_t p) const;
  bool idIs(int32_t p, std::string_view id) const;  // record p's trimmed ID is id
  bool storeCurrent(int32_t p);  // writeRecord; false when nothing was written
  std::string image_;  // the file's bytes while open
};

}  // namespace kels
