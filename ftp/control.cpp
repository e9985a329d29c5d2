#include "ftp/control.h"

#include <cstdio>
#include <cstring>

#include "ftp/client_state.h"
#include "ftp/texts.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

size_t held_line_length() {
    const char* start = ftp.held_reply + ftp.held_start;
    const void* lf = std::memchr(start, '\n', ftp.held_length);
    return lf == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
}

bool held_full() { return ftp.held_length == sizeof ftp.held_reply; }

// One receive on the control connection, added to the held bytes. Ended
// when the connection has ended (or the receive failed): nothing more comes.
ReplyLine receive_into_held() {
    if (ftp.held_start > 0) {
        std::memmove(ftp.held_reply, ftp.held_reply + ftp.held_start, ftp.held_length);
        ftp.held_start = 0;
    }
    size_t room = sizeof ftp.held_reply - ftp.held_length;
    long got = platform::recv_bytes(ftp.control_socket, ftp.held_reply + ftp.held_length, room);
    if (got < 0 && platform::interrupt_noted()) return ReplyLine::Interrupted;
    if (got <= 0) {
        ftp.control_ended = true;
        return ReplyLine::Ended;
    }
    ftp.held_length += static_cast<size_t>(got);
    return ReplyLine::Line;
}

// The seconds that a wait of this kind may take now.
int wait_seconds(ReplyWait wait) {
    return wait == ReplyWait::UntilDeadline ? seconds_until(ftp.reply_deadline) : kDataWaitSeconds;
}

void take_held(size_t n) {
    ftp.reply_line = ftp.held_reply + ftp.held_start;
    ftp.reply_line_length = n;
    ftp.held_start += n;
    ftp.held_length -= n;
    if (ftp.held_length == 0) ftp.held_start = 0;
}

// Makes sure a whole line (or all that will come of one) is held.
ReplyLine fill_line(ReplyWait wait) {
    while (held_line_length() == 0 && !held_full()) {
        if (ftp.control_ended || ftp.control_socket < 0) return ReplyLine::Ended;
        if (wait != ReplyWait::Unbounded) {
            bool readable = false;
            int seconds = wait_seconds(wait);
            int ready = seconds == 0 ? 0 : platform::wait_readable(&ftp.control_socket, 1, seconds, &readable);
            if (ready == 0) return ReplyLine::TimedOut;
            if (ready < 0 && platform::interrupt_noted()) return ReplyLine::Interrupted;
            if (ready < 0) {
                ftp.control_ended = true;
                return ReplyLine::Ended;
            }
        }
        ReplyLine received = receive_into_held();
        if (received != ReplyLine::Line) return received;
    }
    return ReplyLine::Line;
}

}  // namespace

