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

// Serves the peers for `ms`, or until `watch` becomes readable.
bool settle(CheckState& s, int ms, platform::Handle watch);

}  // namespace check
