#include "common/socks.h"

#include <cstdio>
#include <cstring>

#include "common/socks_texts.h"
#include "common/socks_wire.h"
#include "common/words.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

// Overwrites through a volatile pointer, so that the stores are not dropped
// as dead ones.
void wipe(void* bytes, size_t count) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace

void ask_socks_credentials(SocksItems& socks, ConsoleItems& console) {
    write_prompt(console, prompt_less_last(kSocksAskMethod));
    read_console_line(console);
    if (console.line[0] != 'Y' && console.line[0] != 'y') {
        socks.method = 0;
        return;
    }
    write_prompt(console, prompt_whole(kSocksAskUser));
    read_console_line(console);
    extract_word(console.line, socks.user, sizeof socks.user, 1);
    platform::console_set_echo(false);
    write_prompt(console, prompt_whole(kSocksAskPassword));
    read_secret_line(console);
    extract_word(console.line, socks.password, sizeof socks.password, 1);
    wipe(console.line, sizeof console.line);
    socks.method = 2;
}

namespace {

// The kit's form: RFC 1929's layout with the version 5, and empty fields
// allowed (a user who declined still answers method 2 with 5, 0, 0).
size_t build_kit_user_password(const SocksItems& socks, uint8_t* m) {
    size_t user_length = std::strlen(socks.user);
    size_t password_length = std::strlen(socks.password);
    if (user_length > 255 || password_length > 255 || 3 + user_length + password_length > kSocksMessageSize) {
        return 0;
    }
    m[0] = 5;  // the version, where RFC 1929 has 1: the kit's server expects it
    m[1] = static_cast<uint8_t>(user_length);
    std::memcpy(m + 2, socks.user, user_length);
    m[2 + user_length] = static_cast<uint8_t>(password_length);
    std::memcpy(m + 3 + user_length, socks.password, password_length);
    return 3 + user_length + password_length;
}

// The user name and password sub-negotiation; its result code.
uint8_t socks_subnegotiate(SocksItems& socks, int socket) {
    uint8_t* m = socks.message;
    size_t length = socks.subnegotiation_version == 5
                        ? build_kit_user_password(socks, m)
                        : socks_wire::build_user_password(socks_wire::kUserPasswordVersion, socks.user, socks.password,
                                                          m, kSocksMessageSize);
    if (length == 0) return 20;
    long sent = platform::send_bytes(socket, m, length);
    wipe(m, length);  // the password is not left lying in the buffer
    if (sent <= 0) return 20;
    socks.message_length = platform::recv_bytes(socket, m, kSocksMessageSize);
    if (socks.message_length < 2) return 10;
    if (m[1] != 0) return 5;
    socks.form_settled = true;
    return 0;
}

// Whether a failed negotiation is the kit's form refused (a status not 0, or
// the connection closed) with RFC 1929's still to try.
bool may_try_rfc1929(const SocksItems& socks, SocksResult result) {
    if (result != SocksResult::IncorrectNegotiation || socks.form_settled || socks.subnegotiation_version != 5) {
        return false;
    }
    if (socks.negotiation_result != 5 && socks.negotiation_result != 10) return false;
    // RFC 1929 has no empty name or password: with them there is nothing to try.
    uint8_t probe[socks_wire::kMaxUserPassword];
    size_t length = socks_wire::build_user_password(socks_wire::kUserPasswordVersion, socks.user, socks.password, probe,
                                                    sizeof probe);
    wipe(probe, sizeof probe);
    return length != 0 && !platform::interrupt_noted();
}

}  // namespace

SocksResult socks_authenticate(SocksItems& socks, int socket) {
    static const uint8_t with_authentication[] = {5, 2, 2, 0};
    static const uint8_t without_authentication[] = {5, 1, 0};
    if (socks.method == 2) {
        std::memcpy(socks.message, with_authentication, sizeof with_authentication);
        platform::send_bytes(socket, socks.message, sizeof with_authentication);
    } else {
        std::memcpy(socks.message, without_authentication, sizeof without_authentication);
        platform::send_bytes(socket, socks.message, sizeof without_authentication);
    }
    socks.message_length = platform::recv_bytes(socket, socks.message, kSocksMessageSize);
    if (socks.message_length < 2) return SocksResult::InvalidAnswer;
    uint8_t selected = socks.message[1];
    if (selected == 255) return SocksResult::NotAccepted;
    if (selected == 2) {
        socks.negotiation_result = socks_subnegotiate(socks, socket);
    } else {
        socks.negotiation_result = selected == 0 ? 0 : 50;
    }
    return socks.negotiation_result == 0 ? SocksResult::Success : SocksResult::IncorrectNegotiation;
}