int seconds_until(int64_t deadline) {
    int64_t left = deadline - platform::monotonic_milliseconds();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

ReplyLine read_reply(ReplyWait wait) {
    ReplyLine filled = fill_line(wait);
    size_t n = held_line_length();
    if (filled == ReplyLine::Line) {
        take_held(n > 0 ? n : ftp.held_length);
        return ReplyLine::Line;
    }
    // What came of a line before the end or the wait's limit is shown as it
    // is; an interrupted wait leaves it for the replies that follow.
    if (ftp.held_length > 0 && filled != ReplyLine::Interrupted) {
        take_held(ftp.held_length);
        return ReplyLine::Line;
    }
    ftp.reply_line_length = 0;
    if (filled == ReplyLine::Ended && !ftp.quit_sent && ftp.control_state == ControlState::Open) {
        ftp.control_state = ControlState::Lost;
    }
    return filled;
}

void show_reply() {
    if (ftp.reply_line_length > 0) platform::console_write(ftp.reply_line, ftp.reply_line_length);
}

bool reply_line_held() { return held_line_length() > 0 || held_full(); }

bool begins_with_code(const char* line, size_t length) {
    if (length < 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    return true;
}

ReplyPiece track_reply(ReplyTracker& tracker, const char* piece, size_t length) {
    ReplyPiece result = {false, false};
    bool line_start = !tracker.mid_line;
    tracker.mid_line = length == 0 || piece[length - 1] != '\n';
    if (line_start) {
        if (!tracker.inside) {
            if (begins_with_code(piece, length)) {
                result.opens = true;
                std::memcpy(tracker.code, piece, 3);
                tracker.code[3] = '\0';
                tracker.inside = length >= 4 && piece[3] == '-';
                tracker.ends_at_line_end = !tracker.inside;
            }
        } else if (length >= 4 && std::memcmp(piece, tracker.code, 3) == 0 && piece[3] == ' ') {
            tracker.inside = false;
            tracker.ends_at_line_end = true;
        }
    }
    if (tracker.ends_at_line_end && !tracker.mid_line) {
        tracker.ends_at_line_end = false;
        result.closes = true;
        // A preliminary reply answers no command for good.
        if (tracker.code[0] != '1') ++ftp.final_replies;
    }
    return result;
}

bool reply_code_is(const ReplyTracker& tracker, const char* code) {
    return std::strncmp(tracker.code, code, std::strlen(code)) == 0;
}

ReplyLine finish_multiline_reply(ReplyTracker& tracker, ReplyWait wait, bool shown) {
    for (;;) {
        ReplyLine r = read_reply(wait);
        if (r != ReplyLine::Line) return r;
        if (shown) show_reply();
        if (track_reply(tracker, ftp.reply_line, ftp.reply_line_length).closes) return ReplyLine::Line;
    }
}

ReplyLine take_reply(ReplyWait wait, const char* shown_if) {
    ftp.last_count = 0;
    ftp.reply[0] = '\0';
    ReplyLine r = read_reply(wait);
    if (r != ReplyLine::Line) return r;
    size_t length = ftp.reply_line_length;
    std::memcpy(ftp.reply, ftp.reply_line, length);
    ftp.reply[length] = '\0';
    ftp.last_count = static_cast<int32_t>(length);
    bool shown = shown_if == nullptr || reply_begins_with(shown_if);
    if (shown) show_reply();
    ReplyTracker tracker;
    ReplyPiece piece = track_reply(tracker, ftp.reply, length);
    if (piece.opens) return piece.closes ? ReplyLine::Line : finish_multiline_reply(tracker, wait, shown);
    // A line without a code is a reply of its own that no code test takes:
    // waiting for more would wait for ever.
    ++ftp.final_replies;
    while (tracker.mid_line) {
        r = read_reply(wait);
        if (r != ReplyLine::Line) return r;
        if (shown) show_reply();
        track_reply(tracker, ftp.reply_line, ftp.reply_line_length);
    }
    return ReplyLine::Line;
}

bool reply_begins_with(const char* text) {
    size_t length = std::strlen(text);
    return static_cast<size_t>(ftp.last_count) >= length && std::memcmp(ftp.reply, text, length) == 0;
}

namespace {

// Whether bytes of a reply are at hand without waiting: a whole line held,
// or the socket readable now.
bool reply_waiting() {
    if (reply_line_held()) return true;
    if (ftp.control_ended || ftp.control_socket < 0) return false;
    bool readable = false;
    return platform::wait_readable(&ftp.control_socket, 1, 0, &readable) > 0;
}

// A reply taken outside the exchange of a command: one still owed when
// `late`, otherwise one that nobody asked for, which answers no command.
// Line when it was read to its end.
ReplyLine take_reply_between(bool late) {
    int before = ftp.final_replies;
    ReplyLine r = take_reply(ReplyWait::Data);
    if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
    if (r != ReplyLine::Line || ftp.final_replies == before) return r;
    if (late) {
        --ftp.late_replies;
    } else {
        ftp.final_replies = before;
    }
    return r;
}

}  // namespace

void send_command_text(const char* text, size_t length) {
    // What came before the command is no reply to it: the replies still owed
    // and those nobody asked for are shown as they are.
    while (reply_waiting()) {
        if (take_reply_between(ftp.late_replies > 0) != ReplyLine::Line) break;
    }
    if (control_lost()) return;
    send_urgent_text(text, length);
    // Owed replies that have not come yet come before this command's.
    while (ftp.late_replies > 0) {
        ReplyLine r = take_reply_between(true);
        if (r == ReplyLine::TimedOut) ftp.late_replies = 0;
        if (r != ReplyLine::Line) break;
    }
}

void send_urgent_text(const char* text, size_t length) {
    ++ftp.commands_sent;
    platform::send_bytes(ftp.control_socket, text, length);
}

int replies_owed() { return ftp.commands_sent - ftp.final_replies; }

void exchange_command(size_t length) {
    send_command_text(ftp.command, length);
    take_reply();
}

void exchange_command_multiline(size_t length) { exchange_command(length); }

void exchange_text_command(const char* text, size_t length) {
    if (length >= sizeof ftp.command) return;
    std::memcpy(ftp.command, text, length);
    ftp.command[length] = '\0';
    exchange_command(length);
}

void expect_end_of_control() { ftp.quit_sent = true; }

bool control_lost() { return ftp.control_state != ControlState::Open; }

void report_control_lost() {
    if (ftp.control_state != ControlState::Lost) return;
    ftp.control_state = ControlState::Reported;
    std::printf("%s", kControlClosed);
}
