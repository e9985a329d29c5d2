// A client connection and the replies that every command sends on it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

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
// Greeting, sub-negotiation and request together: a client that holds a
// connection without finishing them is closed.
constexpr int kNegotiationSeconds = 10;

struct Session {
    unsigned long id = 0;
    Fd client;
    sockaddr_in peer{};
    int64_t negotiation_deadline_ms = 0;
};

// A 10-byte reply with an IPv4 address; false when it could not be sent.
bool send_reply(Session& session, uint8_t rep, in_addr address, uint16_t port, const char* what);

// Keeps the addresses the server may relay to; when none is left, logs the
// refusal and sends REP 2. False then.
bool keep_allowed(Session& session, const Request& request, std::vector<in_addr>& addresses);

}  // namespace lab
