// The one table of the system's fixed texts: the markers it recognises, the
// prompts, notices and messages it prints, one section per subsystem.  Each
// entry holds the Shift-JIS bytes the system uses and, beside them, the same
// text in UTF-8, so that a test can prove every entry against a converter.
//
// Adding a text: put the entry in its subsystem's section below and its
// address in the same section of allFixedTexts at the end of the file (a test
// checks that every entry is listed).  Japanese is written as hex escapes of
// its Shift-JIS bytes; tools/sjis-literal.py prints them from UTF-8.
#pragma once

#include <string_view>

namespace kels {

struct FixedText {
  std::string_view sjis;      // the bytes the system prints, writes or compares
  std::string_view readable;  // the same text in UTF-8
  // Every entry is made from a string literal, so its bytes end in a NUL and
  // may serve as a printf format.
  constexpr const char* c_str() const { return sjis.data(); }
  constexpr operator std::string_view() const { return sjis; }
};

namespace texts {

inline constexpr std::string_view version = "0.70";

// ---- Program shell: usage, banners, start-up --------------------------------

inline constexpr FixedText usage{
    "\n"
    "KELs(Kelvane)\n"
    "=== < ASCII-NET LOG VIEWER > =================================================\n"
    "\n"
    " kels [v] [<ASCII-NET's ID>] : \x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57\x89\x7B\x97\x97\n"
    " kels  a  [<ASCII-NET's ID>] : \x83\x86\x81\x5B\x83\x55\x81\x5B\x93\x6F\x98\x5E, "
    "\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68\x95\xCF\x8D\x58\n"
    " kels  l  [<LOG filename>]   : \x83\x8D\x83\x4F\x83\x4A\x83\x62\x83\x67\n"
    " kels  d  [<delete date>]    : \x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57\x8D\xED\x8F\x9C, "
    "\x8D\xC4\x8D\x5C\x92\x7A(yy/mm/dd)\n"
    " kels  r                     : \x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57\x8D\xC4\x8D\x5C\x92\x7A\n"
    "                                                               [] \x93\xE0\x82\xCD\x8F\xC8\x97\xAA\x89\xC2\n"
    "\n"
    "================================================================\x82\xAF\x82\xE9\x82\xDCver%s=\n",
    "\n"
    "KELs(Kelvane)\n"
    "=== < ASCII-NET LOG VIEWER > =================================================\n"
    "\n"
    " kels [v] [<ASCII-NET's ID>] : メッセージ閲覧\n"
    " kels  a  [<ASCII-NET's ID>] : ユーザー登録, パスワード変更\n"
    " kels  l  [<LOG filename>]   : ログカット\n"
    " kels  d  [<delete date>]    : メッセージ削除, 再構築(yy/mm/dd)\n"
    " kels  r                     : メッセージ再構築\n"
    "                                                               [] 内は省略可\n"
    "\n"
    "================================================================けるまver%s=\n"};

// The start banner; the five logo lines are ours.
inline constexpr FixedText banner{
    "\n"
    "L I V E   N E T W O R K ?\n"
    "\n"
    "@   @  @@@@@  @      @@@@\n"
    "@  @   @      @     @\n"
    "@@@    @@@@   @      @@@\n"
    "@  @   @      @         @\n"
    "@   @  @@@@@  @@@@@ @@@@\n"
    "==< Kelvane ver%s >==\n"
    "    ASCII-NET LOG VIEWER\n"
    "\n",
    "\n"
    "L I V E   N E T W O R K ?\n"
    "\n"
    "@   @  @@@@@  @      @@@@\n"
    "@  @   @      @     @\n"
    "@@@    @@@@   @      @@@\n"
    "@  @   @      @         @\n"
    "@   @  @@@@@  @@@@@ @@@@\n"
    "==< Kelvane ver%s >==\n"
    "    ASCII-NET LOG VIEWER\n"
    "\n"};

inline constexpr FixedText farewell{"\nSee you next...\n", "\nSee you next...\n"};

// What `kels --help` and `-h` add after the usage text, and the line of
// `kels --version`.
inline constexpr FixedText helpMore{
    "\n"
    " kels --help, -h             : this text\n"
    " kels --version              : the version\n"
    " kels  l  -                  : the log from standard input (a pipe)\n"
    " kels  s  <word>...          : the messages holding every word, in every board\n"
    "\n"
    " The exit status is 0 when the command did its job, 1 when it did not.\n"
    " The manual: man kels\n",
    "\n"
    " kels --help, -h             : this text\n"
    " kels --version              : the version\n"
    " kels  l  -                  : the log from standard input (a pipe)\n"
    " kels  s  <word>...          : the messages holding every word, in every board\n"
    "\n"
    " The exit status is 0 when the command did its job, 1 when it did not.\n"
    " The manual: man kels\n"};
inline constexpr FixedText versionLine{"kels %s\n", "kels %s\n"};

// The command `s`: one line per message found (board name, a mark: "*" for
// an archived note, note and response number, date, author, title),
// then the count; a search stopped by Ctrl-C says so before the count.
inline constexpr FixedText foundLine{"%-20s %c%5d/%-4d %-8s %-8s %s\n", "%-20s %c%5d/%-4d %-8s %-8s %s\n"};
inline constexpr FixedText foundCount{"%lld found.\n", "%lld found.\n"};
inline constexpr FixedText findStopped{"The search was stopped.\n", "The search was stopped.\n"};
// What the search could not look at (status 1).
inline constexpr FixedText findBoardsUnread{"kels: boards whose files could not be opened, not searched: %d\n",
                                            "kels: boards whose files could not be opened, not searched: %d\n"};
inline constexpr FixedText findTextsUnread{"kels: messages whose text could not be read, not searched: %lld\n",
                                           "kels: messages whose text could not be read, not searched: %lld\n"};

// ---- Configuration ---------------------------------------------------------

// A working directory that cannot take a new file: label, then directory.
inline constexpr FixedText directoryError{"Error %s\n   -> %s\n", "Error %s\n   -> %s\n"};

// ---- Files: shared by every subsystem ---------------------------------------

// Another kels holds the store (or a user's read marks) that this command needs.
inline constexpr FixedText waitingForStore{"kels: another kels is using the store; waiting for it (Ctrl-C gives up).\n",
                                           "kels: another kels is using the store; waiting for it (Ctrl-C gives up).\n"};
inline constexpr FixedText waitingForReadMarks{
    "kels: another kels holds a user's read marks; waiting for it (Ctrl-C gives up).\n",
    "kels: another kels holds a user's read marks; waiting for it (Ctrl-C gives up).\n"};
inline constexpr FixedText alreadyReading{"kels: %s is reading in another kels already.\n",
                                          "kels: %s is reading in another kels already.\n"};
// A file that cannot be opened, with its full path.
inline constexpr FixedText cantOpenFile{"Can't open '%s' file.\n", "Can't open '%s' file.\n"};
// A file that could not be written whole, with its full path.
inline constexpr FixedText cantWriteFile{"Can't write '%s' file.\n", "Can't write '%s' file.\n"};

// ---- Message store ---------------------------------------------------------

// ---- Log import ------------------------------------------------------------

// Screen markers, tested on trimmed capture lines.
inline constexpr FixedText noteMarkerBlank{" Note ", " Note "};
inline constexpr FixedText noteMarker{"Note ", "Note "};
inline constexpr FixedText fromLineMarker{"From ", "From "};
inline constexpr FixedText mailListHead{
    " \x94\xD4\x8D\x86 \x8D\xB7\x8F\x6F\x90\x6C   \x8D\xB7\x8F\x6F\x93\xFA\x8E\x9E         "
    "\x8D\x73\x90\x94/\x83\x54\x83\x43\x83\x59 \x83\x5E\x83\x43\x83\x67\x83\x8B",
    " 番号 差出人   差出日時         行数/サイズ タイトル"};
inline constexpr FixedText mailListHeadWide{
    " \x94\xD4\x8D\x86 \x8D\xB7\x8F\x6F\x90\x6C               \x8D\xB7\x8F\x6F\x93\xFA\x8E\x9E         "
    "\x8D\x73\x90\x94/\x83\x54\x83\x43\x83\x59 \x83\x5E\x83\x43\x83\x67\x83\x8B",
    " 番号 差出人               差出日時         行数/サイズ タイトル"};
inline constexpr FixedText numberedMailMarker{"\x83\x81\x81\x5B\x83\x8B\x94\xD4\x8D\x86", "メール番号"};
inline constexpr FixedText announceMarker{"[ ANNOUNCE", "[ ANNOUNCE"};
inline constexpr FixedText newsMarker{"[ NEWS", "[ NEWS"};
// The network's paging prompt (27 bytes, the trailing blank included),
// dropped from every stored body.
inline constexpr FixedText pagingPrompt{"\x91\xB1\x82\xAB\x82\xF0\x95\x5C\x8E\xA6\x82\xB5\x82\xDC\x82\xB7\x82\xA9[y/n/c]? ",
                                        "続きを表示しますか[y/n/c]? "};
// Header-line words of the screens.
inline constexpr FixedText basenoteLine{"[ BASENOTE", "[ BASENOTE"};
inline constexpr FixedText closedWord{"Closed", "Closed"};
inline constexpr FixedText authorWriteOnlyWords{"Author Write Only", "Author Write Only"};
inline constexpr FixedText authorWord{"Author:", "Author:"};
inline constexpr FixedText titleWord{"Title: ", "Title: "};
inline constexpr FixedText bytesWord{"Bytes: ", "Bytes: "};
inline constexpr FixedText dateWord{"Date: ", "Date: "};
inline constexpr FixedText fromHeader{"From: ", "From: "};
inline constexpr FixedText toHeader{"To:", "To:"};
inline constexpr FixedText ccHeader{"Cc:", "Cc:"};
// Mailboxes: the name prefix, the general mailbox, the title, the greeting
// that opens a sender's thread.
inline constexpr FixedText mailboxPrefix{"mailbox.", "mailbox."};
inline constexpr FixedText generalMailbox{"general", "general"};
inline constexpr FixedText mailboxTitle{"\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58", "メイルボックス"};
inline constexpr FixedText mailGreeting{
    "\r\n\r\n\t%s\x82\xB3\x82\xF1\x82\xA9\x82\xE7\x82\xCC\x83\x81\x83\x43\x83\x8B\r\n\r\n\r\n",
    "\r\n\r\n\t%sさんからのメイル\r\n\r\n\r\n"};
// Network-office items: their writer and the text of their basenote.
inline constexpr FixedText officeAuthor{"net-mgr", "net-mgr"};
inline constexpr FixedText officeHandle{"\x8E\x96\x96\xB1\x8B\xC7", "事務局"};
inline constexpr FixedText officeBasenote{"\r\n\r\n%s\r\n\r\n", "\r\n\r\n%s\r\n\r\n"};
// Scratch files in the scratch directory.
inline constexpr FixedText mailScratch{"readmail.tmp", "readmail.tmp"};
inline constexpr FixedText basenoteScratch{"basenote.tmp", "basenote.tmp"};
// Console texts of the import.
inline constexpr FixedText logNamePrompt{"log file name : ", "log file name : "};
inline constexpr FixedText logNotFound{"Log file '%s' is not found.\n", "Log file '%s' is not found.\n"};
inline constexpr FixedText pilingUp{"\nPiling up notes from log file '%s'....\n",
                                    "\nPiling up notes from log file '%s'....\n"};
inline constexpr FixedText summaryBasenotes{"%d basenote%s", "%d basenote%s"};
inline constexpr FixedText summaryResponses{"%d response%s", "%d response%s"};
inline constexpr FixedText summaryMails{"%d mail%s", "%d mail%s"};
inline constexpr FixedText summaryAnnounces{"%d announce%s", "%d announce%s"};
inline constexpr FixedText summaryNews{"%d news", "%d news"};
inline constexpr FixedText summaryJoin{" & ", " & "};
inline constexpr FixedText summaryEnd{" included.\n", " included.\n"};
inline constexpr FixedText summaryNothing{"No message include.\n", "No message include.\n"};
// An import that cannot go on: these replace the summary line.
inline constexpr FixedText importOutOfMemory{
    "kels: out of memory; the import of '%s' stopped there, what it stored is kept in order.\n",
    "kels: out of memory; the import of '%s' stopped there, what it stored is kept in order.\n"};
inline constexpr FixedText importNoThread{
    "kels: no thread could be started to read '%s'; what was stored is kept in order.\n",
    "kels: no thread could be started to read '%s'; what was stored is kept in order.\n"};
inline constexpr FixedText importFailed{
    "kels: the import of '%s' stopped (%s); what it stored is kept in order.\n",
    "kels: the import of '%s' stopped (%s); what it stored is kept in order.\n"};
// After the summary of an import that Ctrl-C (or another signal) cut short.
inline constexpr FixedText importStopped{"kels: the import was stopped before the end; what it stored is kept, in order.\n",
                                         "kels: the import was stopped before the end; what it stored is kept, in order.\n"};

// ---- Users and reading state -----------------------------------------------

inline constexpr FixedText loginIdEcho{"login User ID: %s\n", "login User ID: %s\n"};
inline constexpr FixedText loginIdPrompt{"login User ID: ", "login User ID: "};
inline constexpr FixedText passwordPrompt{"User Password:", "User Password:"};
inline constexpr FixedText newPasswordPrompt{" New Password:", " New Password:"};
inline constexpr FixedText typeAgainPrompt{"   Type Again:", "   Type Again:"};
inline constexpr FixedText handlePrompt{"  Your handle: ", "  Your handle: "};
inline constexpr FixedText passwordChanged{"Password changed.\n", "Password changed.\n"};
inline constexpr FixedText joinThanks{"Thank you for your join!\n", "Thank you for your join!\n"};
inline constexpr FixedText sorry{"Sorry.\n", "Sorry.\n"};
inline constexpr FixedText whoAreYou{"Who are you?\n", "Who are you?\n"};
// Registration refuses an ID that cannot make a record or safe file names.
inline constexpr FixedText idEmpty{"kels: no user ID was given.\n", "kels: no user ID was given.\n"};
inline constexpr FixedText idTooLong{"kels: a user ID has at most 8 characters.\n",
                                     "kels: a user ID has at most 8 characters.\n"};
inline constexpr FixedText idBadCharacters{"kels: a user ID holds only ASCII letters, digits, \"-\" and \"_\".\n",
                                           "kels: a user ID holds only ASCII letters, digits, \"-\" and \"_\".\n"};
inline constexpr FixedText idLeadingDash{
    "kels: a user ID may not begin with \"-\": the command line would take it for an option.\n",
    "kels: a user ID may not begin with \"-\": the command line would take it for an option.\n"};
inline constexpr FixedText idStemTooLong{
    "kels: the user directory is too long for this user ID's files (at most 33 bytes together).\n",
    "kels: the user directory is too long for this user ID's files (at most 33 bytes together).\n"};

// ---- Reader ----------------------------------------------------------------

// The generic screens' own prompts (screen/).
inline constexpr FixedText helpPrompt{"HELP>> ", "HELP>> "};
inline constexpr FixedText notesPrompt{"NOTES>> ", "NOTES>> "};
inline constexpr FixedText numberPrompt{"Number:", "Number:"};
inline constexpr FixedText baseNotePrompt{"BaseNote:", "BaseNote:"};

inline constexpr FixedText noPiledUpNotes{"No piled up notes.\n", "No piled up notes.\n"};
// The reader's one view file in the scratch directory, rewritten by the
// board list and every message shown.
inline constexpr FixedText readerViewFile{"kels0000.tmp", "kels0000.tmp"};
// The board list's two header lines and its menu prompt.
inline constexpr FixedText boardListHead{"[ NOTES ]\r\n Notes-No Notes-name\r\n",
                                         "[ NOTES ]\r\n Notes-No Notes-name\r\n"};
inline constexpr FixedText boardPrompt{"BOARD>> ", "BOARD>> "};
inline constexpr FixedText profilePrompt{"PROFILE>> ", "PROFILE>> "};
// Questions of the reading commands (status row).
inline constexpr FixedText responseNumberPrompt{"Number:", "Number:"};
inline constexpr FixedText basenoteJumpPrompt{"Basenote:", "Basenote:"};
inline constexpr FixedText outsideCommandPrompt{"Command:", "Command:"};
// Written after an outside command or a plain copy of the message.
inline constexpr FixedText pressAnyKey{
    "\x8F\x80\x94\xF5\x82\xAA\x82\xC5\x82\xAB\x82\xBD\x82\xE7\x82\xC7\x82\xEA\x82\xA9\x83\x4C\x81\x5B"
    "\x82\xF0\x89\x9F\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2. ",
    "準備ができたらどれかキーを押してください. "};
// Notices of the reading commands, shown on the message page.
inline constexpr FixedText noticeResetSequencer{"reset sequencer", "reset sequencer"};
inline constexpr FixedText noticeCantWrite{"can't write", "can't write"};
inline constexpr FixedText noticeCantProfileInternet{"can't profile internet", "can't profile internet"};
inline constexpr FixedText noticeYouCantDelete{"you can't delete", "you can't delete"};
inline constexpr FixedText noticeCantDeleteBasenote{"can't delete basenote", "can't delete basenote"};
inline constexpr FixedText noticeYouCantZap{"you can't zap", "you can't zap"};
inline constexpr FixedText deleteResponseQuestion{
    "\x82\xB1\x82\xCC\x83\x8C\x83\x58\x83\x7C\x83\x93\x83\x58\x82\xF0\x8F\xC1\x82\xB5\x82\xBF\x82\xE1\x82\xC1\x82\xC4"
    "\x82\xA2\x82\xA2?",
    "このレスポンスを消しちゃっていい?"};
inline constexpr FixedText zapNoteQuestion{
    "\x82\xB1\x82\xCC\x83\x6D\x81\x5B\x83\x67\x82\xF0\x8F\xC1\x8B\x8E\x82\xB5\x82\xC4\x82\xA2\x82\xA2?",
    "このノートを消去していい?"};
// The message page could not be shown (its view file cannot be opened):
// the reader leaves the board.
inline constexpr FixedText messagePageFailed{"kels: the message page cannot be shown ('%s').\n",
                                             "kels: the message page cannot be shown ('%s').\n"};
// The board list could not be written: the reader ends.
inline constexpr FixedText boardListFailed{"kels: the board list cannot be written ('%s').\n",
                                           "kels: the board list cannot be written ('%s').\n"};

// Outgoing messages: composing, the upload list, saving, profiles.
inline constexpr FixedText authorWriteOnlyQuestion{"Author Write Only \x82\xC5\x82\xA2\x82\xA2\x82\xA9\x82\xC8?",
                                                   "Author Write Only でいいかな?"};
inline constexpr FixedText titlePrompt{"Title:", "Title:"};
inline constexpr FixedText moreResponsesQuestion{
    "\x91\xB1\x82\xAF\x82\xC4\x83\x8C\x83\x58\x83\x7C\x83\x93\x83\x58\x82\xF0\x8F\x91\x82\xAD?",
    "続けてレスポンスを書く?"};
inline constexpr FixedText sendIdPrompt{"Send ID:", "Send ID:"};
inline constexpr FixedText subjectPrompt{"Subject:", "Subject:"};
inline constexpr FixedText uploadPrompt{"UPLOAD>> ", "UPLOAD>> "};
inline constexpr FixedText uploadListHead{"[ UPLOAD LIST ] %s (%s)\r\n", "[ UPLOAD LIST ] %s (%s)\r\n"};
inline constexpr FixedText uploadListColumns{"       No FileName Kind\r\n", "       No FileName Kind\r\n"};
inline constexpr FixedText deleteUploadQuestion{
    "\x82\xB1\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x8F\xC1\x82\xB5\x82\xBF\x82\xE1\x82\xC1\x82\xC4"
    "\x82\xA2\x82\xA2?",
    "このファイルを消しちゃっていい?"};
inline constexpr FixedText postToHeading{"Post to %s (%s)\r\nTitle:%s\r\n", "Post to %s (%s)\r\nTitle:%s\r\n"};
inline constexpr FixedText sendToHeading{"Send to %s (%s)\r\nTitle:%s\r\n", "Send to %s (%s)\r\nTitle:%s\r\n"};
inline constexpr FixedText getFromHeading{"Get from %s (%s)\r\n\r\n", "Get from %s (%s)\r\n\r\n"};
inline constexpr FixedText responseToHeading{"Post to %s (%s)\r\nNote %s\r\n", "Post to %s (%s)\r\nNote %s\r\n"};
inline constexpr FixedText saveFileNamePrompt{"Save File Name:", "Save File Name:"};
inline constexpr FixedText editFileNamePrompt{"Edit File Name:", "Edit File Name:"};
inline constexpr FixedText saveExistsQuestion{
    "\x82\xB7\x82\xC5\x82\xC9\x82\xA0\x82\xE9\x82\xAF\x82\xC7\x82\xC7\x82\xA4\x82\xB7\x82\xE9?",
    "すでにあるけどどうする?"};
inline constexpr FixedText addQuotesQuestion{"\x88\xF8\x97\x70\x95\x84\x82\xF0\x92\xC7\x89\xC1\x82\xB7\x82\xE9?",
                                             "引用符を追加する?"};
inline constexpr FixedText noticeSaveMessage{"save message", "save message"};
inline constexpr FixedText noticeGetProfile{"get profile", "get profile"};
inline constexpr FixedText replyMailSubject{"Subject: ReplyMail", "Subject: ReplyMail"};

// Notices of the moves inside a board (the pager shows them on the status row).
inline constexpr FixedText lastArticle{"last article", "last article"};
inline constexpr FixedText firstMessage{"first message", "first message"};
inline constexpr FixedText alreadyAtBasenote{"already at BaseNote", "already at BaseNote"};
inline constexpr FixedText basenoteNotFound{"#%ld not found", "#%ld not found"};
inline constexpr FixedText alreadyAtLast{"already at last", "already at last"};
inline constexpr FixedText noNextBasenote{"no next basenote", "no next basenote"};
inline constexpr FixedText responseNotFound{"res.%ld not found", "res.%ld not found"};
inline constexpr FixedText noUnreadArticle{"no unread article", "no unread article"};

// The board index and the response index: head lines, column heads, prompts.
inline constexpr FixedText boardIndexHead{"[ INDEX ] %s (%s)\r\n", "[ INDEX ] %s (%s)\r\n"};
inline constexpr FixedText boardIndexColumns{"Date   No Creator Res Title\r\n", "Date   No Creator Res Title\r\n"};
inline constexpr FixedText mailboxIndexColumns{"Date   No From    Num Handle\r\n", "Date   No From    Num Handle\r\n"};
inline constexpr FixedText responseIndexHead{"[ RESPONSE-INDEX ] %s (%s) Note %ld\r\n",
                                             "[ RESPONSE-INDEX ] %s (%s) Note %ld\r\n"};
inline constexpr FixedText responseIndexColumns{" No Date  Time  Author   Title:%s\r\n",
                                                " No Date  Time  Author   Title:%s\r\n"};
inline constexpr FixedText mailboxResponseColumns{" No Date  Time  From\r\n", " No Date  Time  From\r\n"};
inline constexpr FixedText boardIndexPrompt{"INDEX>> ", "INDEX>> "};
inline constexpr FixedText responseIndexPrompt{"RESP_INDEX>> ", "RESP_INDEX>> "};
// Search: its question and its notices.
inline constexpr FixedText searchPrompt{"Search String:", "Search String:"};
inline constexpr FixedText findAuthor{"find author", "find author"};
inline constexpr FixedText findHandle{"find handle", "find handle"};
inline constexpr FixedText findDate{"find date", "find date"};
inline constexpr FixedText findTime{"find time", "find time"};
inline constexpr FixedText findTitle{"find title", "find title"};
inline constexpr FixedText searchInterrupted{"user about", "user about"};
inline constexpr FixedText cantFind{"can't find", "can't find"};
// Finding messages in every board: the question, the note while it runs,
// the list of what was found (head line, column heads, prompt).
inline constexpr FixedText findPrompt{"Find:", "Find:"};
inline constexpr FixedText findSearching{"searching... (a key stops)", "searching... (a key stops)"};
inline constexpr FixedText findListHead{"[ FIND ] %s (%lld found)", "[ FIND ] %s (%lld found)"};
inline constexpr FixedText findListHeadStopped{"[ FIND ] %s (%lld found, stopped)", "[ FIND ] %s (%lld found, stopped)"};
inline constexpr FixedText findListColumns{"       No Board            Note/Res Date     Author   Title\r\n",
                                           "       No Board            Note/Res Date     Author   Title\r\n"};
inline constexpr FixedText findListPrompt{"FIND>> ", "FIND>> "};

// ---- Outgoing messages -----------------------------------------------------

// ---- Maintenance -----------------------------------------------------------

inline constexpr FixedText illegalDate{"Illegal date format. (ex. \"92/12/06\")\n",
                                       "Illegal date format. (ex. \"92/12/06\")\n"};
inline constexpr FixedText rebuildHead{"<<< REBUILD >>>\n", "<<< REBUILD >>>\n"};
inline constexpr FixedText deleteHead{"<<< DELETE before %s >>>\n", "<<< DELETE before %s >>>\n"};
// The board being rebuilt, on a line of its own above its progress row.
inline constexpr FixedText rebuildBoardName{"%s :\n", "%s :\n"};
// A write that failed: the file and the system's reason.
inline constexpr FixedText cantWriteBecause{"Can't write '%s': %s\n", "Can't write '%s': %s\n"};
inline constexpr FixedText cantReadBecause{"Can't read '%s': %s\n", "Can't read '%s': %s\n"};
inline constexpr FixedText rebuildStopped{"The rebuild was stopped; the board it was rebuilding is as it was.\n",
                                          "The rebuild was stopped; the board it was rebuilding is as it was.\n"};

}  // namespace texts

// Every entry above, section by section.
inline constexpr const FixedText* allFixedTexts[] = {
    // Program shell
    &texts::usage,
    &texts::banner,
    &texts::farewell,
    &texts::helpMore,
    &texts::versionLine,
    &texts::foundLine,
    &texts::foundCount,
    &texts::findStopped,
    &texts::findBoardsUnread,
    &texts::findTextsUnread,
    // Configuration
    &texts::directoryError,
    // Files
    &texts::waitingForStore,
    &texts::waitingForReadMarks,
    &texts::alreadyReading,
    &texts::cantOpenFile,
    &texts::cantWriteFile,
    // Message store
    // Log import
    &texts::noteMarkerBlank,
    &texts::noteMarker,
    &texts::fromLineMarker,
    &texts::mailListHead,
    &texts::mailListHeadWide,
    &texts::numberedMailMarker,
    &texts::announceMarker,
    &texts::newsMarker,
    &texts::pagingPrompt,
    &texts::basenoteLine,
    &texts::closedWord,
    &texts::authorWriteOnlyWords,
    &texts::authorWord,
    &texts::titleWord,
    &texts::bytesWord,
    &texts::dateWord,
    &texts::fromHeader,
    &texts::toHeader,
    &texts::ccHeader,
    &texts::mailboxPrefix,
    &texts::generalMailbox,
    &texts::mailboxTitle,
    &texts::mailGreeting,
    &texts::officeAuthor,
    &texts::officeHandle,
    &texts::officeBasenote,
    &texts::mailScratch,
    &texts::basenoteScratch,
    &texts::logNamePrompt,
    &texts::logNotFound,
    &texts::pilingUp,
    &texts::summaryBasenotes,
    &texts::summaryResponses,
    &texts::summaryMails,
    &texts::summaryAnnounces,
    &texts::summaryNews,
    &texts::summaryJoin,
    &texts::summaryEnd,
    &texts::summaryNothing,
    &texts::importOutOfMemory,
    &texts::importNoThread,
    &texts::importFailed,
    &texts::importStopped,
    // Users and reading state
    &texts::loginIdEcho,
    &texts::loginIdPrompt,
    &texts::passwordPrompt,
    &texts::newPasswordPrompt,
    &texts::typeAgainPrompt,
    &texts::handlePrompt,
    &texts::passwordChanged,
    &texts::joinThanks,
    &texts::sorry,
    &texts::whoAreYou,
    &texts::idEmpty,
    &texts::idTooLong,
    &texts::idBadCharacters,
    &texts::idLeadingDash,
    &texts::idStemTooLong,
    // Reader
    &texts::helpPrompt,
    &texts::notesPrompt,
    &texts::numberPrompt,
    &texts::baseNotePrompt,
    &texts::noPiledUpNotes,
    &texts::lastArticle,
    &texts::firstMessage,
    &texts::alreadyAtBasenote,
    &texts::basenoteNotFound,
    &texts::alreadyAtLast,
    &texts::noNextBasenote,
    &texts::responseNotFound,
    &texts::noUnreadArticle,
    &texts::boardIndexHead,
    &texts::boardIndexColumns,
    &texts::mailboxIndexColumns,
    &texts::responseIndexHead,
    &texts::responseIndexColumns,
    &texts::mailboxResponseColumns,
    &texts::boardIndexPrompt,
    &texts::responseIndexPrompt,
    &texts::searchPrompt,
    &texts::findAuthor,
    &texts::findHandle,
    &texts::findDate,
    &texts::findTime,
    &texts::findTitle,
    &texts::searchInterrupted,
    &texts::cantFind,
    &texts::findPrompt,
    &texts::findSearching,
    &texts::findListHead,
    &texts::findListHeadStopped,
    &texts::findListColumns,
    &texts::findListPrompt,
    &texts::readerViewFile,
    &texts::boardListHead,
    &texts::boardPrompt,
    &texts::profilePrompt,
    &texts::responseNumberPrompt,
    &texts::basenoteJumpPrompt,
    &texts::outsideCommandPrompt,
    &texts::pressAnyKey,
    &texts::noticeResetSequencer,
    &texts::noticeCantWrite,
    &texts::noticeCantProfileInternet,
    &texts::noticeYouCantDelete,
    &texts::noticeCantDeleteBasenote,
    &texts::noticeYouCantZap,
    &texts::deleteResponseQuestion,
    &texts::zapNoteQuestion,
    &texts::messagePageFailed,
    &texts::boardListFailed,
    // Outgoing messages
    &texts::authorWriteOnlyQuestion,
    &texts::titlePrompt,
    &texts::moreResponsesQuestion,
    &texts::sendIdPrompt,
    &texts::subjectPrompt,
    &texts::uploadPrompt,
    &texts::uploadListHead,
    &texts::uploadListColumns,
    &texts::deleteUploadQuestion,
    &texts::postToHeading,
    &texts::sendToHeading,
    &texts::getFromHeading,
    &texts::responseToHeading,
    &texts::saveFileNamePrompt,
    &texts::editFileNamePrompt,
    &texts::saveExistsQuestion,
    &texts::addQuotesQuestion,
    &texts::noticeSaveMessage,
    &texts::noticeGetProfile,
    &texts::replyMailSubject,
    // Maintenance
    &texts::illegalDate,
    &texts::rebuildHead,
    &texts::deleteHead,
    &texts::rebuildBoardName,
    &texts::cantWriteBecause,
    &texts::cantReadBecause,
    &texts::rebuildStopped,
};

}  // namespace kels
