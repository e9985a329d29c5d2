#include "ftp/abort.h"

#include <cstdio>

#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/texts.h"
#include "ftp/transfer_report.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

// Replies owed that are not this command's: the late ones are taken at its
// first send, and the replies of commands whose wait ended long ago are not
// awaited again.
int owed_by_others() { return replies_owed() - ftp.late_replies; }

int owed_by_command() { return owed_by_others() - ftp.owed_before; }

}  // namespace

void begin_data_command() {
    ftp.moved = Moved::Nothing;
    ftp.abort_sent = false;
    ftp.owed_before = owed_by_others();
    platform::catch_interrupt();
}

bool command_interrupted() { return platform::interrupt_noted(); }

void note_transfer(Moved moved) { ftp.moved = moved; }

void abort_data_connection() {
    if (!ftp.abort_sent) {
        ftp.abort_sent = true;
        send_urgent("ABOR\r\n");
    }
    if (ftp.data_socket >= 0) {
        if (ftp.moved == Moved::Sent) {
            platform::reset_connection(ftp.data_socket);
        } else {
            platform::close_socket(ftp.data_socket);
        }
        ftp.data_socket = platform::kNoSocket;
    }
}

void end_data_command() {
    if (!command_interrupted()) {
        platform::release_interrupt();
        return;
    }
    abort_data_connection();
    // From here a Ctrl+C is a second one: it ends the wait for the replies.
    platform::catch_interrupt();
    if (ftp.moved == Moved::Received) {
        std::printf(kInterruptedReceived, static_cast<unsigned long long>(ftp.byte_count), ftp.argument_word);
        say_partial_kept();
    } else if (ftp.moved == Moved::Sent) {
        std::printf(kInterruptedSent, static_cast<unsigned long long>(ftp.byte_count), ftp.local_file_name);
    }
    // The transfer's own reply (426, or 226 when it had ended) and ABOR's:
    // every reply still owed, within one wait. A second Ctrl+C ends the wait;
    // what has not come by then is taken when it comes.
    ftp.reply_deadline = platform::monotonic_milliseconds() + kDataWaitSeconds * 1000;
    ReplyLine r = ReplyLine::Line;
    while (r == ReplyLine::Line && owed_by_command() > 0) r = take_reply(ReplyWait::UntilDeadline);
    if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
    if (r == ReplyLine::Interrupted) std::printf(kRepliesStillOwed, owed_by_command());
    if (r == ReplyLine::TimedOut || r == ReplyLine::Interrupted) ftp.late_replies += owed_by_command();
    platform::release_interrupt();
}
