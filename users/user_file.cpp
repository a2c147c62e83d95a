#include "users/user_file.h"

#include <sodium.h>

#include <array>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "users/personal_settings.h"
#include "users/record_image.h"

namespace kels {

namespace {

constexpr char passwordMarker = passwordAlphabet[79];
constexpr size_t saltDigits = 6;
constexpr size_t hashDigits = 11;
// The hashed field fills its 18 bytes exactly, 1 + 6 + 11, so formatting neither cuts nor pads it.
static_assert(1 + saltDigits + hashDigits == userPasswordWidth);

bool sodiumReady() {
  // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
  // result is a failure. The outcome is kept for the rest of the run.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The password field's salt and hash digits for clear, given the salt
// digits: the salt is widened to libsodium's 16 bytes by a keyed hash, the
// Argon2id output is read as a 128-bit number whose 11 lowest base-79
// digits are kept.
bool hashDigitsFor(std::string_view salt, std::string_view clear, std::string& digits) {
  // Part of the stored format: another text here gives another wide salt, and existing hashes
  // would no longer match.
  static constexpr unsigned char context[] = "kels password salt";
  std::array<unsigned char, crypto_pwhash_SALTBYTES> wideSalt{};
  crypto_generichash(wideSalt.data(), wideSalt.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), context, sizeof context - 1);
  std::array<unsigned char, 16> out{};
  // The field does not record these limits or the algorithm, so changing one of them makes the
  // stored passwords unverifiable.
  if (crypto_pwhash(out.data(), out.size(), clear.data(), clear.size(), wideSalt.data(),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  digits.clear();
  for (size_t d = 0; d < hashDigits; ++d) {
    unsigned remainder = 0;  // out := out / 79, big-endian long division
    for (unsigned char& byte : out) {
      // The remainder is at most 78, so value is at most 78 * 256 + 255 = 20223 and the quotient
      // at most 255, which fits the byte. For the bytes 1, 0 (256) the quotient bytes are 0, 3 and
      // the remainder is 19, the digit J.
      unsigned value = remainder * 256 + byte;
      byte = static_cast<unsigned char>(value / 79);
      remainder = value % 79;
    }
    digits += passwordAlphabet[remainder];
  }
  sodium_memzero(out.data(), out.size());
  return true;
}

// Leaves out the marker at index 79, so a second marker inside a field makes it invalid.
bool isDigitChar(char c) { return passwordAlphabet.substr(0, 79).find(c) != std::string_view::npos; }

// ASCII capitals and the full-width Latin capitals (0x82 0x60-0x79) to small
// letters, walking the Shift-JIS pairs.
void lowerCaseInPlace(std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A pair is stepped over as a whole, since its second byte may have the value of an ASCII
    // capital: 0x83 0x41 is one katakana, not an A to be changed.
    if (isSjisLeadByte(c) && i + 1 < text.size()) {
      unsigned char t = static_cast<unsigned char>(text[i + 1]);
      if (c == 0x82 && t >= 0x60 && t <= 0x79) text[i + 1] = static_cast<char>(t + 0x21);
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      text[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
}

std::string fixedField(std::string_view text, size_t width) {
  std::string field = cutField(text, width);
  field.resize(width, ' ');
  return field;
}

}  // namespace

UserRecord::~UserRecord() { clearPassword(); }

void UserRecord::clearPassword() {
  // Overwritten before clear(), which only sets the length and would leave the text in memory.
  if (!password.empty()) sodium_memzero(password.data(), password.size());
  password.clear();
}

std::string formatUserRecord(const UserRecord& r) {
  const UserLayout& l = kUserLayout;
  std::string out(static_cast<size_t>(l.length), ' ');
  auto put = [&out](RecordField f, std::string_view text) { out.replace(f.offset, f.width, fixedField(text, f.width)); };
  put(l.id, r.id);
  out[l.mark.offset] = r.mark;
  put(l.handle, r.handle);
  put(l.scrambledPassword, r.scrambledPassword);
  put(l.fileStem, r.fileStem);
  out.replace(out.size() - 2, 2, "\r\n");
  return out;
}

UserRecord parseUserRecord(std::string_view bytes) {
  const UserLayout& l = kUserLayout;
  std::string record(bytes.substr(0, static_cast<size_t>(l.length)));
  record.resize(static_cast<size_t>(l.length), '\0');
  UserRecord r;
  r.id = readField(record, l.id);
  r.mark = record[l.mark.offset];
  r.handle = readField(record, l.handle);
  r.scrambledPassword = readField(record, l.scrambledPassword);
  r.fileStem = readField(record, l.fileStem);
  return r;
}

std::optional<std::string> hashPassword(std::string_view clear) {
  // An empty string is a valid result, stored as blanks; callers must keep it apart from nullopt,
  // which means failure.
  if (clear.empty()) return std::string();
  if (!sodiumReady()) return std::nullopt;
  std::string field(1, passwordMarker);
  // The salt digits stay readable in the field, as storedPasswordMatches needs them to repeat the
  // hash.
  for (size_t i = 0; i < saltDigits; ++i) field += passwordAlphabet[randombytes_uniform(79)];
  std::string digits;
  if (!hashDigitsFor(std::string_view(field).substr(1), clear, digits)) return std::nullopt;
  return field + digits;
}

bool storedPasswordMatches(std::string_view field, std::string_view clear) {
  if (field.empty()) return clear.empty();
  // The form is checked before the slow hash is computed, and a clear text left in the field is
  // refused here or by the digit test.
  if (field.size() != userPasswordWidth || field[0] != passwordMarker) return false;
  for (char c : field.substr(1)) {
    if (!isDigitChar(c)) return false;
  }
  if (!sodiumReady()) return false;
  std::string digits;
  if (!hashDigitsFor(field.substr(1, saltDigits), clear, digits)) return false;
  return sodium_memcmp(digits.data(), field.data() + 1 + saltDigits, hashDigits) == 0;
}

UserFile::UserFile() = default;

UserFile::~UserFile() { close(); }

bool UserFile::open() {
  std::string path = settings().userDir + "userfile.kel";
  isOpen = false;
  image_.clear();
  recordCount = 0;
  if (!fd.open(path, OpenMode::ReadWriteCreate, 0600)) {
    consolePrintf(texts::cantOpenFile.c_str(), path.c_str());
    exitCode = 1;
    return false;
  }
  // A registration elsewhere writes under its own lock: read between its writes.
  fd.lock(LockKind::Shared);
  image_ = readWholeImage(fd);
  fd.unlock();
  isOpen = true;
  recordCount = static_cast<int32_t>(image_.size() / userRecordLength);
  return true;
}

void UserFile::close() {
  if (!isOpen) return;
  fd.close();
  isOpen = false;
  // Nothing of the file stays behind, so a walk after closing finds no user.
  recordCount = 0;
  image_.clear();
}

void UserFile::setId(std::string_view text) {
  // The other fields of user stay as they were, so registering a new ID also needs the handle,
  // password and file stem set; otherwise those of the user loaded before are saved with it.
  user.id = text;
  user.mark = ' ';
}

void UserFile::setHandle(std::string_view text) { user.handle = text; }

void UserFile::setPassword(std::string_view text) {
  user.clearPassword();
  user.password = text;
  user.passwordIsNew = true;
}

void UserFile::setFileStem(std::string_view text) { user.fileStem = text; }

bool UserFile::passwordMatches(std::string_view text) const {
  if (user.passwordIsNew) {
    return user.password.size() == text.size() &&
           sodium_memcmp(user.password.data(), text.data(), text.size()) == 0;
  }
  return storedPasswordMatches(user.scrambledPassword, text);
}

bool UserFile::idIs(int32_t p, std::string_view id) const {
  std::string_view record = recordBytes(p);
  if (id.size() > userIdWidth || record.size() < id.size()) return false;
  // A cheap test first: the trimmed ID keeps every byte but controls, which
  // become "_".
  for (size_t i = 0; i < id.size(); ++i) {
    if (record[i] != id[i] && !(id[i] == '_' && static_cast<unsigned char>(record[i]) < 0x20)) return false;
  }
  return readField(record, kUserLayout.id) == id;
}

std::string_view UserFile::recordBytes(int32_t p) const {
  size_t at = static_cast<size_t>(p) * userRecordLength;
  // Past the end the view is empty, which parses to empty fields. The view points into image_ and
  // is valid only until that changes.
  if (p < 0 || at >= image_.size()) return {};
  return std::string_view(image_).substr(at, userRecordLength);
}

void UserFile::readRecord(int32_t p) {
  if (!isOpen) return;
  current = parseUserRecord(recordBytes(p));
}

bool UserFile::writeRecord(int32_t p) { return storeCurrent(p); }

bool UserFile::storeCurrent(int32_t p) {
  if (!isOpen || p < 0) return false;
  if (current.passwordIsNew) {
    std::optional<std::string> field = hashPassword(current.password);
    if (!field) return false;  // never store a password we could not hash
    current.scrambledPassword = *field;
    current.passwordIsNew = false;
  }
  current.clearPassword();
  std::string bytes = formatUserRecord(current);
  size_t at = static_cast<size_t>(p) * userRecordLength;
  // The file comes first: when the write fails, the image still shows the old record.
  if (fd.writeAt(static_cast<int64_t>(at), bytes.data(), userRecordLength) != userRecordLength) return false;
  if (image_.size() < at + userRecordLength) image_.resize(at + userRecordLength, '\0');
  image_.replace(at, userRecordLength, bytes);
  // Only a record added at the end is sorted in. Overwriting one with a different ID would leave
  // it out of order.
  if (p >= recordCount) {
    recordCount = p + 1;
    sortInLastRecord(image_, fd, recordCount, userRecordLength);
  }
  return true;
}

bool UserFile::saveUser() {
  if (!isOpen) return false;
  // Another kels may have registered a user since this one read the file:
  // the file is read again under the lock that every saver takes.
  fd.lock(LockKind::Exclusive);
  image_ = readWholeImage(fd);
  recordCount = static_cast<int32_t>(image_.size() / userRecordLength);
  for (position = 0; position < recordCount; ++position) {
    if (idIs(position, user.id)) break;
  }
  current = user;
  bool stored = storeCurrent(position);
  fd.unlock();
  if (!stored) return false;
  user.scrambledPassword = current.scrambledPassword;
  user.passwordIsNew = false;
  user.clearPassword();
  return true;
}

bool UserFile::loadUser(std::string_view id) {
  if (!isOpen) return false;
  for (position = 0; position < recordCount; ++position) {
    if (idIs(position, id)) break;
  }
  if (position >= recordCount) return false;
  readRecord(position);
  user = current;
  applyPersonalSettings(user.fileStem);
  return true;
}

bool UserFile::isRegisteredAddress(std::string& address) {
  if (!isOpen) return false;
  size_t at = address.find('@');
  if (at != std::string::npos) {
    if (std::string_view(address).substr(at) != networkMailDomain) return false;
    address.resize(at);
    lowerCaseInPlace(address);
  }
  if (address.size() != userIdWidth) return false;
  for (position = 0; position < recordCount; ++position) {
    if (idIs(position, address)) {
      readRecord(position);
      return true;
    }
  }
  return false;
}

bool UserFile::firstUser() {
  if (recordCount < 1) return false;
  position = 0;
  readRecord(0);
  user = current;
  return true;
}

bool UserFile::nextUser() {
  int32_t p = position + 1;
  if (p >= recordCount) return false;
  position = p;
  readRecord(p);
  user = current;
  return true;
}

}  // namespace kels
