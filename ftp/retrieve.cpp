#include "ftp/retrieve.h"

#include <cstdio>

#include "common/words.h"
#include "ftp/abort.h"
#include "ftp/arguments.h"
#include "ftp/client_state.h"
#include "ftp/data_connection.h"
#include "ftp/progress.h"
#include "ftp/texts.h"
#include "ftp/transfer_report.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/splice.h"

namespace {

// How many names a get tries for the temporary file beside its target.
constexpr int kPartNames = 10;

// Where the bytes go: a regular file (or a name not taken yet) is received
// into a temporary file of its own beside it, with the old file's mode, and
// replaced only by a whole file; anything else (a FIFO, a device, a
// terminal) is written in place.
bool open_local_target() {
    ftp.part_name[0] = '\0';
    unsigned mode = 0;
    platform::FileKind kind = platform::file_kind(ftp.local_file_name, &mode);
    if (kind == platform::FileKind::Other) {
        ftp.local_file = platform::create_or_replace(ftp.local_file_name);
        return ftp.local_file >= 0;
    }
    int wanted = kind == platform::FileKind::Regular ? static_cast<int>(mode) : -1;
    for (int n = 0; n < kPartNames; ++n) {
        if (n == 0) {
            std::snprintf(ftp.part_name, sizeof ftp.part_name, "%s.part", ftp.local_file_name);
        } else {
            std::snprintf(ftp.part_name, sizeof ftp.part_name, "%s.part.%d", ftp.local_file_name, n);
        }
        ftp.local_file = platform::create_new(ftp.part_name, wanted);
        if (ftp.local_file >= 0) return true;
    }
    ftp.part_name[0] = '\0';
    return false;
}

// A transfer that did not complete leaves the target as it was: what came
// stays in the temporary file, which is said (after Ctrl+C, by the
// interrupt's message), and an empty one goes.
void keep_partial() {
    close_local_file();
    if (ftp.part_name[0] == '\0') return;
    if (ftp.byte_count == 0) {
        platform::remove_file(ftp.part_name);
        ftp.part_name[0] = '\0';
        return;
    }
    if (!command_interrupted()) say_partial_kept();
}

void complete_transfer() {
    ftp.end_clock = clock_hundredths();
    close_local_file();
    bool replaced = ftp.part_name[0] == '\0' || platform::rename_file(ftp.part_name, ftp.local_file_name);
    report_transfer(ftp.argument_word, ftp.byte_count, ftp.start_clock, ftp.end_clock);
    if (!replaced) std::printf(kPartNotRenamed, ftp.part_name, ftp.local_file_name);
    ftp.part_name[0] = '\0';
    // Text mode may add line ends; a data connection that someone else took
    // over shows this way too.
    if (ftp.byte_count > static_cast<uint64_t>(ftp.announced_size)) {
        std::printf(kMoreThanAnnounced, static_cast<unsigned long long>(ftp.byte_count),
                    static_cast<unsigned long long>(ftp.announced_size));
    }
}

enum class Block { Data, Ended, Silent, FileFailed };

// The next block of the data connection, into the file or onto the console;
// the byte count grows by what reached them. Into a file the bytes go through
// the kernel's pipe where the file takes it, else through the reply buffer.
Block take_block() {
    if (ftp.console_mode == 0 && ftp.splice_ready) {
        unsigned long written = 0;
        platform::Spliced r = platform::splice_to_file(ftp.splice_pipe, ftp.data_socket, ftp.local_file, kSpliceBlock,
                                                       ftp.reply, kReplyBufferSize, &written);
        ftp.byte_count += written;
        switch (r) {
        case platform::Spliced::Moved: return Block::Data;
        case platform::Spliced::Unsupported: ftp.splice_ready = false; return Block::Data;
        case platform::Spliced::TimedOut: return Block::Silent;
        case platform::Spliced::FileFailed: return Block::FileFailed;
        case platform::Spliced::Ended:
        case platform::Spliced::SocketFailed: return Block::Ended;
        }
    }
    long got = platform::recv_bytes(ftp.data_socket, ftp.reply, kReplyBufferSize);
    if (got == platform::kReceiveTimedOut) return Block::Silent;
    if (got <= 0) return Block::Ended;
    if (ftp.console_mode == 1) {
        platform::console_write(ftp.reply, static_cast<unsigned long>(got));
        ftp.byte_count += static_cast<uint64_t>(got);
        return Block::Data;
    }
    long written = platform::write_file(ftp.local_file, ftp.reply, static_cast<unsigned long>(got));
    if (written > 0) ftp.byte_count += static_cast<uint64_t>(written);
    return written == got ? Block::Data : Block::FileFailed;
}

// Blocks of the data connection until it ends: in stream mode the end of the
// connection is the end of the file, whatever size was announced. True when
// the transfer is complete.
bool receive_blocks() {
    const uint64_t announced = static_cast<uint64_t>(ftp.announced_size);
    Block block = Block::Data;
    do {
        block = take_block();
        if (block == Block::Data) show_progress(ftp.byte_count);
    } while (block == Block::Data && !command_interrupted());
    end_progress();
    if (command_interrupted()) return false;
    if (block == Block::FileFailed) {
        std::printf(kLocalFileUnwritable, ftp.local_file_name);
        return false;
    }
    // The end, or silence after all that was announced: a server that does
    // not close its end has sent the file.
    if (ftp.byte_count < announced) {
        if (block == Block::Silent) {
            std::printf(kDataSilent, static_cast<unsigned long long>(ftp.byte_count),
                        static_cast<unsigned long long>(announced));
        } else {
            std::printf(kDataEndedEarly, static_cast<unsigned long long>(ftp.byte_count),
                        static_cast<long long>(ftp.announced_size));
        }
        return false;
    }
    complete_transfer();
    return true;
}

// One transfer, started by the "150" reply in the reply buffer.
void transfer() {
    if (ftp.data_socket < 0) return;  // a second "150": its connection is gone
    extract_word(ftp.reply, ftp.size_word, sizeof ftp.size_word, 9);
    bool sized = false;
    ftp.announced_size = announced_size_of(ftp.size_word, &sized);
    ftp.start_clock = clock_hundredths();
    // An empty file is fetched as any other; the console shows no file of
    // one byte or less.
    bool cancelled = ftp.console_mode == 1 ? ftp.announced_size <= 1 : !sized || ftp.announced_size < 0;
    if (cancelled) {
        std::printf("%s", kCancelled);
        close_data_connection();
        return;
    }
    if (ftp.socks_mode == 'Y') {
        // The SOCKS server's second reply comes first; it is no file data.
        SecondBindReply second = receive_second_bind_reply();
        if (command_interrupted()) return;
        if (second == SecondBindReply::Ended)
            std::printf(kDataEndedEarly, 0ULL, static_cast<long long>(ftp.announced_size));
        if (second == SecondBindReply::TimedOut) std::printf("%s", kNoSecondBindReply);
        if (second != SecondBindReply::Accepted) {
            close_data_connection();
            return;
        }
    }
    if (ftp.console_mode == 0) {
        // One pipe for the whole session, made at the first get.
        if (ftp.splice_pipe.read_end < 0) platform::open_splice_pipe(&ftp.splice_pipe);
        ftp.splice_ready = ftp.splice_pipe.read_end >= 0;
        if (!open_local_target()) {
            ftp.local_file = -1;
            std::printf("%s", kCancelled);
            close_data_connection();
            return;
        }
        start_progress(static_cast<uint64_t>(ftp.announced_size));
    }
    if (!receive_blocks() && ftp.console_mode == 0) keep_partial();
    close_local_file();
    close_data_connection();
}

// Every reply is taken whole: "150" starts a transfer, any other reply ends
// the command.
void run_reply_loop() {
    if (ftp.transfer_announced) transfer();
    while (!command_interrupted()) {
        ReplyLine r = take_reply(ReplyWait::Data);
        if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
        if (r != ReplyLine::Line || !reply_begins_with("150")) return;
        transfer();
    }
}

}  // namespace

int64_t announced_size_of(const char* word, bool* has_digits) {
    const char* p = word[0] == '(' ? word + 1 : word;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Saturates rather than overflows; no file comes near the bound.
    constexpr int64_t kBound = INT64_MAX / 10 - 10;
    int64_t value = 0;
    if (has_digits != nullptr) *has_digits = *p >= '0' && *p <= '9';
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > kBound) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

void retrieve_file() {
    ftp.byte_count = 0;
    ftp.part_name[0] = '\0';
    ftp.console_mode = 0;
    if (!choose_names(NameOrder::RemoteFirst)) return;
    note_transfer(Moved::Received);
    std::snprintf(ftp.command, sizeof ftp.command, "RETR %s\r\n", ftp.argument_word);
    if (open_data_connection(DataVariant::Retrieval)) run_reply_loop();
    close_data_sockets();
}
