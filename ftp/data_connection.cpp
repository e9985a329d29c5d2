#include "ftp/data_connection.h"

#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "common/socks.h"
#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/reply_lines.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/net.h"

namespace {

const char kTimeOut[] = "interrupted --- time-out on select \r\n";

bool begins(const char* line, size_t length, const char* text) {
    size_t n = std::strlen(text);
    return length >= n && std::memcmp(line, text, n) == 0;
}

// --------------------------------------------------------- held control bytes

size_t held_line_length() {
    const char* start = ftp.held_reply + ftp.held_start;
    const void* lf = std::memchr(start, '\n', ftp.held_length);
    return lf == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
}

// One receive on the control connection, added to the held bytes.
long receive_into_held() {
    if (ftp.held_start > 0) {
        std::memmove(ftp.held_reply, ftp.held_reply + ftp.held_start, ftp.held_length);
        ftp.held_start = 0;
    }
    size_t room = sizeof ftp.held_reply - ftp.held_length;
    if (room == 0) return 0;
    long got = platform::recv_bytes(ftp.control_socket, ftp.held_reply + ftp.held_length, room);
    ftp.last_count = got < 0 ? -1 : static_cast<int32_t>(got);
    if (got > 0) ftp.held_length += static_cast<size_t>(got);
    return got;
}

void take_held(size_t n, const char** line, size_t* length) {
    *line = ftp.held_reply + ftp.held_start;
    *length = n;
    ftp.held_start += n;
    ftp.held_length -= n;
    if (ftp.held_length == 0) ftp.held_start = 0;
}

int wait_for_control() {
    bool readable = false;
    return platform::wait_readable(&ftp.control_socket, 1, kDataWaitSeconds, &readable);
}

// ------------------------------------------------------------ PORT replies

// The retrieval variant: replies are shown as they come until one begins
// with "200 ". A refusal (4xx or 5xx) ends the wait at once, after its last
// line: nothing else is coming.
bool await_port_acceptance() {
    char terminator[5] = {};
    bool inside = false, refused = false;
    for (;;) {
        const char* line = nullptr;
        size_t length = 0;
        ReplyLine r = next_reply_line(&line, &length);
        if (r == ReplyLine::TimedOut) {
            std::printf("%s", kTimeOut);
            return false;
        }
        if (r == ReplyLine::Ended) return false;
        platform::console_write(line, length);
        if (begins(line, length, "200 ")) return true;
        if (inside) {
            if (begins(line, length, terminator)) {
                inside = false;
                if (refused) return false;
            }
            continue;
        }
        if (!begins_with_code(line, length)) continue;
        refused = line[0] == '4' || line[0] == '5';
        if (length >= 4 && line[3] == '-') {
            std::memcpy(terminator, line, 3);
            terminator[3] = ' ';
            inside = true;
            continue;
        }
        if (refused) return false;
    }
}

// Shows a reply that ended a wait, and the rest of it when it is multi-line.
void show_ending_reply() {
    char terminator[5] = {};
    for (int n = 0;; ++n) {
        const char* line = nullptr;
        size_t length = 0;
        if (next_reply_line(&line, &length) != ReplyLine::Line) return;
        platform::console_write(line, length);
        if (n == 0) {
            if (!begins_with_code(line, length) || length < 4 || line[3] != '-') break;
            std::memcpy(terminator, line, 3);
            terminator[3] = ' ';
        } else if (begins(line, length, terminator)) {
            break;
        }
    }
    show_held_reply();
}

// Shows the first `shown` bytes of the last receive and keeps the rest for
// next_reply_line.
void show_and_hold(size_t shown) {
    size_t count = static_cast<size_t>(ftp.last_count);
    platform::console_write(ftp.reply, shown);
    size_t start = ftp.held_start + ftp.held_length;
    size_t rest = count - shown;
    if (rest > sizeof ftp.held_reply - start) rest = sizeof ftp.held_reply - start;
    std::memcpy(ftp.held_reply + start, ftp.reply + shown, rest);
    ftp.held_length += rest;
}

size_t first_line_length() {
    size_t count = static_cast<size_t>(ftp.last_count);
    const void* lf = std::memchr(ftp.reply, '\n', count);
    return lf == nullptr ? count : static_cast<size_t>(static_cast<const char*>(lf) - ftp.reply) + 1;
}

void close_if_open(int* socket) {
    if (*socket > 0) platform::close_socket(*socket);
    *socket = 0;
}

}  // namespace

