// The control connection: the one reader of the server's replies, and the
// exchange of a command with its reply.
//
// The reader takes the bytes of the connection as they come, joins a line
// that was cut between receives and hands out one line at a time, so that
// several replies in one receive are each seen. A reply ends with the first
// line that begins with its own code and a blank.
#pragma once

#include <cstddef>
#include <cstdint>

// How long a receive may wait: the plain exchanges wait as long as the server
// takes, the data commands up to kDataWaitSeconds, the replies after an
// interrupted command until ftp.reply_deadline.
enum class ReplyWait { Unbounded, Data, UntilDeadline };
// Interrupted: Ctrl+C came during a data command.
enum class ReplyLine { Line, TimedOut, Ended, Interrupted };

// The wait of every data command, in seconds.
constexpr int kDataWaitSeconds = 50;

// Whole seconds (rounded up) from now to a moment of the monotonic clock, in
// milliseconds; 0 once it has passed.
int seconds_until(int64_t deadline);

// The next line, in ftp.reply_line (its ftp.reply_line_length bytes, the LF
// included), valid until the next read. A line longer than the held bytes
// comes in pieces; a line that the end of the connection cut comes as it is,
// before Ended. Ended, where a reply was expected, marks the control
// connection as lost.
ReplyLine read_reply(ReplyWait wait);
// Writes the line last read, byte for byte.
void show_reply();
// Whether a whole line is at hand without a receive.
bool reply_line_held();

// A reply followed piece by piece: which piece opens it and which ends it.
struct ReplyTracker {
    bool mid_line = false;          // the last piece ended without its LF
    bool inside = false;            // within a multi-line reply
    bool ends_at_line_end = false;  // the current line is a reply's last
    char code[4] = {};              // of the reply being read
};
struct ReplyPiece {
    bool opens;   // the start of a reply's first line
    bool closes;  // the end of a reply's last line
};
// Whether the line begins with three digits.
bool begins_with_code(const char* line, size_t length);
// A line that begins with no code outside a reply neither opens nor closes one.
ReplyPiece track_reply(ReplyTracker& tracker, const char* piece, size_t length);
// Whether the reply has the code ("226") or one that begins with it ("4").
bool reply_code_is(const ReplyTracker& tracker, const char* code);

// Reads the next reply to its end and shows every line as it comes (with
// `shown_if`, only a reply whose first line begins with it); Line when it
// ended with its last line. Its first line is then in the reply buffer,
// zero-terminated, and its code is what reply_begins_with tests.
ReplyLine take_reply(ReplyWait wait = ReplyWait::Unbounded, const char* shown_if = nullptr);
// Reads and shows the rest of the reply that `tracker` follows.
ReplyLine finish_multiline_reply(ReplyTracker& tracker, ReplyWait wait, bool shown = true);
// Whether the reply last taken begins with the text ("230", "331-").
bool reply_begins_with(const char* text);

// Sends `length` bytes of the command buffer, then takes the reply to its
// end. Both forms read a multi-line reply of any code to its last line.
void exchange_command(size_t length);
void exchange_command_multiline(size_t length);
// Sends a command. Replies already at hand are shown first, as replies owed
// by an interrupted command (ftp.late_replies) or as replies that nobody
// asked for, and owed replies that have not come are read and shown after
// the send: the reply read next is the command's own.
void send_command_text(const char* text, size_t length);
// Sends the text and nothing else, for ABOR amid a transfer whose replies
// are still to come.
void send_urgent_text(const char* text, size_t length);
// Commands sent whose final reply has not been read (counted from the start:
// a greeting is a reply to no command).
int replies_owed();
template <size_t N>
void send_text(const char (&text)[N]) {
    send_command_text(text, N - 1);
}
template <size_t N>
void send_urgent(const char (&text)[N]) {
    send_urgent_text(text, N - 1);
}
// Copies the literal into the command buffer and exchanges it.
void exchange_text_command(const char* text, size_t length);
template <size_t N>
void exchange_text(const char (&text)[N]) {
    exchange_text_command(text, N - 1);
}

// The reply to quit is the last: its end is no loss.
void expect_end_of_control();
// Whether the server closed the control connection where a reply was
// expected; says so once, at the first call after the loss.
bool control_lost();
void report_control_lost();
