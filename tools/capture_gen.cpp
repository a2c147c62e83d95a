/*
 * Produces a made-up terminal log of the network, repeatable from a seed, with the counts needed
 * to predict an import's summary. A Generator logs in, makes a few visits to boards, mail or
 * office items, logs out, and repeats until the requested number of new messages is written. The
 * visits share one random sequence and one rising clock. Output passes through put, which buffers
 * it for the sink and advances the offset that body traces are taken from. The configuration and
 * the summary match a capture only if they are built from its own options and counts.
 */
#include "tools/capture_gen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>

#include "base/text.h"
#include "users/user_file.h"

namespace kels {

// The network's paging prompt: 続きを表示しますか[y/n/c]? (trailing blank included)
const std::string_view kPagingPrompt = "\x91\xB1\x82\xAB\x82\xF0\x95\x5C\x8E\xA6\x82\xB5\x82\xDC\x82\xB7\x82\xA9[y/n/c]? ";

namespace {

// ---- the network's fixed screen texts (Shift-JIS) ---------------------------

//  番号 差出人   差出日時         行数/サイズ タイトル
constexpr std::string_view kListHead =
    " \x94\xD4\x8D\x86 \x8D\xB7\x8Fo\x90l   \x8D\xB7\x8Fo\x93\xFA\x8E\x9E         "
    "\x8Ds\x90\x94/\x83T\x83\x43\x83Y \x83^\x83\x43\x83g\x83\x8B";
//  番号 差出人               差出日時         行数/サイズ タイトル
constexpr std::string_view kWideListHead =
    " \x94\xD4\x8D\x86 \x8D\xB7\x8Fo\x90l               \x8D\xB7\x8Fo\x93\xFA\x8E\x9E         "
    "\x8Ds\x90\x94/\x83T\x83\x43\x83Y \x83^\x83\x43\x83g\x83\x8B";
constexpr std::string_view kMailNumber = "\x83\x81\x81[\x83\x8B\x94\xD4\x8D\x86";  // メール番号
// This text and the news entry below go both into the log and into captureConfig, so a reader set
// up with that configuration finds exactly these bytes.
constexpr std::string_view kAnnounceEntry = "\x82\xA8\x92m\x82\xE7\x82\xB9 (sig.info)";  // お知らせ (sig.info)
constexpr std::string_view kNewsEntry = "\x83j\x83\x85\x81[\x83X (sig.news)";            // ニュース (sig.news)
constexpr std::string_view kSubject = "\x8C\x8F\x96\xBC";                                 // 件名

// A hex escape in C++ takes in every hex digit that follows. A second byte that is such a digit,
// like 0x62 for "b", is therefore written as an escape too, while "k" or "o" can stand as a plain
// letter.
constexpr std::array<std::string_view, 10> kJapaneseBoardTitles = {
    "\x83v\x83\x8D\x83O\x83\x89\x83~\x83\x93\x83O\x92k\x98\x62\x8E\xBA",      // プログラミング談話室
    "Mac (Apple) \x92k\x98\x62\x8E\xBA",                                      // Mac (Apple) 談話室
    "\x8EG\x92k\x8DL\x8F\xEA",                                                // 雑談広場
    "\x83\x41\x83j\x83\x81\x93\xAF\x8D\x44\x89\xEF",                          // アニメ同好会
    "\x83p\x83\x5C\x83R\x83\x93\x92\xCA\x90M\x93\xFC\x96\xE5",                // パソコン通信入門
    "\x89\xB9\x8Ay\x82\xCC\x95\x94\x89\xAE",                                  // 音楽の部屋
    "\x93S\x93\xB9\x83t\x83@\x83\x93\x83N\x83\x89\x83u",                      // 鉄道ファンクラブ
    "\x97\xBF\x97\x9D\x82\xC6\x90H\x82\xD7\x95\xE0\x82\xAB",                  // 料理と食べ歩き
    "\x83Q\x81[\x83\x80\x82\xCC\x8A\xD9",                                    // ゲームの館
    "\x97\xB7\x8Ds\x8BL",                                                     // 旅行記
};
constexpr std::array<std::string_view, 10> kEnglishBoardTitles = {
    "Programming Talk", "Mac Users", "Free Talk", "Anime Circle", "Getting Online",
    "Music Room",       "Railway Fans", "Food and Cooking", "Game House", "Travel Notes",
};
// makeBoard uses one topic number for this table and both title tables, so the three must keep the
// same length and order.
constexpr std::array<std::string_view, 10> kBoardTopics = {
    "prog", "mac", "chat", "anime", "net", "music", "train", "cook", "game", "travel",
};
constexpr std::array<std::string_view, 4> kBoardPrefixes = {"sig.", "club.", "fj.", "local."};

constexpr std::array<std::string_view, 8> kJapaneseHandles = {
    "\x91\xBE\x98Y", "\x89\xD4\x8Eq", "\x8E\x9F\x98Y", "\x97R\x94\xFC",            // 太郎 花子 次郎 由美
    "\x82\xAF\x82\xF1\x82\xB6", "\x82\xB3\x82\xAD\x82\xE7", "\x8ER\x93\x63",       // けんじ さくら 山田
    "\x97\xE9\x96\xD8\x88\xEA\x98Y",                                                // 鈴木一郎
};
constexpr std::array<std::string_view, 8> kEnglishHandles = {
    "Taro", "Hanako", "Jiro", "Yumi", "Ken", "Sakura", "Yamada", "Ichiro Suzuki",
};

constexpr std::array<std::string_view, 15> kJapanesePhrases = {
    "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x42",  // こんにちは。
    "\x82\xE6\x82\xEB\x82\xB5\x82\xAD\x82\xA8\x8A\xE8\x82\xA2\x82\xB5\x82\xDC\x82\xB7\x81\x42",  // よろしくお願いします。
    "\x8D\xF0\x93\xFA\x82\xCC\x98\x62\x82\xCC\x91\xB1\x82\xAB\x82\xC5\x82\xB7\x81\x42",  // 昨日の話の続きです。
    "\x83v\x83\x8D\x83O\x83\x89\x83\x80\x82\xF0\x8F\x91\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81\x42",  // プログラムを書きました。
    "\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\x82\xB2\x82\xB4\x82\xA2\x82\xDC\x82\xB5\x82\xBD\x81\x42",  // ありがとうございました。
    "\x8E\xBF\x96\xE2\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\x81\x42",  // 質問があります。
    "\x90V\x82\xB5\x82\xA2\x83p\x83\x5C\x83R\x83\x93\x82\xF0\x94\x83\x82\xA2\x82\xDC\x82\xB5\x82\xBD\x81\x42",  // 新しいパソコンを買いました。
    "\x8A\xBF\x8E\x9A\x82\xCC\x95\x5C\x8E\xA6\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2\x82\xC5\x82\xB7\x81\x42",  // 漢字の表示がおかしいです。
    "\x8D\xA1\x93x\x82\xCC\x8FW\x82\xDC\x82\xE8\x82\xCD\x82\xA2\x82\xC2\x82\xC5\x82\xB7\x82\xA9\x81\x42",  // 今度の集まりはいつですか。
    "\x83\x5C\x81[\x83X\x82\xF0\x8D\xDA\x82\xB9\x82\xDC\x82\xB7\x81\x42",  // ソースを載せます。
    "\x8FT\x96\x96\x82\xCD\x89J\x82\xC5\x82\xB5\x82\xBD\x81\x42",  // 週末は雨でした。
    "\x93\x8C\x8B\x9E\x82\xA9\x82\xE7\x91\xE5\x8D\xE3\x82\xDC\x82\xC5\x90V\x8A\xB2\x90\xFC\x82\xC5\x8Ds\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81\x42",  // 東京から大阪まで新幹線で行きました。
    "\x83\x8D\x83O\x83\x43\x83\x93\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x8E\x9E\x82\xCD\x83V\x83X\x83\x65\x83\x80\x82\xC9\x98\x41\x97\x8D\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42",  // ログインできない時はシステムに連絡してください。
    "\x92\xCA\x90M\x97\xBF\x8B\xE0\x82\xAA\x8B\x43\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7\x81\x42",  // 通信料金が気になります。
    "\x82\xC5\x82\xCD\x82\xDC\x82\xBD\x81\x42",  // ではまた。
};
// englishLine makes a capital of the first letter by arithmetic, so each word must begin with a
// lower-case ASCII letter.
constexpr std::array<std::string_view, 32> kEnglishWords = {
    "the",     "network", "board",  "message", "reply",    "thanks",  "program", "compiler",
    "modem",   "speed",   "question", "answer", "today",   "weekend", "meeting", "source",
    "code",    "version", "install", "disk",   "memory",   "printer", "screen",  "font",
    "kanji",   "test",    "hello",  "everyone", "please",  "night",   "morning", "music",
};
constexpr std::array<std::string_view, 4> kOfficeTitles = {
    "\x83\x81\x83\x93\x83\x65\x83i\x83\x93\x83X\x82\xCC\x82\xA8\x92m\x82\xE7\x82\xB9",  // メンテナンスのお知らせ
    "\x97\xBF\x8B\xE0\x89\xFC\x92\xE8\x82\xC9\x82\xC2\x82\xA2\x82\xC4",                  // 料金改定について
    "\x90V\x82\xB5\x82\xA2\x83{\x81[\x83h\x82\xCC\x8AJ\x90\xDD",                          // 新しいボードの開設
    "\x83V\x83X\x83\x65\x83\x80\x8F\xE1\x8AQ\x82\xCC\x82\xA8\x98l\x82\xD1",              // システム障害のお詫び
};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The table starts at Thursday because momentAt takes the days since 1970 modulo 7. For 1992-01-01
// that is 8035 % 7 = 6, which gives "Wed".
constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

// ---- counting ----------------------------------------------------------------

// Calls f with each piece of text as a 256-byte line buffer reads it: up to
// and including the next LF, at most 255 bytes.
template <typename F>
void forEachPiece(std::string_view text, F f) {
  // A line of 600 bytes with its LF comes out as pieces of 255, 255 and 90 bytes. A last line
  // without LF is passed on too, and empty text gives no call. Each round takes at least one byte,
  // so the loop ends.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    end = std::min(end, pos + 255);
    f(text.substr(pos, end - pos));
    pos = end;
  }
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal and does not
// throw.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- randomness and time ---------------------------------------------------------

class Random {
 public:
  // The seed alone fixes the sequence, so the same options give the same capture. Adding, removing
  // or reordering a draw anywhere in the generator changes everything after it.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n of zero or less it returns 0 without using up a draw.
  int32_t below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  // A p of 0 never holds and a p of 100 always does, but a draw is used in either case, so
  // changing a percentage does not by itself shift the sequence.
  bool percent(int32_t p) { return below(100) < p; }
  template <typename T, size_t N>
  std::string_view pick(const std::array<T, N>& a) { return a[static_cast<size_t>(below(N))]; }

