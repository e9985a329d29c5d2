#include "ftp/send.h"

#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "common/words.h"
#include "ftp/abort.h"
#include "ftp/arguments.h"
#include "ftp/client_state.h"
#include "ftp/data_connection.h"
#include "ftp/progress.h"
#include "ftp/texts.h"
#include "ftp/transfer_report.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/net.h"

namespace {

struct Upload {
    bool bind_reply_pending;  // SOCKS mode: the second BIND reply is still unread
    bool sent;                // every byte of the file went out
    bool failed;              // the transfer ended without it
};

// A mistyped name must not replace the remote file with an empty one, so
// the file is tried before anything is sent.
bool local_file_usable() {
    platform::FileHandle file = platform::open_for_reading(ftp.local_file_name);
    uint64_t size = 0;
    bool opened = file >= 0 && platform::file_size(file, &size);
    if (file >= 0) platform::close_file(file);
    if (!opened) {
        std::printf(kLocalFileNotOpenedNothingSent, ftp.local_file_name);
        return false;
    }
    return true;
}

void end_transfer(Upload& upload) {
    close_local_file();
    // After Ctrl+C the connection is reset, not closed in order: the server
    // must not take the cut file for a whole one.
    if (command_interrupted()) {
        abort_data_connection();
    } else {
        close_data_connection();
    }
    upload.failed = true;
}

// False (the connection closed, with a message) when the SOCKS server did
// not let the FTP server's connection through.
bool take_second_bind_reply(Upload& upload) {
    upload.bind_reply_pending = false;
    SecondBindReply second = receive_second_bind_reply();
    if (command_interrupted()) second = SecondBindReply::Refused;
    switch (second) {
    case SecondBindReply::Accepted: return true;
    case SecondBindReply::Refused:
    case SecondBindReply::Invalid: break;  // said so already, or Ctrl+C came
    case SecondBindReply::TimedOut: std::printf("%s", kTimeOut); break;
    case SecondBindReply::Ended: std::printf("%s", kDataClosedBeforeTheFile); break;
    }
    end_transfer(upload);
    return false;
}

enum class BlockSent { Whole, Failed, Stalled, Interrupted };

// Sends the block of the reply buffer whole, unless Ctrl+C comes: it is looked
// at after every send, whole or cut short by the signal, since a server that
// reads at a steady pace lets every send finish and the loop would otherwise
// never notice it.
BlockSent send_block(size_t length) {
    size_t done = 0;
    while (done < length) {
        int64_t start = platform::monotonic_milliseconds();
        long put = platform::send_bytes(ftp.data_socket, ftp.reply + done, length - done);
        // A server that stops reading must not hold put for ever. A send that
        // the time-out cut short reports what fitted at its start: no
        // progress since.
        if (put == platform::kSendTimedOut) return BlockSent::Stalled;
        if (put <= 0) return command_interrupted() ? BlockSent::Interrupted : BlockSent::Failed;
        done += static_cast<size_t>(put);
        ftp.byte_count += static_cast<uint64_t>(put);
        if (command_interrupted()) return BlockSent::Interrupted;
        if (done < length && platform::monotonic_milliseconds() - start >= kDataWaitSeconds * 1000) {
            return BlockSent::Stalled;
        }
    }
    return BlockSent::Whole;
}

void send_local_file(Upload& upload) {
    ftp.start_clock = clock_hundredths();
    ftp.local_file = platform::open_for_reading(ftp.local_file_name);
    uint64_t size = 0;
    if (ftp.local_file < 0 || !platform::file_size(ftp.local_file, &size)) {
        std::printf(kLocalFileNotOpenedClosed, ftp.local_file_name);
        end_transfer(upload);
        return;
    }
    ftp.file_size = size;
    // Closing a connection with these bytes unread would reset it and lose
    // the file's tail in the relay.
    if (upload.bind_reply_pending && !take_second_bind_reply(upload)) return;
    ftp.byte_count = 0;
    start_progress(ftp.file_size);
    while (ftp.byte_count < ftp.file_size) {
        uint64_t left = ftp.file_size - ftp.byte_count;
        unsigned long wanted = left < kReplyBufferSize ? left : kReplyBufferSize;
        long got = platform::read_file(ftp.local_file, ftp.reply, wanted);
        if (got <= 0) {
            end_progress();
            if (got < 0) {
                std::printf(kLocalFileUnreadable, ftp.local_file_name);
            } else {
                std::printf(kLocalFileShort, ftp.local_file_name, static_cast<unsigned long long>(ftp.byte_count),
                            static_cast<unsigned long long>(ftp.file_size));
            }
            end_transfer(upload);
            return;
        }
        BlockSent sent = send_block(static_cast<size_t>(got));
        if (sent == BlockSent::Whole) show_progress(ftp.byte_count);
        if (sent != BlockSent::Whole) {
            end_progress();
            if (sent == BlockSent::Interrupted || command_interrupted()) {
                end_transfer(upload);
                return;
            }
            std::printf(sent == BlockSent::Stalled ? kDataStalled : kSendEnded,
                        static_cast<unsigned long long>(ftp.byte_count),
                        static_cast<unsigned long long>(ftp.file_size));
            end_transfer(upload);
            return;
        }
    }
    end_progress();
    close_local_file();
    // The file's end: the server reads to it and closes its side, which the
    // loop waits for, so that the close leaves nothing unread to reset.
    platform::shutdown_sending(ftp.data_socket);
    upload.sent = true;
}

// What the server sends on the data connection is no file data: the second
// BIND reply, or the end of the connection.
void take_data_bytes(Upload& upload) {
    if (upload.bind_reply_pending) {
        take_second_bind_reply(upload);
        return;
    }
    long got = platform::recv_bytes(ftp.data_socket, ftp.console.output, sizeof ftp.console.output);
    if (got > 0 || got == platform::kReceiveTimedOut) return;
    close_data_connection();
    if (!upload.sent && !upload.failed) {
        std::printf("%s", kDataClosedBeforeTheFile);
        upload.failed = true;
    }
}

// Replies line by line; the file goes out at the "150", and the command
// ends with the last line of a final reply: after "226" with the report.
void run_transfer_loop(Upload& upload) {
    ReplyTracker tracker;
    bool ending = false, completed = false;
    while (!command_interrupted()) {
        if (ftp.server_ready && ftp.data_socket >= 0) {
            ftp.server_ready = false;
            if (!upload.sent && !upload.failed) send_local_file(upload);
            // The replies to ABOR come after the message that says what went.
            if (command_interrupted()) return;
        }
        if (!reply_line_held()) {
            int sockets[2] = {ftp.control_socket, ftp.data_socket};
            bool readable[2] = {false, false};
            int ready = platform::wait_readable(sockets, ftp.data_socket >= 0 ? 2 : 1, kDataWaitSeconds, readable);
            if (ready == 0) {
                std::printf("%s", kTimeOut);
                return;
            }
            if (ready < 0) return;
            if (readable[1]) take_data_bytes(upload);
            if (!readable[0]) continue;
        }
        ReplyLine r = read_reply(ReplyWait::Data);
        if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
        if (r != ReplyLine::Line) return;
        show_reply();
        ReplyPiece piece = track_reply(tracker, ftp.reply_line, ftp.reply_line_length);
        if (piece.opens && !ending) {
            if (reply_code_is(tracker, "150")) {
                ftp.server_ready = true;
            } else if (tracker.code[0] >= '2' && tracker.code[0] <= '5') {
                ending = true;
                completed = reply_code_is(tracker, "226");
                ftp.end_clock = clock_hundredths();
            }
        }
        if (ending && piece.closes) {
            if (completed && upload.sent) {
                report_transfer(ftp.local_file_name, ftp.byte_count, ftp.start_clock, ftp.end_clock);
            }
            return;
        }
    }
}

}  // namespace

void send_file(const char* verb) {
    ftp.byte_count = 0;
    ftp.server_ready = false;
    if (!choose_names(NameOrder::LocalFirst) || !local_file_usable()) return;
    note_transfer(Moved::Sent);
    std::snprintf(ftp.command, sizeof ftp.command, "%s %s\r\n", verb, ftp.argument_word);
    Upload upload = {ftp.socks_mode == 'Y', false, false};
    if (open_data_connection(DataVariant::Sending)) run_transfer_loop(upload);
    close_local_file();
    close_data_sockets();
}

void put_file() { send_file("STOR"); }
void append_file() { send_file("APPE"); }
