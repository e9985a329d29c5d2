#include "ftp/abort.h"

#include <cstdio>

#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/retrieve.h"
#include "ftp/texts.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"

void begin_data_command() {
    ftp.moved = Moved::Nothing;
    ftp.abort_sent = false;
    ftp.owed_before = replies_owed();
    platform::catch_interrupt();
}

bool command_interrupted() { return platform::interrupt_noted(); }

void note_transfer(Moved moved) { ftp.moved = moved; }

void abort_data_connection() {
    if (!ftp.abort_sent) {
        ftp.abort_sent = true;
        send_text("ABOR\r\n");
    }
    if (ftp.data_socket > 0) {
        if (ftp.moved == Moved::Sent) {
            platform::reset_connection(ftp.data_socket);
        } else {
            platform::close_socket(ftp.data_socket);
        }
        ftp.data_socket = 0;
    }
}

void end_data_command() {
    if (!command_interrupted()) {
        platform::release_interrupt();
        return;
    }
    abort_data_connection();
    if (ftp.moved == Moved::Received) {
        std::printf(kInterruptedReceived, static_cast<unsigned long long>(ftp.byte_count), ftp.argument_word);
        say_partial_kept();
    } else if (ftp.moved == Moved::Sent) {
        std::printf(kInterruptedSent, static_cast<unsigned long long>(ftp.byte_count), ftp.local_file_name);
    }
    // The transfer's own reply (426, or 226 when it had ended) and ABOR's:
    // every reply still owed, within one wait.
    platform::release_interrupt();
    ftp.reply_deadline = platform::monotonic_milliseconds() + kDataWaitSeconds * 1000;
    while (replies_owed() > ftp.owed_before) {
        ReplyLine r = take_reply(ReplyWait::UntilDeadline);
        if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
        if (r != ReplyLine::Line) break;
    }
}
