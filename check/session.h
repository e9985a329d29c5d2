// The client side of the SOCKS v5 exchange on one connection to the server,
// every wait bounded by the time-out, the peers served meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check/check_state.h"
#include "common/socks_wire.h"

namespace check {

// The messages are the kit's shared ones; check/ names them unqualified.
using namespace socks_wire;

struct Session {
    platform::Handle handle = -1;
    uint8_t buffer[kMaxReply] = {};
    size_t have = 0;  // bytes of the last message read
};

enum class Step { Done, Closed, TimedOut, Failed, Bad };

// Connects to the server; false with a detail.
bool connect_server(CheckState& s, Session& session, char* detail, size_t size);
void close_session(Session& session);

Step send_message(CheckState& s, Session& session, const uint8_t* bytes, size_t count, char* detail, size_t size);

// The method reply, the sub-negotiation's answer, or a request's reply; the
// detail names `after`, the step that the server was answering.
Step read_method_reply(CheckState& s, Session& session, uint8_t* method, const char* after, char* detail, size_t size);
Step read_auth_reply(CheckState& s, Session& session, uint8_t version, uint8_t* status, const char* after, char* detail,
                     size_t size);
// The answer to the kit's form: VER STATUS, whatever VER is.
Step read_auth_reply_any(CheckState& s, Session& session, uint8_t* status, const char* after, char* detail,
                         size_t size);
Step read_reply(CheckState& s, Session& session, Reply* reply, const char* after, char* detail, size_t size);

// Waits for the end of the connection: Closed when it came, Done when bytes
// came instead (left in session.buffer), TimedOut.
Step await_close(CheckState& s, Session& session);

// CheckerError: the checker could not build its own message, no fault of the server's.
enum class Opened { Ready, NeedsAuth, Failed, CheckerError };
// Connects, offers method 0 (and 2 with -u) and authenticates with RFC 1929
// when the server chooses 2.
Opened open_session(CheckState& s, Session& session, char* detail, size_t size);

// Sends a request and reads its reply; a Step other than Done leaves a detail.
Step request(CheckState& s, Session& session, uint8_t command, const SocksAddress& destination, Reply* reply,
             const char* what, char* detail, size_t size);

SocksAddress socks_address(const platform::Endpoint& e);
platform::Endpoint endpoint_of(const SocksAddress& a);
void shown_address(const SocksAddress& a, char* out, size_t size);

}  // namespace check