namespace {

// Builds the request in the message buffer; its length, or 0 when the name
// is too long for its one-byte length field.
size_t compose_socks_request(SocksItems& socks, uint8_t command, uint32_t address, const char* name, uint16_t port) {
    uint8_t* m = socks.message;
    m[0] = 5;        // version
    m[1] = command;  // 1 CONNECT, 2 BIND, 3 UDP ASSOCIATE
    m[2] = 0;        // reserved
    if (address != 0) {
        m[3] = 1;  // IPv4 address
        std::memcpy(m + 4, &address, 4);
        std::memcpy(m + 8, &port, 2);
        return 10;
    }
    size_t length = std::strlen(name);
    if (length > 255) return 0;  // the length is one byte: never wrap it
    m[3] = 3;                    // a name for the server to resolve
    m[4] = static_cast<uint8_t>(length);
    std::memcpy(m + 5, name, length);
    std::memcpy(m + 5 + length, &port, 2);
    return 7 + length;
}

// The length of the reply that begins the peeked bytes; what follows it
// (the FTP greeting, say) belongs to the connection's next reader.
long own_reply_length(const uint8_t* m, long count) {
    if (count < 4) return count;
    long own = count;
    switch (m[3]) {
    case 1: own = 10; break;
    case 3: own = count >= 5 ? 7 + m[4] : count; break;
    case 4: own = 22; break;
    default: break;
    }
    return own < count ? own : count;
}

}  // namespace

SocksResult socks_request(SocksItems& socks, int socket, uint8_t command, uint32_t address, const char* name,
                          uint16_t port, int wait_seconds) {
    size_t length = compose_socks_request(socks, command, address, name, port);
    if (length == 0) return SocksResult::Unsendable;
    platform::send_bytes(socket, socks.message, length);
    if (wait_seconds > 0) {
        bool readable = false;
        const platform::Socket list[] = {socket};
        int ready = platform::wait_readable(list, 1, wait_seconds, &readable);
        if (ready == 0) {
            socks.message_length = 0;
            return SocksResult::TimedOut;
        }
        // A failed wait (a signal came) is a failed receive.
        if (ready < 0) {
            socks.message_length = -1;
            return SocksResult::InvalidAnswer;
        }
    }
    long seen = platform::peek_bytes(socket, socks.message, kSocksMessageSize);
    if (seen <= 0) {
        socks.message_length = seen;
        return SocksResult::InvalidAnswer;
    }
    socks.message_length =
        platform::recv_bytes(socket, socks.message, static_cast<unsigned long>(own_reply_length(socks.message, seen)));
    if (socks.message_length < 2) return SocksResult::InvalidAnswer;
    return socks.message[1] != 0 ? SocksResult::NegativeAnswer : SocksResult::Success;
}

SocksOpen socks_open(SocksItems& socks, int* socket) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int s = platform::tcp_socket();
        if (s < 0) return SocksOpen::NoSocket;
        // After Ctrl+C in a data command a failure is no news of the server.
        if (platform::connect_ipv4(s, socks.server_address, platform::to_network16(socks.server_port)) < 0) {
            if (!platform::interrupt_noted()) std::printf(kSocksUnreachable, platform::dotted(socks.server_address));
            platform::close_socket(s);
            return SocksOpen::Unreachable;
        }
        SocksResult result = socks_authenticate(socks, s);
        if (result == SocksResult::Success) {
            *socket = s;
            return SocksOpen::Open;
        }
        platform::close_socket(s);
        if (attempt == 0 && may_try_rfc1929(socks, result)) {
            // Most servers hold to RFC 1929's version 1 and refuse the kit's 5.
            std::printf("%s", kSocksTryingRfc1929);
            socks.subnegotiation_version = socks_wire::kUserPasswordVersion;
            socks.form_settled = true;
            continue;
        }
        if (!platform::interrupt_noted()) std::printf("%s", socks_authentication_message(result));
        return SocksOpen::Refused;
    }
    return SocksOpen::Refused;
}

void wipe_socks_credentials(SocksItems& socks, ConsoleItems& console) {
    wipe(socks.user, sizeof socks.user);
    wipe(socks.password, sizeof socks.password);
    wipe(socks.message, sizeof socks.message);
    wipe(console.line, sizeof console.line);
}

const char* socks_authentication_message(SocksResult result) {
    switch (result) {
    case SocksResult::InvalidAnswer: return kSocksAuthenticationInvalid;
    case SocksResult::NotAccepted: return kSocksAuthenticationRefused;
    default: return kSocksAuthenticationIncorrect;
    }
}
