#include "ftp/control.h"

#include <cstdio>
#include <cstring>

#include "ftp/client_state.h"
#include "ftp/interpreter.h"
#include "platform/console.h"
#include "platform/net.h"

namespace {

// The first bytes of the reply being handled: later blocks of a multi-line
// reply overwrite the buffer, but the code tests look at its first block.
char reply_start[5];
size_t reply_start_length = 0;

void note_reply_start() {
    reply_start_length = ftp.last_count <= 0 ? 0 : static_cast<size_t>(ftp.last_count < 4 ? ftp.last_count : 4);
    std::memcpy(reply_start, ftp.reply, reply_start_length);
}

bool block_holds(const char* terminator) {
    if (ftp.last_count <= 0) return false;
    return memmem(ftp.reply, static_cast<size_t>(ftp.last_count), terminator, std::strlen(terminator)) != nullptr;
}

}  // namespace

bool block_begins_with(const char* text) {
    size_t length = std::strlen(text);
    return ftp.last_count >= static_cast<int32_t>(length) && std::memcmp(ftp.reply, text, length) == 0;
}

bool reply_begins_with(const char* text) {
    size_t length = std::strlen(text);
    return reply_start_length >= length && std::memcmp(reply_start, text, length) == 0;
}

void read_reply() {
    ftp.last_count = static_cast<int32_t>(platform::recv_bytes(ftp.control_socket, ftp.reply, kReplyBufferSize));
    if (ftp.last_count < 0) ftp.last_count = -1;
}

void show_reply() {
    if (ftp.last_count > 0) platform::console_write(ftp.reply, static_cast<unsigned long>(ftp.last_count));
}

void finish_multiline_reply(const char* terminator) {
    std::snprintf(ftp.reply_terminator, sizeof ftp.reply_terminator, "%s", terminator);
    ftp.more_lines = block_holds(ftp.reply_terminator) ? 0 : 1;
    while (ftp.more_lines == 1) {
        read_reply();
        if (ftp.last_count <= 0) {
            ftp.more_lines = 0;
            break;
        }
        if (block_holds(ftp.reply_terminator)) ftp.more_lines = 0;
        show_reply();
    }
}

void complete_reply() {
    if (reply_start_length == 4 && reply_start[3] == '-') {
        char terminator[5] = {reply_start[0], reply_start[1], reply_start[2], ' ', '\0'};
        finish_multiline_reply(terminator);
    }
}

void take_reply() {
    read_reply();
    show_reply();
    note_reply_start();
    complete_reply();
}

void exchange_command(size_t length) {
    platform::send_bytes(ftp.control_socket, ftp.command, length);
    take_reply();
}

void exchange_command_multiline(size_t length) { exchange_command(length); }

namespace {

size_t compose_command(const char* verb, const char* word) {
    int n = std::snprintf(ftp.command, sizeof ftp.command, "%s %s\r\n", verb, word);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

void login() {
    read_reply();
    show_reply();
    note_reply_start();
    if (!reply_begins_with("220")) {
        complete_reply();
        return;
    }
    complete_reply();

    ask_word(ftp.console, "enter user name: ", 17, ftp.first_word, sizeof ftp.first_word);
    exchange_command(compose_command("USER", ftp.first_word));
    if (reply_start_length < 4) return;

    if (reply_begins_with("331")) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        ask_secret_word(ftp.console, "enter password:  ", 16, ftp.first_word, sizeof ftp.first_word);
        exchange_command(compose_command("PASS", ftp.first_word));
        std::memset(ftp.first_word, 0, sizeof ftp.first_word);
    }
    if (reply_begins_with("230")) {
        run_command_loop();
        return;
    }
    if (reply_begins_with("332")) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        ask_word(ftp.console, "enter account data:  ", 20, ftp.first_word, sizeof ftp.first_word);
        exchange_command(compose_command("ACCT", ftp.first_word));
    }
}

void run_dialogue() { login(); }