 private:
  uint64_t state_;
};

struct Moment {
  int year, month, day, hour, minute, second, weekday;  // weekday 0 = Thursday, 1 Jan 1970
};

// Days since 1970-01-01 to the civil date.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // The shift counts from 1 March of year 0, so a leap day falls at the end of its year. For day
  // 8035 this gives era 4, day 143115 of the era, year 391 of the era and day 306 of that year.
  // Month index 10 becomes January, which belongs to the next civil year: 391 + 1600 + 1 = 1992.
  z += 719468;
  // Division rounds towards zero, so negative days are moved down first to land in the right era
  // of 146097 days, or 400 years.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

Moment momentAt(int64_t seconds) {  // seconds since 1992-01-01 00:00:00
  constexpr int64_t kDays1992 = 8035;  // 1970-01-01 to 1992-01-01
  int64_t days = seconds / 86400 + kDays1992;
  int64_t rest = seconds % 86400;
  Moment t{};
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.weekday = static_cast<int>(days % 7);
  return t;
}

std::string printed(const char* fmt, auto... args) {
  char buf[512];
  // snprintf returns the length it wanted to write, which can exceed the buffer, or a negative
  // number on error. The clamp keeps the result between 0 and 511, so a longer text is cut and
  // nothing past the buffer is read.
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// ---- the capture's model ---------------------------------------------------------

struct Person {
  std::string id;      // network ID, or an Internet address for mail senders
  std::string handle;  // at most 18 bytes
};

struct Thread {
  int32_t noteNo = 0;
  int32_t responses = 0;
  std::string title;
  char flag = ' ';
};

struct Board {
  std::string name;
  std::string title;
  int32_t nextNote = 1;
  // Kept oldest first: newNote appends at the back and drops the front once there are more than
  // 12.
  std::vector<Thread> recent;  // threads that still get responses
};

// A full copy of what was shown, title and totals included, so repeating it later prints the same
// numbers even if its thread has grown since.
struct NoteMessage {
  size_t board = 0;
  int32_t noteNo = 0, resNo = 0, resTotal = 0;
  char flag = ' ';
  std::string title;
  Moment when{};
  Person author;
  std::string body;  // CR LF lines, paging prompts included
};

struct Mail {
  Person sender;
  Moment when{};
  std::vector<std::string> header;  // the header lines after the envelope
  std::string body;
  // Stays 0 when the header does not lead to the mail user; mailVisit adds this value, not 1, to
  // the mail count.
  int copies = 0;  // mailboxes of registered users it reaches
};

struct OfficeItem {
  int32_t number = 0;
  std::string title;
  Moment when{};
  std::string body;
};

struct OfficeBoard {
  bool news = false;
  int32_t nextNumber = 1;
  std::deque<OfficeItem> shown;  // the last items shown, for repeats
};

constexpr int64_t kNoteNumberLimit = 9999;  // captured numbers stay below the archive numbers

class Generator {
 public:
  Generator(const CaptureOptions& o, const std::function<void(std::string_view)>& sink,
            std::vector<BodyTrace>* trace)
      : o_(o), sink_(sink), trace_(trace), rng_(o.seed), clock_(int64_t{o.startDay} * 86400) {
    // Without a given number there is one board for each 10000 messages, between 1 and 900: 50000
    // messages give 5 boards, 5000 give 1.
    int64_t boards = o.boards > 0 ? o.boards : std::clamp<int64_t>(o.messages / 10000, 1, 900);
    for (int64_t i = 0; i < boards; ++i) boards_.push_back(makeBoard(static_cast<size_t>(i)));
    // Making a person takes two random draws, making a board none. The number of people therefore
    // shifts the sequence for the whole capture, while the number of boards does not shift it
    // here.
    for (int i = 0; i < 300; ++i) people_.push_back(makePerson(i));
    office_[0].news = false;
    office_[1].news = true;
  }

  CaptureCounts run() {
    int64_t remaining = o_.messages;
    while (remaining > 0) {
      login();
      int acts = 2 + rng_.below(5);
      for (int a = 0; a < acts && remaining > 0; ++a) {
        int32_t roll = rng_.below(100);
        // At least one message and at most what remains, so the new messages add up exactly to the
        // number asked for and the loop must end. Repeats come on top and do not use up the
        // allowance.
        int64_t group = std::min<int64_t>(remaining, 1 + rng_.below(std::max(1, o_.perVisit)));
        // One roll is split into bands: with 20 percent mail and 10 percent office items, 0 to 19
        // is mail, 20 to 29 office and the rest a board.
        if (roll < o_.mailPercent) {
          mailVisit(group);
        } else if (roll < o_.mailPercent + o_.officePercent) {
          officeVisit(group);
        } else {
          boardVisit(group);
        }
        remaining -= group;
      }
      logout();
    }
    // Without this the last bytes, less than 64 KiB, would never reach the sink.
    flush();
    counts_.bytes = offset_;
    return counts_;
  }

 private:
  // ---- output ----
  void put(std::string_view s) {
    // The offset advances when text is added and not when it is flushed, so it gives the position
    // in the whole capture however much is still in the buffer.
    buf_.append(s);
    offset_ += static_cast<int64_t>(s.size());
    if (buf_.size() >= (1u << 16)) flush();
  }
  void line(std::string_view s) {
    put(s);
    put("\r\n");
  }
  void flush() {
    // The sink gets a view of the buffer, which is emptied right afterwards, so it must use or
    // copy the bytes during the call.
    if (!buf_.empty()) sink_(buf_);
    buf_.clear();
  }
  // Must be called straight after the body is put, because the current offset is taken as the
  // body's end. Nothing is recorded if the caller gave no trace.
  void traceBody(BodyTrace::Kind kind, int64_t begin, int64_t declared) {
    if (trace_) trace_->push_back({kind, begin, offset_, declared});
  }

  // ---- model ----
  Board makeBoard(size_t i) {
    Board b;
    // The board number is split into topic, prefix and round. Board 57 has topic 7, prefix 5 % 4 =
    // 1 and round 1, so it is named "club.cook2".
    size_t topic = i % kBoardTopics.size();
    size_t prefix = i / kBoardTopics.size() % kBoardPrefixes.size();
    size_t round = i / (kBoardTopics.size() * kBoardPrefixes.size());
    if (i == 2) {
      b.name = "chat";  // a name without a dot
    } else {
      b.name = std::string(kBoardPrefixes[prefix]) + std::string(kBoardTopics[topic]);
      if (round > 0) b.name += std::to_string(round + 1);
    }
    // The network's boards keep their titles whatever the capture: the
    // language depends on the board alone.
    bool japanese = static_cast<int32_t>(i * 37 % 100) < o_.japanesePercent || topic == 1;
    b.title = std::string(japanese ? kJapaneseBoardTitles[topic] : kEnglishBoardTitles[topic]);
    // Titles come round again every ten boards, so from the eleventh on a number tells them apart:
    // board 57 gets 6.
    if (i >= kBoardTopics.size()) b.title += printed(" %zu", i / kBoardTopics.size() + 1);
    return b;
  }

  Person makePerson(int i) {
    static constexpr std::array<std::string_view, 6> prefixes = {"pcs", "abc", "kmt", "nrd", "ysk", "hjm"};
    Person p;
    // For the 300 people made here i * 37 stays below 90000, so no two share a number. With three
    // letters and five digits an ID is exactly 8 characters long.
    p.id = std::string(prefixes[static_cast<size_t>(i) % prefixes.size()]) + printed("%05d", 10000 + i * 37 % 90000);
    p.handle = std::string(rng_.percent(o_.japanesePercent) ? rng_.pick(kJapaneseHandles) : rng_.pick(kEnglishHandles));
    return p;
  }

  Moment tick() {
    // Moves the clock on by 20 to 219 seconds, so messages are dated in the order they are made,
    // across boards, mail and office items.
    clock_ += 20 + rng_.below(200);
    return momentAt(clock_);
  }

  std::string englishLine(size_t target) {
    std::string s;
    // Whole words are added until the target is reached, so a line may run past it by part of a
    // word, and then gets its full stop.
    while (s.size() < target) {
      std::string w(rng_.pick(kEnglishWords));
      if (s.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += s.empty() ? w : " " + w;
    }
    return s + ".";
  }

  std::string japaneseLine(size_t target) {
    // Adds whole phrases, so a two-byte character is never split, but the result can be much
    // longer than the target.
    std::string s;
    while (s.size() < target) s += rng_.pick(kJapanesePhrases);
    return s;
  }

  // A body of CR LF lines that begins with an empty line; some lines are
  // long, some carry trailing blanks, and a paging prompt with its answer
  // may stand between two of them.
  std::string makeBody(bool japanese) {
    int32_t lines = 1 + rng_.below(2 * o_.bodyLines);
    bool longLine = rng_.percent(o_.longLinePercent);
    int32_t longAt = longLine ? rng_.below(lines) : -1;
    // The position runs from 1 to the number of lines. The prompt never comes before the first
    // line, and the highest value is not reached by the loop, which leaves the body without one.
    int32_t pageAt = rng_.percent(o_.pagingPercent) ? 1 + rng_.below(lines) : -1;
    std::string body = "\r\n";
    for (int32_t i = 0; i < lines; ++i) {
      if (i == pageAt) body += std::string(kPagingPrompt) + "y\r\n";
      bool jp = japanese && !rng_.percent(20);
      // Long lines aim at 300 to 799 bytes, more than one 255-byte piece; ordinary ones aim at 20
      // to 69.
      size_t target = i == longAt ? 300 + static_cast<size_t>(rng_.below(500)) : 20 + static_cast<size_t>(rng_.below(50));
      std::string text = jp ? japaneseLine(target) : englishLine(target);
      if (rng_.percent(3)) text += "  ";
      // A line whose CR would end a 255-byte piece leaves its LF as a piece
      // of its own; keep such lengths out of the capture.
      if ((text.size() + 1) % 255 == 0) text += ".";
      body += text + "\r\n";
    }
    return body;
  }

  // ---- sessions and chatter ----
  void login() {
    line(printed("CONNECT %d", 2400 * (1 + rng_.below(4))));
    line("");
    line("login: " + o_.mailUser);
    line("Password:");
    // Reads the clock without moving it, so a login takes no time from the messages.
    Moment t = momentAt(clock_);
    line(printed("Last login %02d/%02d/%02d %02d:%02d", t.year % 100, t.month, t.day, t.hour, t.minute));
    if (rng_.percent(10)) line(std::string(300, '='));  // a decoration wider than a line buffer
    line(o_.menuPrompt + " n");
  }

  void logout() {
    line(o_.menuPrompt + " bye");
    line("Thank you for calling.");
    line("NO CARRIER");
    line("");
  }

  // ---- notes ----
  void boardVisit(int64_t count) {
    size_t b = static_cast<size_t>(rng_.below(static_cast<int32_t>(boards_.size())));
    Board& board = boards_[b];
    line("NOTE>> " + board.name);
    if (rng_.percent(20)) line(printed("  Note %d is the newest note.", board.nextNote - 1));  // two blanks: no screen
    for (int64_t i = 0; i < count; ++i) {
      NoteMessage m = newNote(b);
      noteScreen(m, rng_.percent(50));
      ++(m.resNo == 0 ? counts_.basenotes : counts_.responses);
      // The message is moved away here, so it must be shown and counted before this.
      recent_.push_back(std::move(m));
      if (recent_.size() > 64) recent_.pop_front();
      if (rng_.percent(o_.repeatPercent)) {
        // May pick the message just shown or one from another board. The reference stays valid
        // because nothing is added to the deque while it is in use.
        const NoteMessage& again = recent_[static_cast<size_t>(rng_.below(static_cast<int32_t>(recent_.size())))];
        noteScreen(again, rng_.percent(50));
        ++counts_.repeats;
      }
      if (rng_.percent(30)) line(std::string(kPagingPrompt) + "y");
      line("NOTE>> ");
    }
  }

  NoteMessage newNote(size_t b) {
    Board& board = boards_[b];
    NoteMessage m;
    m.board = b;
    m.when = tick();
    m.author = people_[static_cast<size_t>(rng_.below(static_cast<int32_t>(people_.size())))];
    bool japanese = rng_.percent(o_.japanesePercent);
    // A board without threads must start one, and then no draw is made. Otherwise about a quarter
    // of the notes open a thread, until the numbers pass the limit; from then on the board gets
    // responses only.
    bool fresh = board.recent.empty() || (rng_.percent(25) && board.nextNote <= kNoteNumberLimit);
    if (fresh) {
      Thread t;
      t.noteNo = board.nextNote++;
      t.title = japanese ? japaneseLine(10 + static_cast<size_t>(rng_.below(40))) : englishLine(10 + static_cast<size_t>(rng_.below(40)));
      t.title = cutField(t.title, 60) + (rng_.percent(10) ? " (RE)" : "");
      int32_t f = rng_.below(100);
      // Of 100 values, 0 to 2 close the thread, 3 and 4 leave it to its author, and the rest are
      // open.
      t.flag = f < 3 ? '%' : f < 5 ? '@' : ' ';
      board.recent.push_back(t);
      if (board.recent.size() > 12) board.recent.erase(board.recent.begin());
      m.noteNo = t.noteNo;
      m.title = t.title;
      m.flag = t.flag;
    } else {
      Thread& t = board.recent[static_cast<size_t>(rng_.below(static_cast<int32_t>(board.recent.size())))];
      m.noteNo = t.noteNo;
      // Counts up first, so responses start at 1 and 0 can mark the base note. The total equals
      // the number, as this is the thread's newest response.
      m.resNo = ++t.responses;
      m.resTotal = t.responses;
      m.title = t.title;
      m.flag = t.flag;
    }
    m.body = makeBody(japanese);
    return m;
  }

  void noteScreen(const NoteMessage& m, bool leadingBlank) {
    const Board& board = boards_[m.board];
    line(printed("%sNote %d ", leadingBlank ? " " : "", m.noteNo) + board.title + " (" + board.name + ")");
    std::string second = m.resNo == 0 ? "[ BASENOTE ]" : printed("[ RESPONSE:%4d of%4d ]", m.resNo, m.resTotal);
    if (m.flag == '%') second += " (Closed)";
    if (m.flag == '@') second += " (Author Write Only)";
    line(second);
    line("Title: " + m.title);
    // The form without the leading blank counts raw bytes but leaves out the opening empty line.
    // For lines "abc" and "de" that is 2 + 5 + 4 - 2 = 9; the other form counts one less for each
    // piece, 1 + 4 + 3 = 8.
    int64_t size = noteBodyCount(m.body, leadingBlank) - (leadingBlank ? 0 : 2);
    // Hours 0 and 12 both print as 12, told apart by am and pm; 13 becomes 1.
    int hour12 = m.when.hour % 12 == 0 ? 12 : m.when.hour % 12;
    line(printed("Bytes: %lld Date : %d:%02d%s  %02d/%02d/%02d  Author: ", static_cast<long long>(size), hour12,
                m.when.minute, m.when.hour < 12 ? "am" : "pm", m.when.month, m.when.day, m.when.year % 100) +
         m.author.id + " (" + m.author.handle + ")");
    int64_t begin = offset_;
    put(m.body);
    traceBody(leadingBlank ? BodyTrace::NoteLeadingBlank : BodyTrace::NotePlain, begin, size);
  }

  // ---- mail ----
  Mail newMail() {
    Mail mail;
    mail.when = tick();
    // Replaces just the seconds that the envelope prints. The clock itself is not touched, so the
    // next message still comes later.
    mail.when.second = rng_.below(60);
    bool internet = rng_.percent(20);
    const Person& p = people_[static_cast<size_t>(rng_.below(static_cast<int32_t>(people_.size())))];
    // An Internet sender's ID is longer than 8 characters, which makes mailVisit choose the wide
    // list layout.
    if (internet) {
      std::string local = p.id.substr(0, 3) + printed("%d", rng_.below(100));
      mail.sender = {local + "@example.ac.jp", local};
    } else {
      mail.sender = p;
    }
    const std::string& me = o_.mailUser;
    // No generated person has this prefix, so the other recipient is never one of the senders.
    std::string other = printed("xyz%05d", rng_.below(90000) + 10000);
    mail.header.push_back("From: " + mail.sender.id + " (" + mail.sender.handle + ")");
    // Out of 20 values, 11 fall to the plain single recipient. Cases 7 and 8 leave copies at 0:
    // the mail appears in the log but must not be counted.
    switch (rng_.below(20)) {
      case 0: case 1: case 2:
        mail.header.push_back("To: " + other + ", " + me);
        mail.copies = 1;
        break;
      case 3: case 4:
        mail.header.push_back("To: " + other + ",");  // the list goes on on the next line
        mail.header.push_back("    " + me);
        mail.copies = 1;
        break;
      case 5:
        mail.header.push_back("To: " + other);
        mail.header.push_back("Cc: " + me);
        mail.copies = 1;
        break;
      case 6:
        mail.header.push_back("To: " + me + std::string(networkMailDomain));
        mail.copies = 1;
        break;
      case 7:
        mail.header.push_back("To: bob " + me);  // a short address ends the scan
        break;
      case 8:
        mail.header.push_back("To: " + other);
        break;
      default:
        mail.header.push_back("To: " + me);
        mail.copies = 1;
    }
    bool japanese = rng_.percent(o_.japanesePercent);
    // The subject must stay the last header line, because the mail list prints the last one as the
    // title.
    mail.header.push_back("Subject: " + (japanese ? std::string(kSubject) + " " + japaneseLine(8) : englishLine(12)));
    mail.body = makeBody(japanese);  // begins with the empty line that ends the header
    return mail;
  }

  std::string envelope(const Mail& m) {
    return "From " + m.sender.id + " " + std::string(kWeekdays[static_cast<size_t>(m.when.weekday)]) + " " +
           std::string(kMonths[static_cast<size_t>(m.when.month - 1)]) +
           printed(" %2d %02d:%02d:%02d %4d", m.when.day, m.when.hour, m.when.minute, m.when.second, m.when.year);
  }

  // Adds no empty line after the header, since the body brings its own.
  std::string mailHeaderText(const Mail& m) {
    std::string text;
    for (const std::string& h : m.header) text += h + "\r\n";
    return text;
  }

  void mailVisit(int64_t count) {
    std::vector<Mail> list;
    for (const Mail& old : keptMail_) list.push_back(old);  // still in the mailbox: shown again
    size_t repeats = list.size();
    for (int64_t i = 0; i < count; ++i) list.push_back(newMail());
    counts_.repeats += static_cast<int64_t>(repeats);
    // Counts just the new mails: those kept from the last visit were counted when they first
    // appeared.
    for (size_t i = repeats; i < list.size(); ++i) counts_.mails += list[i].copies;
    line(o_.menuPrompt + " m");
    if (o_.fromLineMail) {
      for (const Mail& m : list) {
        line(envelope(m));
        std::string text = mailHeaderText(m) + m.body;
        int64_t begin = offset_;
        put(text);
        // In this form the traced text starts after the envelope. In the list form the envelope is
        // part of the text and of the declared size.
        traceBody(BodyTrace::FromMail, begin, mailTextCount(text));
      }
      // the menu prompt after the last mail ends it
    } else {
      // One long sender ID widens the column for the whole list, so this has to be known before
      // the heading is printed.
      bool wide = std::any_of(list.begin(), list.end(), [](const Mail& m) { return m.sender.id.size() > 8; });
      line(wide ? kWideListHead : kListHead);
      line(" ---- --------");
      std::vector<std::string> texts;
      for (size_t i = 0; i < list.size(); ++i) {
        const Mail& m = list[i];
        // The texts are built before the list is printed, because each row states the line count
        // and size of a mail that is shown later.
        texts.push_back(envelope(m) + "\r\n" + mailHeaderText(m) + m.body);
        int64_t lines = std::count(texts.back().begin(), texts.back().end(), '\n');
        std::string sender = m.sender.id;
        sender.resize(std::max<size_t>(sender.size(), wide ? 20 : 8), ' ');
        line(printed("  %3zu ", i + 1) + sender +
             printed(" %02d/%02d/%02d %02d:%02d   %4lld/%-6lld ", m.when.year % 100, m.when.month, m.when.day,
                    m.when.hour, m.when.minute, static_cast<long long>(lines),
                    static_cast<long long>(mailTextCount(texts.back()))) +
             m.header.back());
      }
      line("");
      for (size_t i = 0; i < list.size(); ++i) {
        line("MAIL>> r");
        line(std::string(kMailNumber) + printed(" %3zu", i + 1));
        int64_t begin = offset_;
        put(texts[i]);
        traceBody(BodyTrace::ListMail, begin, mailTextCount(texts[i]));
      }
    }
    line(o_.menuPrompt + " ");
    // Keeps the last two mails, or fewer if the list is shorter, to be shown again at the next
    // mail visit.
    keptMail_.assign(list.end() - std::min<ptrdiff_t>(2, static_cast<ptrdiff_t>(list.size())), list.end());
  }

  // ---- office items ----
  void officeVisit(int64_t count) {
    OfficeBoard& board = office_[rng_.percent(70) ? 0 : 1];
    // The network's item numbers start again, between visits: within one
    // list they only rise (a falling number ends the list being read).
    if (board.nextNumber + count > 30000) {
      board.nextNumber = 1;
      // The items kept for repeating carry high numbers. Shown ahead of number 1 they would make
      // the numbers fall within one list.
      board.shown.clear();
    }
    line(o_.menuPrompt + " i");
    line("== " + std::string(board.news ? kNewsEntry : kAnnounceEntry));
    // The repeats come before the new items, so the numbers in the list keep rising.
    for (const OfficeItem& old : board.shown) officeItem(board, old);
    counts_.repeats += static_cast<int64_t>(board.shown.size());
    for (int64_t i = 0; i < count; ++i) {
      OfficeItem item;
      item.number = board.nextNumber++;
      item.when = tick();
      item.title = std::string(rng_.pick(kOfficeTitles)) + printed(" No.%d", item.number);
      item.body = makeBody(true);
      officeItem(board, item);
      ++(board.news ? counts_.news : counts_.announces);
      board.shown.push_back(std::move(item));
      if (board.shown.size() > 2) board.shown.pop_front();
    }
  }

  void officeItem(const OfficeBoard& board, const OfficeItem& item) {
    line(printed(board.news ? "[ NEWS %3d ]" : "[ ANNOUNCE %3d ]", item.number));
    line("Title: " + item.title);
    // Office items use the count that takes one off each piece, the same as notes with a leading
    // blank.
    int64_t size = noteBodyCount(item.body, true);
    line(printed("Bytes: %lld  Date: %04d/%02d/%02d %02d:%02d", static_cast<long long>(size), item.when.year,
                item.when.month, item.when.day, item.when.hour, item.when.minute));
    int64_t begin = offset_;
    put(item.body);
    traceBody(BodyTrace::OfficeItem, begin, size);
  }

  // The options and the sink are held by reference, so both must outlive the generator;
  // generateCapture keeps them alive for the whole run.
  const CaptureOptions& o_;
  const std::function<void(std::string_view)>& sink_;
  std::vector<BodyTrace>* trace_;
  Random rng_;
  std::string buf_;
  int64_t offset_ = 0;
  int64_t clock_ = 0;
  CaptureCounts counts_;
  std::vector<Board> boards_;
  std::vector<Person> people_;
  std::deque<NoteMessage> recent_;
  std::vector<Mail> keptMail_;
  std::array<OfficeBoard, 2> office_;
};

}  // namespace

int64_t noteBodyCount(std::string_view body, bool leadingBlankForm) {
  int64_t total = 0;
  forEachPiece(body, [&](std::string_view piece) {
    // The piece runs to the line end, so the typed answer after the prompt is left out together
    // with it.
    if (startsWith(piece, kPagingPrompt)) return;
    total += static_cast<int64_t>(piece.size()) - (leadingBlankForm ? 1 : 0);
  });
  return total;
}

int64_t mailTextCount(std::string_view text) {
  int64_t total = 0;
  forEachPiece(text, [&](std::string_view piece) {
    std::string line(piece);
    trimField(line);
    if (startsWith(line, kPagingPrompt)) return;
    // Each piece counts as its trimmed length plus one. A text line of 300 bytes is read as two
    // pieces, so the extra one is added twice.
    total += static_cast<int64_t>(line.size()) + 1;
  });
  return total;
}

std::string captureConfig(const CaptureOptions& options) {
  // The prompt and the mail form are taken from the options, so these must be the ones the capture
  // was made with.
  std::string cfg = "#ann\r\n" + std::string(kAnnounceEntry) + "\r\n" + std::string(kNewsEntry) + "\r\n\r\n";
  cfg += "#prm\r\n" + options.menuPrompt + "\r\n";
  cfg += options.fromLineMail ? "#reg\r\nyes\r\n" : "#reg\r\nno\r\n";
  return cfg;
}

// The trace may be null; otherwise new entries are added behind those already there.
CaptureCounts generateCapture(const CaptureOptions& options, const std::function<void(std::string_view)>& sink,
                              std::vector<BodyTrace>* trace) {
  Generator g(options, sink, trace);
  return g.run();
}

std::string generateCaptureText(const CaptureOptions& options, CaptureCounts* counts, std::vector<BodyTrace>* trace) {
  std::string out;
  CaptureCounts c = generateCapture(options, [&](std::string_view s) { out.append(s); }, trace);
  if (counts) *counts = c;
  return out;
}

std::string expectedSummary(const CaptureCounts& c) {
  struct Item {
    int64_t count;
    const char* word;
    bool plural;
  };
  const Item items[] = {{c.basenotes, "basenote", true}, {c.responses, "response", true}, {c.mails, "mail", true},
                        {c.announces, "announce", true}, {c.news, "news", false}};
  std::string line;
  for (const Item& item : items) {
    // Kinds with a count of zero are left out. One base note, three responses and two news items
    // give "1 basenote & 3 responses & 2 news included."; "news" has no plural form.
    if (item.count <= 0) continue;
    if (!line.empty()) line += " & ";
    line += std::to_string(item.count) + " " + item.word + (item.plural && item.count >= 2 ? "s" : "");
  }
  return line.empty() ? "No message include.\n" : line + " included.\n";
}

}  // namespace kels