void close_data_connection() { close_if_open(&ftp.data_socket); }

void close_local_file() {
    if (ftp.local_file >= 0) platform::close_file(ftp.local_file);
    ftp.local_file = -1;
}

// ------------------------------------------------------------ reply lines

ReplyLine next_reply_line(const char** line, size_t* length) {
    for (;;) {
        size_t n = held_line_length();
        if (n > 0 || ftp.held_length == sizeof ftp.held_reply) {
            take_held(n > 0 ? n : ftp.held_length, line, length);
            return ReplyLine::Line;
        }
        int ready = wait_for_control();
        long got = ready > 0 ? receive_into_held() : 0;
        if (got > 0) continue;
        if (ftp.held_length > 0) {
            take_held(ftp.held_length, line, length);
            return ReplyLine::Line;
        }
        return ready == 0 ? ReplyLine::TimedOut : ReplyLine::Ended;
    }
}

bool reply_line_held() { return held_line_length() > 0 || ftp.held_length == sizeof ftp.held_reply; }

void show_held_reply() {
    if (ftp.held_length > 0) platform::console_write(ftp.held_reply + ftp.held_start, ftp.held_length);
    forget_held_reply();
}

void forget_held_reply() {
    ftp.held_start = 0;
    ftp.held_length = 0;
}

// ------------------------------------------------------------------ steps

int open_listening_socket() {
    ftp.listening_socket = platform::tcp_socket();
    if (ftp.listening_socket < 0) {
        ftp.listening_socket = 0;
        std::printf("Unable to open passive socket \n");
        return 8;
    }
    int status = 0;
    if (platform::bind_any(ftp.listening_socket) != 0) {
        std::printf("Failed to bind passive socket\n");
        status = 4;
    }
    uint32_t address = 0;
    platform::local_name(ftp.listening_socket, &address, &ftp.listening_port);
    if (platform::listen_socket(ftp.listening_socket, 10) != 0) {
        std::printf("Listen failed ...\n");
        status = 4;
    }
    return status;
}

int socks_bind() {
    ftp.data_socket = 0;
    switch (socks_open(ftp.socks, &ftp.data_socket)) {
    case SocksOpen::Open: break;
    case SocksOpen::NoSocket: return 8;
    case SocksOpen::Unreachable: return 1;
    case SocksOpen::Refused: return 4;
    }
    SocksResult result = socks_request(ftp.socks, ftp.data_socket, kSocksBind, ftp.ftp_server_address,
                                       ftp.ftp_server_name, ftp.ftp_port);
    const char* failure = nullptr;
    switch (result) {
    case SocksResult::Success:
        if (ftp.socks.message_length < 10) failure = "Socks V5 invalid answer on bind \n";
        break;
    case SocksResult::NegativeAnswer: failure = "Socks V5 negative answer on bind \n"; break;
    case SocksResult::Unsendable: failure = kSocksNameTooLong; break;
    default: failure = "Socks V5 invalid bind answer \n"; break;
    }
    if (failure != nullptr) {
        std::printf("%s", failure);
        close_if_open(&ftp.data_socket);
        return 4;
    }
    std::memcpy(&ftp.bind_address, ftp.socks.message + 4, 4);
    std::memcpy(&ftp.bind_port, ftp.socks.message + 8, 2);
    // 0.0.0.0 stands for the SOCKS server's own address; no FTP server takes
    // it in a PORT command.
    compose_port_command(ftp.bind_address != 0 ? ftp.bind_address : ftp.socks.server_address, ftp.bind_port);
    return 0;
}

void compose_port_command(uint32_t address, uint16_t port) {
    uint8_t a[4], p[2];
    std::memcpy(a, &address, 4);  // network order: the first byte of the dotted form first
    std::memcpy(p, &port, 2);     // network order: high byte first
    std::snprintf(ftp.port_command, sizeof ftp.port_command, "PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], p[0],
                  p[1]);
}

int announce_port(DataVariant variant) {
    platform::send_bytes(ftp.control_socket, ftp.port_command, std::strlen(ftp.port_command));
    bool accepted = false;
    if (variant == DataVariant::Retrieval) {
        accepted = await_port_acceptance();
    } else {
        read_reply();
        accepted = block_begins_with("200");
        bool always_shown = variant == DataVariant::Sending && ftp.socks_mode != 'Y';
        if (accepted || always_shown) show_reply();
    }
    if (!accepted) return 4;
    platform::send_bytes(ftp.control_socket, ftp.command, std::strlen(ftp.command));
    return 0;
}

