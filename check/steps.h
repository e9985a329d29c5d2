// What the checks share: a session for a check, an echo through it, a REP's verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check/check_state.h"
#include "check/session.h"

namespace check {

constexpr uint64_t kMiB = uint64_t{1} << 20;

struct Scratch {
    Session session;
    char detail[kDetailSize] = {};
};

void hex_of(const Session& session, char* out, size_t size);

// Opens a session for a check, or gives the check its verdict: false then.
bool open_for(CheckState& s, CheckId id, Scratch& x);

// Echoes `bytes` each way over a granted connection; true when identical.
bool echo_through(CheckState& s, platform::Handle h, uint64_t bytes, uint32_t seed, char* detail, size_t size,
                  bool* ended_early = nullptr);

// The checker's own listening port that nothing listens on.
platform::Handle closed_port(CheckState& s, platform::Endpoint* at);

// A CONNECT through a fresh session; false after giving the check its verdict.
bool connect_to(CheckState& s, CheckId id, Scratch& x, const SocksAddress& to, Reply* reply);

void finish_rep(CheckState& s, CheckId id, Verdict verdict, const Reply& reply, const Session& session);

// Whether the TCP echo peer's record holds a connection of this check's, from
// another socket than the checker's, that echoed `bytes`; a detail for when
// not (which says when the peer had to turn connections away).
bool through_peer(const CheckState& s, uint64_t bytes, char* detail, size_t size);

// Whether a reply carries back the address that was asked for: what a server
// does that answers a request by repeating it.
bool repeats_request(const SocksAddress& asked, const Reply& reply);

// The address a granted BIND or UDP ASSOCIATE names (`what`: "BIND" or
// "relay"), 0.0.0.0 meaning the server's: false after the check's verdict when
// it repeats the request, is a name, is one of the checker's own sockets, or
// lies off the server (the checker contacts no other host).
bool address_to_contact(CheckState& s, CheckId id, const SocksAddress& asked, const Reply& reply,
                        const Session& session, const char* what, platform::Endpoint* out);

// Serves the peers for `ms`, or until `watch` becomes readable.
bool settle(CheckState& s, int ms, platform::Handle watch);

}  // namespace check
