// The SOCKS v5 client exchange (RFC 1928, with user name and password).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/prompts.h"
#include "common/socks_texts.h"

constexpr size_t kSocksMessageSize = 524;

// The SOCKS items that each program keeps in its own state record.
struct SocksItems {
    uint32_t server_address = 0;     // network order; 0 when there is none
    uint16_t server_port = 1080;     // host order
    uint8_t method = 0;              // 2: user name and password, else 0
    uint8_t negotiation_result = 0;  // of the last method negotiation
    // The sub-negotiation's form: the kit's (version 5) until a server
    // refuses it, then RFC 1929's (version 1). Settled once a form worked or
    // the one retry was made: a run changes form at most once.
    uint8_t subnegotiation_version = 5;
    bool form_settled = false;
    char user[256] = {};
    char password[256] = {};
    uint8_t message[kSocksMessageSize] = {};
    long message_length = 0;  // bytes of the last reply in the message buffer
};

enum class SocksResult {
    Success,
    InvalidAnswer,         // fewer than 2 bytes, a closed connection or a failed receive
    NotAccepted,           // the server selected method 255
    IncorrectNegotiation,  // see the negotiation result
    NegativeAnswer,        // REP not 0
    Unsendable,            // the destination name does not fit its one-byte length
    TimedOut,              // no reply within the wait
};

enum SocksCommand : uint8_t { kSocksConnect = 1, kSocksBind = 2, kSocksUdpAssociate = 3 };

void ask_socks_credentials(SocksItems& socks, ConsoleItems& console);
SocksResult socks_authenticate(SocksItems& socks, int socket);
// Destination: the address when it is not 0, else the name (ATYP 3). With
// `wait_seconds` above 0 the reply is awaited that long at most.
SocksResult socks_request(SocksItems& socks, int socket, uint8_t command, uint32_t address, const char* name,
                          uint16_t port, int wait_seconds = 0);

// A stream connection to the SOCKS server with the method negotiated on it:
// the control connection, every BIND and the UDP association open it so.
enum class SocksOpen { Open, NoSocket, Unreachable, Refused };
// Writes the message of an unreachable server or a failed negotiation (none
// when no socket could be made) and closes what it opened; `socket` is set
// only when the result is Open. A server that refuses the kit's form of the
// credentials is asked once more, on a new connection, with RFC 1929's.
SocksOpen socks_open(SocksItems& socks, int* socket);

// The credentials and every buffer that held them, overwritten: at exit.
void wipe_socks_credentials(SocksItems& socks, ConsoleItems& console);

// The message for a failed socks_authenticate, the same for every caller.
const char* socks_authentication_message(SocksResult result);