void await_data_connection(DataVariant variant) {
    ftp.data_socket = 0;
    // The retrieval variant watches the control connection too: a refused
    // transfer command must end the wait at once, and a "150" that comes
    // first is kept for the reply loop.
    bool watch_control = true;
    bool listing_announced = false;  // the listing variant has seen its "150"
    for (;;) {
        int sockets[2] = {ftp.listening_socket, ftp.control_socket};
        bool readable[2] = {false, false};
        int count = watch_control ? 2 : 1;
        int ready = platform::wait_readable(sockets, count, kDataWaitSeconds, readable);
        if (ready == 0) {
            std::printf("%s", kTimeOut);
            return;
        }
        if (ready < 0) return;
        bool accepted = false;
        if (readable[0]) {
            int s = platform::accept_connection(ftp.listening_socket);
            ftp.data_socket = s > 0 ? s : 0;
            accepted = true;
        }
        if (count == 2 && readable[1]) {
            switch (variant) {
            case DataVariant::Listing: {
                // The closing reply can come with the connection, after the
                // "150": it belongs after the listing and stays unread here.
                if (listing_announced && accepted) break;
                read_reply();
                if (listing_announced || !block_begins_with("150")) {
                    close_if_open(&ftp.data_socket);
                    show_reply();
                    return;
                }
                listing_announced = true;
                // So can the receive that holds the "150".
                show_and_hold(first_line_length());
                break;
            }
            case DataVariant::Sending: {
                long got = platform::recv_bytes(ftp.control_socket, ftp.console.output, sizeof ftp.console.output);
                ftp.last_count = got < 0 ? -1 : static_cast<int32_t>(got);
                if (got > 0) platform::console_write(ftp.console.output, static_cast<unsigned long>(got));
                if (got >= 3 && std::memcmp(ftp.console.output, "150", 3) == 0) {
                    ftp.server_ready = true;
                } else {
                    close_if_open(&ftp.data_socket);
                    return;
                }
                break;
            }
            case DataVariant::Retrieval: {
                long got = receive_into_held();
                const char* start = ftp.held_reply + ftp.held_start;
                if (got <= 0) {
                    close_if_open(&ftp.data_socket);
                    show_held_reply();
                    return;
                }
                if (ftp.held_length < 3 && held_line_length() == 0) break;  // too little to tell yet
                if (begins(start, ftp.held_length, "150")) {
                    watch_control = false;  // the reply loop takes it
                } else {
                    close_if_open(&ftp.data_socket);
                    show_ending_reply();
                    return;
                }
                break;
            }
            }
        }
        if (accepted) return;
    }
}

bool check_data_connection() {
    if (ftp.setup_status != 0) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        write_prompt(ftp.console, "The PORT command was not successfull\r\n", 38);
        return false;
    }
    if (ftp.data_socket < 1) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        write_prompt(ftp.console, "Can not build data connection \r\n", 32);
        return false;
    }
    return true;
}

bool open_data_connection(DataVariant variant) {
    ftp.data_socket = 0;
    ftp.listening_socket = 0;
    ftp.server_ready = false;
    forget_held_reply();
    int status = 0;
    if (ftp.socks_mode == 'Y') {
        status = socks_bind();
        if (status == 0) status = announce_port(variant);
    } else {
        status = open_listening_socket();
        if (status == 0) {
            compose_port_command(ftp.local_address, ftp.listening_port);
            status = announce_port(variant);
            if (status == 0) await_data_connection(variant);
        }
    }
    ftp.setup_status = status;
    if (!check_data_connection()) return false;
    // Every later receive on it waits as long as a readiness wait would.
    platform::set_receive_timeout(ftp.data_socket, kDataWaitSeconds);
    return true;
}

void close_data_sockets() {
    close_if_open(&ftp.data_socket);
    if (ftp.socks_mode != 'Y') close_if_open(&ftp.listening_socket);
}

SecondBindReply receive_second_bind_reply() {
    uint8_t reply[10];
    size_t have = 0;
    while (have < sizeof reply) {
        long got = platform::recv_bytes(ftp.data_socket, reply + have, sizeof reply - have);
        if (got == platform::kReceiveTimedOut) return SecondBindReply::TimedOut;
        if (got <= 0) return SecondBindReply::Ended;
        have += static_cast<size_t>(got);
    }
    if (reply[1] != 0) {
        std::printf("Socks V5 negative answer on bind \n");
        return SecondBindReply::Refused;
    }
    return SecondBindReply::Accepted;
}
