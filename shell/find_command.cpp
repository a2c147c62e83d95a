#include "shell/find_command.h"

#include <cstdio>

#include "base/settings.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "users/login.h"

namespace kels {

std::string foundMessageLine(const FoundMessage& m) {
  // A mail by its subject; one without, and every note, by the thread's
  // title.  The blank a capture leaves after "Subject:" or "Title:" is
  // dropped, so that the column starts on the title's first character.
  auto unblanked = [](std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    return t;
  };
  std::string_view title = unblanked(m.subject);
  if (!m.mailbox || title.empty()) title = unblanked(m.title);
  const std::string titleText(title);
  const char mark = !m.mailbox && isArchivedNoteNo(m.noteNo) ? '*' : ' ';
  const int length = std::snprintf(nullptr, 0, texts::foundLine.c_str(), m.boardName.c_str(), mark,
                                   static_cast<int>(shownNoteNo(m.noteNo)), static_cast<int>(m.resNo),
                                   m.header.date.c_str(), m.header.author.c_str(), titleText.c_str());
  std::string line(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  std::snprintf(line.data(), line.size(), texts::foundLine.c_str(), m.boardName.c_str(), mark,
                static_cast<int>(shownNoteNo(m.noteNo)), static_cast<int>(m.resNo), m.header.date.c_str(),
                m.header.author.c_str(), titleText.c_str());
  line.pop_back();
  return line;
}

void runFindCommand(NoteStore& store, UserFile& users, const std::vector<std::string>& words) {
  std::string id = settings().defaultId;
  if (!loginUser(users, id)) {
    exitCode = 1;
    return;
  }
  // The words arrive as the terminal sends them, and are looked for as
  // the same words typed at a prompt would be.
  std::vector<std::string> sjis;
  for (const std::string& w : words) sjis.push_back(consoleIsUtf8() ? utf8ToSjis(w) : w);
  const FindResult r = findInStore(
      store, users.user.id, sjis, [](const FoundMessage& m) { consoleWrite(foundMessageLine(m)); },
      [] { return interrupted(); });
  if (r.stopped) consoleWrite(texts::findStopped);
  if (r.boardsUnread) consolePrintf(texts::findBoardsUnread.c_str(), static_cast<int>(r.boardsUnread));
  if (r.textsUnread) consolePrintf(texts::findTextsUnread.c_str(), static_cast<long long>(r.textsUnread));
  consolePrintf(texts::foundCount.c_str(), static_cast<long long>(r.count));
  consoleFlush();
  if (r.count == 0 || r.stopped || r.boardsUnread || r.textsUnread) exitCode = 1;
}

}  // namespace kels
