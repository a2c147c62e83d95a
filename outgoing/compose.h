// Writing what is to be sent: new basenotes, responses, mails and replies
// in the editor, queued as upload files with their entries; the reply
// skeleton and signature; saving messages to the user's files; profiles.
#pragma once

#include <string>
#include <string_view>

#include "screen/pager.h"
#include "store/note_store.h"
#include "users/user_file.h"

namespace kels {

// What the commands work on: the open board, the logged-in user, the
// current message and its thread's index record, and the view whose notice
// tells the result.
struct OutgoingContext {
  NoteStore& store;
  const UserRecord& user;
  const HeaderRecord& message;
  const IndexRecord& thread;
  ViewState& view;
};

// "w" / "W" (author write only) in the board index, with responses after it.
void composeNewBasenote(int key, OutgoingContext& c);
// "W" (quoting) / "w": a response to the current thread.  The caller has
// checked that the user may respond.
void composeResponse(int key, OutgoingContext& c);
// "M" (quoting) / "m": a mail to a typed ID.
void composeMail(int key, OutgoingContext& c);
// "R" (quoting) / "r": a mail to the current message's author.
void composeReply(int key, OutgoingContext& c);

enum class SignatureChoice { First, Second };
// Appends the chosen signature template, expanded at writing time, to the
// file.  1 written, 0 when the file cannot be opened or written.
int appendSignature(std::string_view path, std::string_view handle, SignatureChoice choice, const OutgoingContext& c);
// The offered reply subject in a mailbox ("Re:  " and the mail's subject),
// or the unchanged subject for the mailbox basenote.
void replySubject(std::string& subject, const OutgoingContext& c);
// The start of a response's (response true) or mail's upload file: an
// empty line and, for a capital key, the current message quoted.  1
// written (file mode 0600), 0 when the file cannot be created or written.
int writeReplySkeleton(std::string_view path, int key, bool response, const OutgoingContext& c);

// The current message, or for a capital key its whole thread, in the save
// form or quoted, into a host file, overwritten or appended.  1 written, 0
// when the file cannot be opened or written.
int saveMessage(std::string_view hostPath, int key, bool quote, bool append, OutgoingContext& c);
// "S" / "s": asks for the file and the options; notice "save message".
void saveFromReader(int key, OutgoingContext& c);
// "e": the editor on a typed file name.
void editTypedFile();

// Queues a profile request for the current message's author; -1 when the
// upload file cannot be created.
int requestProfile(OutgoingContext& c);
// "P": always a request; "p": the stored profile when there is one.
void profileKey(int key, OutgoingContext& c);

}  // namespace kels
