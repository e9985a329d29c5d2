// What the checks share: a session for a check, an echo through it, a REP's verdict.
#include "check/steps.h"

#include <cstdio>
#include <cstring>

#include "check/contact.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {

// The text shows whatever the session's buffer holds at the moment of the call, so take it before
// doing anything more with the session. The callers here use it to quote a reply's raw bytes in a
// verdict.
void hex_of(const Session& session, char* out, size_t size) { hex_text(session.buffer, session.have, 24, out, size); }

// Opens a session for a check, or gives the check its verdict: false then.
bool open_for(CheckState& s, CheckId id, Scratch& x) {
    // NeedsAuth and CheckerError end as Skipped because neither says how the server behaves; only
    // Failed counts against it.
    switch (open_session(s, x.session, x.detail, sizeof x.detail)) {
    case Opened::Ready: return true;
    case Opened::NeedsAuth:
    case Opened::CheckerError: finish_check(s, id, Verdict::Skipped, "%s", x.detail); break;
    case Opened::Failed: finish_check(s, id, Verdict::Fail, "%s", x.detail); break;
    }
    // A session that did not become Ready is closed here, so a caller that gets false just
    // returns. After true the caller owns the session and has to close it.
    close_session(x.session);
    return false;
}

// Echoes `bytes` each way over a granted connection; true when identical.
bool echo_through(CheckState& s, platform::Handle h, uint64_t bytes, uint32_t seed, char* detail, size_t size,
                  bool* ended_early) {
    Transfer t;
    t.handle = h;
    t.seed = seed;
    t.to_send = t.to_receive = bytes;
    TransferEnd end = drive(s, t);
    // Done says only that the bytes moved; UINT64_MAX in mismatch_at stands for no differing byte.
    // Both must hold, or an echo of the right length with one wrong byte would pass.
    if (end == TransferEnd::Done && t.mismatch_at == UINT64_MAX) return true;
    transfer_detail(s, t, end, detail, size);
    // The note about refused connections is appended after the transfer's own text. The test of
    // `at` against `size` keeps the unsigned `size - at` from wrapping.
    size_t at = std::strlen(detail);
    if (s.turned_away > 0 && at < size) std::snprintf(detail + at, size - at, kPeerFull, s.turned_away);
    // Written on failure only, so a caller that reads it after true must have set it beforehand. A
    // stall or a mismatch gives false here.
    if (ended_early != nullptr) *ended_early = end == TransferEnd::Closed;
    return false;
}

// The checker's own listening port that nothing listens on.
platform::Handle closed_port(CheckState& s, platform::Endpoint* at) {
    // Port 0 lets the system pick a free port, and local_endpoint then tells which. The handle
    // stays open to keep the port taken, so the caller closes it; when binding fails the result is
    // negative and `*at` is untouched.
    platform::Endpoint e = s.listen;
    e.port = 0;
    int error = 0;
    platform::Handle h = platform::stream_bound(e, &error);
    if (h >= 0) platform::local_endpoint(h, at);
    return h;
}

// A CONNECT through a fresh session; false after giving the check its verdict.
bool connect_to(CheckState& s, CheckId id, Scratch& x, const SocksAddress& to, Reply* reply) {
    // The verdict has been given and the session closed by open_for, so nothing is left to undo.
    if (!open_for(s, id, x)) return false;
    if (request(s, x.session, kCommandConnect, to, reply, "the CONNECT request", x.detail, sizeof x.detail) !=
        Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", x.detail);
        close_session(x.session);
        return false;
    }
    // True means a reply arrived, not that the server granted it: the caller still has to look at
    // `reply->rep` and close the session.
    return true;
}

// The caller picks the verdict, as the same refusal can be a failure in one check and something
// milder in another.
void finish_rep(CheckState& s, CheckId id, Verdict verdict, const Reply& reply, const Session& session) {
    char hex[200];
    hex_of(session, hex, sizeof hex);
    finish_check(s, id, verdict, kRepFailed, reply.rep, rep_name(reply.rep), hex);
}

