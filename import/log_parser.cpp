#include "import/log_parser.h"

#include <algorithm>

#include "base/settings.h"
#include "base/texts.h"
#include "import/import_shared.h"
#include "import/memo.h"
#include "import/task_queue.h"
#include "store/records.h"
#include "platform/console_io.h"
#include "platform/resources.h"
#include "users/user_file.h"

namespace kels {

namespace {

// Mail lists are numbered in 16 bits; a list longer than this only repeats
// numbers, and the table stays bounded whatever the capture holds.
constexpr size_t kMailListLimit = size_t{1} << 18;

// A batch is handed over once it holds this many bytes or tasks, or keeps
// this many chunks of the log alive; a body over more chunks goes on in the
// next batch.
constexpr size_t kBatchBytes = size_t{128} << 10;
constexpr size_t kBatchTasks = 1024;
constexpr size_t kBatchChunks = 2;

// Whether a line read from the log can match any marker once trimmed: every
// marker begins with one of a few bytes, and a note screen's first line and
// an announcement board's header line end with ")" (trimming masks control
// bytes as "_" and drops bytes at the end: it never makes a ")").  Most
// body and chatter lines, the menu prompts among them, need no trimming.
bool mayHoldMarker(std::string_view raw) {
  if (raw.empty()) return false;
  switch (static_cast<unsigned char>(raw[0])) {
    case ' ':     // " Note ", the mail list heads
    case 'F':     // "From "
    case '[':     // "[ ANNOUNCE", "[ NEWS"
    case 0x83:    // the numbered-mail marker
      return true;
    default:
      return raw.find(')') != std::string_view::npos;
  }
}

}  // namespace

bool ScratchProbe::usable(std::string_view name) {
  // The scratch texts are held in memory; the scratch directory must still
  // take the file, as a capture imported where it cannot is not filed.
  MutexLock lock(mutex_);
  int& state = state_[name == texts::mailScratch.sjis ? 0 : 1];
  if (state == 0) {
    std::string path = settings().tempDir + std::string(name);
    File probe;
    state = probe.open(path, OpenMode::WriteTruncate) ? 1 : -1;
    probe.close();
    if (state == 1) removeFile(path);
  }
  return state == 1;
}

ReaderState ReaderState::unknown() {
  ReaderState s;
  s.noteBoardKnown = s.boardSelectedKnown = s.lastOfficeKnown = s.mailListKnown = false;
  return s;
}

bool ReaderState::agreesWith(const ReaderState& whole) const {
  if (noteBoardKnown && (onNoteBoard != whole.onNoteBoard ||
                         (onNoteBoard && (noteBoardName != whole.noteBoardName || noteBoardTitle != whole.noteBoardTitle)))) {
    return false;
  }
  if (boardSelectedKnown && boardSelected != whole.boardSelected) return false;
  if (lastOfficeKnown && lastOfficeItem != whole.lastOfficeItem) return false;
  if (!mailListKnown) return true;
  return std::equal(mailList.begin(), mailList.end(), whole.mailList.begin(), whole.mailList.end(),
                    [](const MailListEntry& a, const MailListEntry& b) {
                      return a.number == b.number && a.sender == b.sender && a.size == b.size && a.notFiled == b.notFiled;
                    });
}

ReaderState ReaderState::over(const ReaderState& whole) const {
  ReaderState s = whole;
  if (noteBoardKnown) {
    s.onNoteBoard = onNoteBoard;
    s.noteBoardName = noteBoardName;
    s.noteBoardTitle = noteBoardTitle;
  }
  if (boardSelectedKnown) s.boardSelected = boardSelected;
  if (lastOfficeKnown) s.lastOfficeItem = lastOfficeItem;
  if (mailListKnown) s.mailList = mailList;
  return s;
}

LogParser::LogParser(const File& log, ImportShared& shared, TaskQueue& queue, bool awaitAll,
                     std::optional<std::pair<uint64_t, bool>> replay)
    : source_(log, shared.chunks), shared_(shared), queue_(queue), awaitAll_(awaitAll || replay), replay_(replay) {
  batch_ = queue_.spare();
}

LogParser::LogParser(const File& log, ImportShared& shared, TaskQueue& queue, ReadingPart part)
    // Parts are read side by side: each cuts only the next chunk ahead.
    : source_(log, shared.chunks, part.start, part.limit, part.kept != nullptr ? 1 : 4),
      shared_(shared),
      queue_(queue),
      awaitAll_(false),
      part_(std::move(part)) {
  seq_ = part_.seq;
  bar_ = part_.start;
  state_ = part_.state;
  batch_ = queue_.spare();
}

// ---- handing over -------------------------------------------------------------

ImportTask* LogParser::start(TaskKind kind) {
  uint64_t seq = seq_++;
  if (replay_ && seq < replay_->first) return nullptr;
  shipIfFull();
  ImportTask& t = batch_->tasks.emplace_back();
  t.kind = kind;
  t.seq = seq;
  t.barOffset = bar_;
  return &t;
}

bool LogParser::outcome(CheckKind kind, bool expected, const OfficeItem* item) {
  if (replay_ && seq_ == replay_->first) {
    ++seq_;
    return replay_->second;  // the store's answer where the first reading went wrong
  }
  const uint64_t seq = seq_;
  ImportTask* t = start(TaskKind::Check);
  if (t == nullptr) return expected;  // the first reading went on from this answer, and it held
  t->check = kind;
  t->assumed = expected;
  t->awaited = awaitAll_;
  if (item != nullptr) {
    t->text[0] = batch_->add(item->title);
    t->text[2] = batch_->add(item->date);
    t->text[3] = batch_->add(item->time);
  }
  if (!awaitAll_) return expected;
  ship();
  return queue_.awaitAnswer(seq);
}

void LogParser::ship() {
  if (batch_->tasks.empty()) return;
  if (part_.kept != nullptr) {
    part_.kept->push_back(std::move(batch_));
  } else {
    checkMemory(FaultPoint::ReadingMemory);
    queue_.push(std::move(batch_));
  }
  batch_ = queue_.spare();
}

void LogParser::shipIfFull() {
  if (batch_->bytes.size() >= kBatchBytes || batch_->tasks.size() >= kBatchTasks ||
      batch_->chunks.size() >= kBatchChunks) {
    ship();
  }
}

// ---- the log ------------------------------------------------------------------

bool LogParser::atNoteScreen() {
  if (part_.checkpoints != nullptr && state_.noteBoardKnown && part_.checkpoints->size() < part_.checkpointLimit) {
    shipIfFull();  // the next task goes into this batch
    part_.checkpoints->push_back(Checkpoint{bar_, seq_, part_.kept->size(), batch_->tasks.size(), state_});
  }
  return part_.stopAt && bar_ != part_.start && part_.stopAt(bar_, state_);
}

bool LogParser::cannotJudgeOffice(int32_t number) const {
  if (part_.stretches == nullptr) return false;
  return !state_.lastOfficeKnown || (state_.lastOfficeItem < number && !state_.boardSelectedKnown);
}

bool LogParser::cannotJudgeMail() const { return part_.stretches != nullptr && !state_.mailListKnown; }

void LogParser::endStretch(bool atLogEnd) {
  ship();
  if (part_.stretches == nullptr) return;
  Stretch& done = part_.stretches->back();
  done.atLogEnd = atLogEnd;
  done.endOffset = bar_;
  done.endSeq = seq_;
  done.endState = state_;
}

void LogParser::beginStretch() {
  Stretch& next = part_.stretches->emplace_back();
  part_.kept = &next.batches;
  part_.checkpoints = &next.checkpoints;
  seq_ = 0;
  state_ = ReaderState::unknown();
}

bool LogParser::run() {
  const Settings& s = settings();
  std::string line, spare;
  std::string_view raw;
  if (part_.skipToLine) {
    // The first whole line begins after the first LF.
    while (source_.next(raw) && raw.back() != '\n') {
    }
    bar_ = source_.offset();
  }
  while (!interrupted()) {
    if (bar_ >= part_.end) {
      endStretch(false);
      return false;
    }
    if (!source_.next(raw)) break;
    if (!mayHoldMarker(raw)) {
      bar_ = source_.offset();
      continue;
    }
    const std::string_view view = captureLineView(raw, spare);
    if (view.starts_with(texts::noteMarkerBlank.sjis) || view.starts_with(texts::noteMarker.sjis)) {
      // No other marker begins so; only an announcement entry may end the
      // line.  The screen takes the line apart before it reads on.
      const std::string* entry = nullptr;
      if (view.back() == ')') {
        for (const std::string& e : s.announceLines) {
          if (e.size() <= view.size() && view.ends_with(e)) {
            entry = &e;
            break;
          }
        }
      }
      if (atNoteScreen()) {
        endStretch(false);
        return false;
      }
      readNoteScreen(view);
      if (entry != nullptr) selectAnnounceBoard(*entry);
      bar_ = source_.offset();
      continue;
    }
    line.assign(view);
    // A stretch ends before a line it cannot judge: no test has handed over
    // anything for it yet (a line that selects an announcement board makes
    // the office items known), unless a mail in the "From " form ended on it.
    const int64_t lineStart = bar_;
    auto cannotJudge = [&] {
      if (bar_ != lineStart) throw StateUnknown{};
      endStretch(false);
      beginStretch();
      bar_ = source_.offset();
    };
    if (s.fromLineMail) {
      while (line.starts_with(texts::fromLineMarker.sjis) && !source_.ended() && !interrupted()) {
        if (!readFromStyleMail(line)) break;  // nothing consumed: never again for this line
        bar_ = source_.offset();
      }
    } else if (line.starts_with(texts::mailListHead.sjis) || line.starts_with(texts::mailListHeadWide.sjis)) {
      readMailList();
    } else if (line.starts_with(texts::numberedMailMarker.sjis)) {
      if (cannotJudgeMail()) {
        cannotJudge();
        continue;
      }
      readNumberedMail(line);
    }
    if (!line.empty() && line.back() == ')') {
      for (const std::string& entry : s.announceLines) {
        if (entry.size() <= line.size() && line.ends_with(entry)) {
          selectAnnounceBoard(entry);
          break;
        }
      }
    }
    if (line.starts_with(texts::announceMarker.sjis)) {
      const int32_t number = officeItemNumber(line, texts::announceMarker.sjis.size());
      if (cannotJudgeOffice(number)) {
        cannotJudge();
        continue;
      }
      readOfficeItem(number, false);
    }
    if (line.starts_with(texts::newsMarker.sjis)) {
      const int32_t number = officeItemNumber(line, texts::newsMarker.sjis.size());
      if (cannotJudgeOffice(number)) {
        cannotJudge();
        continue;
      }
      readOfficeItem(number, true);
    }
    bar_ = source_.offset();
  }
  // The end is no task of the sequence: a replay stopped early still ends.
  ImportTask& end = batch_->tasks.emplace_back();
  end.kind = TaskKind::End;
  end.seq = seq_;
  end.barOffset = bar_;
  endStretch(true);
  return true;
}

bool LogParser::nextLogLine(std::string& line) {
  std::string_view trimmed;
  if (!nextTrimmed(trimmed)) {
    line.clear();
    return false;
  }
  line.assign(trimmed);
  return true;
}

bool LogParser::nextTrimmed(std::string_view& line) {
  std::string_view raw;
  if (!source_.next(raw)) {
    line = {};
    return false;
  }
  line = captureLineView(raw, spareLine_);
  return true;
}

void LogParser::readBody(bool lineEndsAsOne, int64_t size) {
  BodyCut cut(lineEndsAsOne, size, settings().bodyLimit);
  const bool keep = bodyTask_ != SIZE_MAX;
  size_t part = bodyTask_;
  bodyTask_ = SIZE_MAX;
  if (keep) batch_->tasks[part].firstRun = batch_->runs.size();
  // Lines that follow one another in a chunk are kept as one run.
  const char* runStart = nullptr;
  size_t runSize = 0;
  ChunkRef runChunk;
  auto closeRun = [&] {
    if (runSize == 0) return;
    if (batch_->chunks.empty() || batch_->chunks.back() != runChunk) batch_->chunks.push_back(runChunk);
    batch_->runs.emplace_back(runStart, runSize);
    ++batch_->tasks[part].runs;
    runSize = 0;
  };
  std::string_view line;
  while (source_.next(line)) {
    if (isPagingPrompt(line)) {
      if (keep) closeRun();
      continue;
    }
    if (keep) {
      if (runSize > 0 && line.data() == runStart + runSize && source_.chunk() == runChunk) {
        runSize += line.size();
      } else {
        closeRun();
        if (source_.chunk() != runChunk && batch_->chunks.size() >= kBatchChunks && batch_->tasks[part].runs > 0) {
          // The body goes on in the next batch.
          batch_->tasks[part].continued = true;
          ship();
          ImportTask& more = batch_->tasks.emplace_back();
          more.kind = TaskKind::BodyPart;
          more.seq = seq_;
          more.barOffset = bar_;
          more.firstRun = batch_->runs.size();
          part = batch_->tasks.size() - 1;
        }
        runStart = line.data();
        runSize = line.size();
        runChunk = source_.chunk();
      }
    }
    if (cut.endsWith(line)) break;
    if (interrupted()) break;  // an interrupted import stops at the next line
  }
  if (keep) closeRun();
}

// ---- note screens and boards --------------------------------------------------

void LogParser::readNoteScreen(std::string_view line) {
  // The screen's parts are taken into members whose strings are reused
  // from screen to screen.
  NoteMarker& marker = marker_;
  if (!parseNoteMarker(line, marker)) return;
  ReaderState& st = state_;
  // Where the board before is not known, the note screen selects its own.
  if (!st.noteBoardKnown || !st.onNoteBoard || marker.name != st.noteBoardName || marker.title != st.noteBoardTitle) {
    if (ImportTask* t = start(TaskKind::SelectNote)) {
      t->text[0] = batch_->add(marker.name);
      t->text[1] = batch_->add(marker.title);
    }
    st.noteBoardKnown = true;
    st.onNoteBoard = false;
    st.noteBoardName.assign(marker.name);
    st.noteBoardTitle.assign(marker.title);
  }
  st.boardSelectedKnown = true;
  st.boardSelected = true;

  // Lines 2 to 4 are read as views into the log's buffer and taken apart
  // before the next one is read.
  std::string_view l;
  if (!nextTrimmed(l)) return;
  auto status = parseNoteStatus(l);
  if (!status) return;
  if (!nextTrimmed(l)) return;
  parseNoteTitle(l, title_);
  if (!nextTrimmed(l)) return;
  NoteSizeLine& sizeLine = sizeLine_;
  // A board that could not be opened takes nothing: its body is read as lines.
  if (!parseNoteSizeLine(l, sizeLine)) return;
  if (awaitAll_ || (replay_ && seq_ == replay_->first)) {
    st.onNoteBoard = outcome(CheckKind::NoteReady, true);
    if (!st.onNoteBoard) return;
  } else {
    // Read ahead, the check is the note screen's task's: the storing side
    // answers it before storing, under the number it would have had.
    ++seq_;
    checkWithNote_ = true;
    st.onNoteBoard = true;
  }

  const int64_t size = sizeLine.textSize + (marker.leadingBlank ? 0 : 2);
  const bool checked = std::exchange(checkWithNote_, false);
  if (ImportTask* t = start(TaskKind::StoreNote)) {
    t->checked = checked;
    t->noteNo = marker.noteNo;
    t->resNo = status->resNo;
    t->flag = status->flag;
    t->lineEndsAsOne = marker.leadingBlank;
    t->size = size;
    t->text[0] = batch_->add(title_);
    t->text[1] = batch_->add(sizeLine.date);
    t->text[2] = batch_->add(sizeLine.time);
    t->text[3] = batch_->add(sizeLine.author);
    t->text[4] = batch_->add(sizeLine.handle);
    bodyTask_ = batch_->tasks.size() - 1;
  }
  readBody(marker.leadingBlank, size);
}

void LogParser::selectAnnounceBoard(std::string_view entry) {
  auto board = parseAnnounceEntry(entry);
  if (!board) return;
  leaveNoteBoard();
  if (ImportTask* t = start(TaskKind::SelectAnnounce)) {
    t->text[0] = batch_->add(board->name);
    t->text[1] = batch_->add(board->title);
  }
  state_.boardSelectedKnown = true;
  state_.boardSelected = true;
  state_.lastOfficeKnown = true;
  state_.lastOfficeItem = 0;
}

void LogParser::leaveNoteBoard() {
  state_.noteBoardKnown = true;
  state_.onNoteBoard = false;
}

// ---- mail ---------------------------------------------------------------------

void LogParser::readMailList() {
  std::vector<MailListEntry>& list = state_.mailList;
  state_.mailListKnown = true;
  list.clear();
  std::string line;
  while (nextLogLine(line)) {
    if (line.empty()) break;
    auto entry = parseMailListLine(line);
    if (!entry || list.size() >= kMailListLimit) continue;
    list.push_back(MailListEntry{entry->number, entry->sender, entry->size, true});
  }
}

bool LogParser::isMailEnd(std::string_view line) const {
  const std::string& prompt = settings().menuPrompt;
  return line.starts_with(texts::fromLineMarker.sjis) || (!prompt.empty() && line.starts_with(prompt));
}

void LogParser::addRecipients(std::string_view line, size_t start, std::vector<std::string>& recipients) {
  // Readings of parts of the log share the user file.
  MutexLock lock(shared_.usersLock);
  for (std::string address : scanAddresses(line, start)) {
    if (shared_.users->isRegisteredAddress(address) &&
        std::find(recipients.begin(), recipients.end(), address) == recipients.end()) {
      recipients.push_back(address);
    }
  }
}

bool LogParser::handOverMail(const std::string& envelope, const std::string& fromLine, const std::string& text,
                             const std::vector<std::string>& recipients, int32_t size) {
  Envelope e = parseEnvelope(envelope, fromLine);
  if (!e.ok) return false;  // nothing to file
  leaveNoteBoard();  // mail is filed in mailboxes
  if (ImportTask* t = start(TaskKind::Mail)) {
    t->size = size;
    t->text[0] = batch_->add(e.author);
    t->text[1] = batch_->add(e.date);
    t->text[2] = batch_->add(e.time);
    t->text[3] = batch_->add(e.handle);
    t->text[4] = batch_->add(text);
    t->firstRecipient = batch_->recipients.size();
    t->recipients = recipients.size();
    for (const std::string& r : recipients) batch_->recipients.push_back(batch_->add(r));
  }
  // A mail with somewhere to go selects a mailbox and is filed there (or
  // found there already).
  bool goes = !recipients.empty() || settings().generalMailAdd;
  if (goes) {
    state_.boardSelectedKnown = true;
    state_.boardSelected = true;
  }
  return goes;
}

void LogParser::readNumberedMail(std::string_view line) {
  int16_t n = numberedMailNumber(line);
  if (!state_.mailListKnown) throw StateUnknown{};
  std::vector<MailListEntry>& list = state_.mailList;
  auto entry = std::find_if(list.begin(), list.end(),
                            [&](const MailListEntry& e) { return e.notFiled && e.number == n; });
  if (entry == list.end()) return;
  if (!shared_.scratch.usable(texts::mailScratch.sjis)) return;
  size_t which = static_cast<size_t>(entry - list.begin());

  MailHeader header;
  std::string text, taken;
  int64_t total = 0;
  auto take = [&] {
    while (nextLogLine(taken)) {
      if (isPagingPrompt(taken)) continue;
      text += taken;
      text += "\r\n";
      total += static_cast<int64_t>(taken.size()) + 1;
      return true;
    }
    return false;
  };
  while (total < list[which].size) {
    // The log ended inside the mail: nothing is filed.
    if (!take() || !examineHeaderLine(taken, header, take)) return;
  }
  bool goes = handOverMail(header.envelope, header.fromLine, text, header.recipients, list[which].size);
  if (goes && outcome(CheckKind::MailFiled, true)) list[which].notFiled = false;
}

template <typename Take>
bool LogParser::examineHeaderLine(std::string& taken, MailHeader& header, Take&& take) {
  while (header.open) {
    if (taken.starts_with(texts::fromLineMarker.sjis)) {
      header.envelope = taken;
    } else if (taken.starts_with(texts::fromHeader.sjis)) {
      header.fromLine = taken;
    } else if (taken.starts_with(texts::toHeader.sjis) || taken.starts_with(texts::ccHeader.sjis)) {
      addRecipients(taken, 3, header.recipients);
      // Continuation lines begin with a blank; the first other line is a
      // header line of its own.
      for (;;) {
        if (!take()) return false;
        if (taken.empty() || taken[0] != ' ') break;
        addRecipients(taken, 0, header.recipients);
      }
      continue;
    } else if (taken.empty()) {
      header.open = false;
    }
    break;
  }
  return true;
}

bool LogParser::readFromStyleMail(std::string& line) {
  if (!shared_.scratch.usable(texts::mailScratch.sjis)) return false;
  MailHeader header;
  header.envelope = line;
  std::string text, taken;
  int64_t total = 0;
  // Takes the next line of the mail; false at the end of the mail (the
  // line that ended it is left in line) or of the log (line emptied).
  auto take = [&]() {
    while (nextLogLine(taken)) {
      if (isPagingPrompt(taken)) continue;
      if (isMailEnd(taken)) {
        line = taken;
        return false;
      }
      text += taken;
      text += "\r\n";
      total += static_cast<int64_t>(taken.size()) + 1;
      return true;
    }
    line.clear();
    return false;
  };
  // (A "From " line ends the mail in this form: it is never a header line.)
  while (take() && examineHeaderLine(taken, header, take)) {
  }
  if (source_.ended() && line.empty()) return true;  // the log ended inside the mail
  int64_t size = std::min<int64_t>(total, INT32_MAX);
  handOverMail(header.envelope, header.fromLine, text, header.recipients, static_cast<int32_t>(size));
  return true;
}

// ---- office items -------------------------------------------------------------

void LogParser::readOfficeItem(int32_t number, bool news) {
  ReaderState& st = state_;
  if (!st.lastOfficeKnown) throw StateUnknown{};
  if (st.lastOfficeItem >= number) {
    start(TaskKind::CloseBoard);
    st.boardSelectedKnown = true;
    st.boardSelected = false;
    leaveNoteBoard();
    return;
  }
  if (!st.boardSelectedKnown) throw StateUnknown{};
  st.lastOfficeItem = number;
  if (!outcome(CheckKind::OfficeReady, st.boardSelected)) return;
  std::string titleLine, sizeLine;
  if (!nextLogLine(titleLine) || !nextLogLine(sizeLine)) return;
  OfficeItem item;
  if (parseOfficeItem(titleLine, sizeLine, item) != OfficeParse::Ok) return;
  if (!outcome(CheckKind::OfficeNumberFits, true)) return;
  if (!shared_.scratch.usable(texts::basenoteScratch.sjis)) {
    // Nothing can be filed; an item filed already still has its body read past.
    if (outcome(CheckKind::OfficeRepeat, false, &item)) readBody(true, item.bodySize);
    return;
  }
  if (ImportTask* t = start(TaskKind::Office)) {
    t->news = news;
    t->size = item.bodySize;
    t->extra = static_cast<int64_t>(titleLine.size());
    t->text[0] = batch_->add(item.title);
    t->text[1] = batch_->add(item.fullTitle);
    t->text[2] = batch_->add(item.date);
    t->text[3] = batch_->add(item.time);
    bodyTask_ = batch_->tasks.size() - 1;
  }
  readBody(true, item.bodySize);
}

}  // namespace kels
