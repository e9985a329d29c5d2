#include "ftp/retrieve.h"

#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "common/words.h"
#include "ftp/arguments.h"
#include "ftp/client_state.h"
#include "ftp/data_connection.h"
#include "ftp/texts.h"
#include "ftp/transfer_report.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/net.h"

namespace {



// Remote name into the argument word, local name into the local file name;
// false when a name does not fit (it is never cut).
bool choose_names() {
    bool cut = false;
    int words = count_words(ftp.console.line);
    if (words < 2) {
        ask_word(ftp.console, "\r\nenter file name: ", 19, ftp.argument_word, sizeof ftp.argument_word);
        extract_word(ftp.console.line, ftp.argument_word, sizeof ftp.argument_word, 1, &cut);
        if (cut) {
            std::printf("%s", kNameTooLong);
            return false;
        }
    } else if (!take_name_argument()) {
        return false;
    }
    if (words < 3) {
        std::memcpy(ftp.local_file_name, ftp.argument_word, sizeof ftp.local_file_name);
        return true;
    }
    extract_word(ftp.console.line, ftp.local_file_name, sizeof ftp.local_file_name, 3, &cut);
    if (std::strncmp(ftp.local_file_name, "con", 3) == 0) {
        ftp.console_mode = 1;
        return true;
    }
    if (cut) std::printf("%s", kNameTooLong);
    return !cut;
}

// Blocks of the data connection until the announced size has arrived.
void receive_blocks() {
    const uint64_t wanted = static_cast<uint64_t>(ftp.announced_size);
    for (;;) {
        long got = platform::recv_bytes(ftp.data_socket, ftp.reply, kReplyBufferSize);
        if (got == platform::kReceiveTimedOut) return;  // silent for 50 seconds: what came is kept
        if (got <= 0) {
            std::printf("Data connection ended after %llu of %lld announced bytes \n",
                        static_cast<unsigned long long>(ftp.byte_count), static_cast<long long>(ftp.announced_size));
            return;
        }
        ftp.byte_count += static_cast<uint64_t>(got);
        if (ftp.console_mode == 1) {
            platform::console_write(ftp.reply, static_cast<unsigned long>(got));
        } else if (platform::write_file(ftp.local_file, ftp.reply, static_cast<unsigned long>(got)) != got) {
            std::printf("Local file %s could not be written: transfer ended \n", ftp.local_file_name);
            return;
        }
        if (ftp.byte_count >= wanted) {
            ftp.end_clock = clock_hundredths();
            close_local_file();
            report_transfer(ftp.argument_word, ftp.byte_count, ftp.start_clock, ftp.end_clock);
            return;
        }
    }
}

// One transfer, started by the "150" reply in the reply buffer.
void transfer() {
    if (ftp.data_socket <= 0) return;  // a second "150": its connection is gone
    extract_word(ftp.reply, ftp.size_word, sizeof ftp.size_word, 9);
    ftp.announced_size = announced_size_of(ftp.size_word);
    ftp.start_clock = clock_hundredths();
    if (ftp.announced_size <= (ftp.console_mode == 1 ? 1 : 0)) {
        std::printf("%s", kCancelled);
        close_data_connection();
        return;
    }
    if (ftp.socks_mode == 'Y') {
        // The SOCKS server's second reply comes first; it is no file data.
        SecondBindReply second = receive_second_bind_reply();
        if (second == SecondBindReply::Ended) {
            std::printf("Data connection ended after 0 of %lld announced bytes \n",
                        static_cast<long long>(ftp.announced_size));
        }
        if (second != SecondBindReply::Accepted) {
            close_data_connection();
            return;
        }
    }
    if (ftp.console_mode == 0) {
        ftp.local_file = platform::create_or_replace(ftp.local_file_name);
        if (ftp.local_file < 0) {
            ftp.local_file = -1;
            std::printf("%s", kCancelled);
            close_data_connection();
            return;
        }
    }
    receive_blocks();
    close_local_file();
    close_data_connection();
}

// Every reply is taken whole: "150" starts a transfer, any other reply ends
// the command.
void run_reply_loop() {
    if (ftp.transfer_announced) transfer();
    for (;;) {
        ReplyLine r = take_reply(ReplyWait::Data);
        if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
        if (r != ReplyLine::Line || !reply_begins_with("150")) return;
        transfer();
    }
}

}  // namespace

int64_t announced_size_of(const char* word) {
    const char* p = word[0] == '(' ? word + 1 : word;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Saturates rather than overflows; no file comes near the bound.
    constexpr int64_t kBound = INT64_MAX / 10 - 10;
    int64_t value = 0;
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
    ftp.console_mode = 0;
    if (!choose_names()) return;
    std::snprintf(ftp.command, sizeof ftp.command, "RETR %s\r\n", ftp.argument_word);
    if (open_data_connection(DataVariant::Retrieval)) run_reply_loop();
    close_data_sockets();
}
