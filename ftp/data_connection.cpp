#include "ftp/data_connection.h"

#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "common/socks.h"
#include "ftp/abort.h"
#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/texts.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/net.h"

namespace {

// The retrieval variant: replies are shown as they come until one with the
// code 200. A refusal (4xx or 5xx) ends the wait at once: nothing else is
// coming.
bool await_port_acceptance() {
    while (!command_interrupted()) {
        ReplyLine r = take_reply(ReplyWait::Data);
        if (r == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
        if (r != ReplyLine::Line) return false;
        if (reply_begins_with("200")) return true;
        if (reply_begins_with("4") || reply_begins_with("5")) return false;
    }
    return false;
}

void close_if_open(int* socket) {
    if (*socket > 0) platform::close_socket(*socket);
    *socket = 0;
}

// A reply while the connection is awaited; false when it ends the wait.
// The "150" of a retrieval is shown where it comes and kept in the reply
// buffer for the transfer.
bool take_awaited_reply(DataVariant variant) {
    if (take_reply(ReplyWait::Data) != ReplyLine::Line || !reply_begins_with("150")) return false;
    if (variant == DataVariant::Sending) ftp.server_ready = true;
    if (variant == DataVariant::Retrieval) ftp.transfer_announced = true;
    return true;
}

}  // namespace

void close_data_connection() { close_if_open(&ftp.data_socket); }

// ------------------------------------------------------------------ steps

int open_listening_socket() {
    ftp.listening_socket = platform::tcp_socket();
    if (ftp.listening_socket < 0) {
        ftp.listening_socket = 0;
        std::printf("%s", kNoListeningSocket);
        return 8;
    }
    int status = 0;
    // Only the address on which the FTP server reaches us: a listener on
    // every address would let any caller take the data connection.
    uint32_t control_address = 0;
    uint16_t control_port = 0;
    if (platform::local_name(ftp.control_socket, &control_address, &control_port) != 0 || control_address == 0) {
        control_address = ftp.local_address;
    }
    ftp.port_address = control_address;
    if (platform::bind_address(ftp.listening_socket, ftp.port_address) != 0) {
        std::printf("%s", kBindFailed);
        status = 4;
    }
    uint32_t address = 0;
    platform::local_name(ftp.listening_socket, &address, &ftp.listening_port);
    if (platform::listen_socket(ftp.listening_socket, 10) != 0) {
        std::printf("%s", kListenFailed);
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
    // Bounded as the data commands' other waits: a server that takes BIND and
    // never answers must not hold the command for ever.
    SocksResult result = socks_request(ftp.socks, ftp.data_socket, kSocksBind, ftp.ftp_server_address,
                                       ftp.ftp_server_name, ftp.ftp_port, kDataWaitSeconds);
    const char* failure = nullptr;
    switch (result) {
    case SocksResult::Success:
        if (ftp.socks.message_length < 10) failure = kBindAnswerInvalid;
        break;
    case SocksResult::NegativeAnswer: failure = kBindRefused; break;
    case SocksResult::Unsendable: failure = kSocksNameTooLong; break;
    case SocksResult::TimedOut: failure = kNoBindReply; break;
    default: failure = kBindAnswerShort; break;
    }
    if (failure != nullptr) {
        if (!command_interrupted()) std::printf("%s", failure);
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
    send_command_text(ftp.port_command, std::strlen(ftp.port_command));
    ftp.port_sent_at = platform::monotonic_milliseconds();
    bool accepted = false;
    if (variant == DataVariant::Retrieval) {
        accepted = await_port_acceptance();
    } else {
        // Shown when accepted; sending directly shows a refusal too.
        bool always_shown = variant == DataVariant::Sending && ftp.socks_mode != 'Y';
        accepted = take_reply(ReplyWait::Unbounded, always_shown ? nullptr : "200") == ReplyLine::Line &&
                   reply_begins_with("200");
    }
    if (!accepted) return 4;
    send_command_text(ftp.command, std::strlen(ftp.command));
    return 0;
}

namespace {

// The FTP server's address, the only one from which a data connection is taken.
uint32_t ftp_server_peer() {
    uint32_t address = 0;
    uint16_t port = 0;
    if (platform::peer_name(ftp.control_socket, &address, &port) == 0) return address;
    return ftp.ftp_server_address;
}

// Seconds left of the wait that began when PORT was sent; 0 once it is over.
int seconds_left() { return seconds_until(ftp.port_sent_at + kDataWaitSeconds * 1000); }

}  // namespace

void await_data_connection(DataVariant variant) {
    ftp.data_socket = 0;
    const uint32_t server = ftp_server_peer();
    // Every variant watches the control connection too: a refused transfer
    // command ends the wait at once. After the "150" a retrieval leaves the
    // control connection to its reply loop; the listing and sending variants
    // end the wait at any further reply, but one that comes with the
    // connection belongs after the transfer and stays unread.
    bool watch_control = true, announced = false;
    while (!command_interrupted()) {
        int sockets[2] = {ftp.listening_socket, ftp.control_socket};
        bool readable[2] = {false, false};
        bool held = watch_control && !announced && reply_line_held();
        int left = seconds_left();
        int ready =
            left == 0 && !held ? 0 : platform::wait_readable(sockets, watch_control ? 2 : 1, held ? 0 : left, readable);
        if (ready < 0) return;
        if (ready == 0 && !held) {
            std::printf("%s", kTimeOut);
            return;
        }
        bool control_ready = watch_control && (held || readable[1]);
        if (control_ready && !(announced && readable[0])) {
            if (!take_awaited_reply(variant) || announced) return;
            announced = true;
            watch_control = variant != DataVariant::Retrieval;
        }
        if (readable[0]) {
            uint32_t peer = 0;
            int s = platform::accept_connection(ftp.listening_socket, &peer);
            if (s > 0 && peer != server) {
                // Whoever called first is not necessarily the server: such a
                // caller gets nothing, and the server may still come.
                platform::close_socket(s);
                std::printf(kForeignDataConnection, platform::dotted(peer));
                continue;
            }
            ftp.data_socket = s > 0 ? s : 0;
            return;
        }
    }
}

bool check_data_connection() {
    if (ftp.setup_status != 0) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        write_prompt(ftp.console, prompt_whole(kPortFailed));
        return false;
    }
    if (ftp.data_socket < 1) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        write_prompt(ftp.console, prompt_whole(kNoDataConnection));
        return false;
    }
    return true;
}

bool open_data_connection(DataVariant variant) {
    ftp.data_socket = 0;
    ftp.listening_socket = 0;
    ftp.server_ready = false;
    ftp.transfer_announced = false;
    int status = 0;
    if (ftp.socks_mode == 'Y') {
        status = socks_bind();
        if (status == 0) status = announce_port(variant);
    } else {
        status = open_listening_socket();
        if (status == 0) {
            compose_port_command(ftp.port_address, ftp.listening_port);
            status = announce_port(variant);
            if (status == 0) await_data_connection(variant);
        }
    }
    ftp.setup_status = status;
    // After Ctrl+C the set-up says nothing of its own: the abort follows.
    if (command_interrupted()) return false;
    if (!check_data_connection()) return false;
    // Every later receive on it waits as long as a readiness wait would.
    platform::set_receive_timeout(ftp.data_socket, kDataWaitSeconds);
    platform::set_send_timeout(ftp.data_socket, kDataWaitSeconds);
    return true;
}

void close_data_sockets() {
    // After Ctrl+C ABOR goes first, and an upload's connection is reset.
    if (command_interrupted()) abort_data_connection();
    close_if_open(&ftp.data_socket);
    if (ftp.socks_mode != 'Y') close_if_open(&ftp.listening_socket);
}

namespace {

// Joins pieces until `want` bytes of the reply are there.
SecondBindReply receive_bind_bytes(uint8_t* reply, size_t* have, size_t want) {
    while (*have < want) {
        long got = platform::recv_bytes(ftp.data_socket, reply + *have, want - *have);
        if (got == platform::kReceiveTimedOut) return SecondBindReply::TimedOut;
        if (got <= 0) return SecondBindReply::Ended;
        *have += static_cast<size_t>(got);
    }
    return SecondBindReply::Accepted;
}

}  // namespace

SecondBindReply receive_second_bind_reply() {
    // As long as the first reply's form: 10 bytes for an IPv4 address, 7 + n
    // for a name, 22 for an IPv6 address. Not a byte more is taken: the
    // file's data follows.
    uint8_t reply[4 + 1 + 255 + 2];
    size_t have = 0;
    SecondBindReply r = receive_bind_bytes(reply, &have, 4);
    if (r != SecondBindReply::Accepted) return r;
    if (reply[1] != 0) {
        std::printf("%s", kBindRefused);
        return SecondBindReply::Refused;
    }
    size_t length = 0;
    switch (reply[3]) {
    case 1: length = 10; break;
    case 4: length = 22; break;
    case 3:
        r = receive_bind_bytes(reply, &have, 5);
        if (r != SecondBindReply::Accepted) return r;
        length = 7 + reply[4];
        break;
    default: std::printf("%s", kBindAnswerInvalid); return SecondBindReply::Invalid;
    }
    return receive_bind_bytes(reply, &have, length);
}