// Serves the peers for `ms`, or until `watch` becomes readable.
bool settle(CheckState& s, int ms, platform::Handle watch) {
    // The deadline is fixed once, so rounds spent serving the peers do not lengthen the wait.
    // Callers with nothing to watch pass -1 and get a plain pause. The cap on rounds ends the loop
    // even if the clock does not advance, and that counts as not ready.
    int64_t deadline = platform::monotonic_milliseconds() + ms;
    for (int round = 0; round < 10000; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) return false;
        bool ready = false;
        pump(s, static_cast<int>(left), watch, &ready);
        if (ready) return true;
    }
    return false;
}

bool through_peer(const CheckState& s, uint64_t bytes, char* detail, size_t size) {
    if (served_connection(s, bytes) != nullptr) return true;
    // snprintf returns the length it wanted, which may exceed `size`. The test below therefore
    // comes before the subtraction that finds the room left for the second text.
    int at = std::snprintf(detail, size, "%s", kNotThroughPeer);
    if (s.turned_away > 0 && at >= 0 && static_cast<size_t>(at) < size) {
        std::snprintf(detail + at, size - static_cast<size_t>(at), kPeerFull, s.turned_away);
    }
    return false;
}

bool repeats_request(const SocksAddress& asked, const Reply& reply) {
    // Equal lengths are established before memcmp runs, so both arrays are compared over the same
    // count. A refusal never counts as a repeat, whatever address it carries.
    return reply.rep == 0 && reply.bound.type == asked.type && reply.bound.length == asked.length &&
           reply.bound.port == asked.port && std::memcmp(reply.bound.bytes, asked.bytes, asked.length) == 0;
}

bool address_to_contact(CheckState& s, CheckId id, const SocksAddress& asked, const Reply& reply,
                        const Session& session, const char* what, platform::Endpoint* out) {
    char shown[300];
    shown_address(reply.bound, shown, sizeof shown);
    // Names are turned down before endpoint_of, which is left with numeric addresses; looking a
    // name up could lead to another host.
    if (reply.bound.type == kAtypName) {
        finish_check(s, id, Verdict::Fail, kNamedHost, shown, what);
        return false;
    }
    platform::Endpoint at = endpoint_of(reply.bound);
    if (at.family == 0) {
        char hex[200];
        hex_of(session, hex, sizeof hex);
        // `what` is "BIND" or "relay", so its first letter is enough to choose the request's name.
        finish_check(s, id, Verdict::Fail, kBadReply, what[0] == 'B' ? "the BIND request" : "the UDP ASSOCIATE request",
                     hex);
        return false;
    }
    // Only the address is replaced. A reply of all zeros with port 5000 becomes the server's
    // address with port 5000; copying s.server alone would leave the proxy's own port in `at`. The
    // substitution comes before the tests below so that they judge the address that would really
    // be contacted.
    if (platform::is_unspecified(at)) {
        uint16_t port = at.port;
        at = s.server;
        at.port = port;
    }
    // A peer that was not started has family 0 and is passed over in the loop.
    const platform::Endpoint peers[] = {s.tcp_peer4, s.tcp_peer6, s.sink_at, s.udp_peer_at};
    bool own = is_own(s, at);
    for (const platform::Endpoint& p : peers)
        own = own || (p.family != 0 && platform::same_address(p, at) && p.port == at.port);
    if (own) {
        finish_check(s, id, Verdict::Fail, kOwnSocket, what);
        return false;
    }
    // This compares the reply as received, not `at`, so an all-zero address sent and returned
    // still counts as a repeat. `*out` is set only after the last test has passed.
    if (repeats_request(asked, reply)) {
        finish_check(s, id, Verdict::Fail, "%s", kRepeatsRequest);
        return false;
    }
    if (!may_contact(s, at)) {
        platform::endpoint_text(at, shown, sizeof shown);
        finish_check(s, id, Verdict::Fail, kNotContacted, shown, what);
        return false;
    }
    *out = at;
    return true;
}

}  // namespace check
