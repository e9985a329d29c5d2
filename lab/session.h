// One client connection: negotiation, then CONNECT, BIND or UDP ASSOCIATE.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "lab/net.h"
#include "lab/parse.h"

namespace lab {

// Reply codes of RFC 1928.
enum Rep : uint8_t {
    kSucceeded = 0,
    kGeneralFailure = 1,
    kNotAllowed = 2,
    kNetworkUnreachable = 3,
    kHostUnreachable = 4,
    kConnectionRefused = 5,
    kCommandNotSupported = 7,
    kAddressTypeNotSupported = 8,
};

constexpr int kStepTimeoutMs = 30000;

struct Session {
    unsigned long id = 0;
    Fd client;
    sockaddr_in peer{};
};

void run_session(Session& session);

// A 10-byte reply with an IPv4 address; false when it could not be sent.
bool send_reply(Session& session, uint8_t rep, in_addr address, uint16_t port, const char* what);

}  // namespace lab
