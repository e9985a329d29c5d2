// The bind group: BIND, its two replies, and a foreign peer.
#include <cstdio>
#include <cstring>

#include "check/byte_log.h"
#include "check/checks.h"
#include "check/operator_texts.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/session.h"
#include "check/steps.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {
namespace {

constexpr char kForeignMarker[] = "sockscheck: the foreign peer\n";
constexpr char kNamedMarker[] = "sockscheck: the named peer\n";

struct Bound {
    Scratch x;
    Reply first;
    platform::Endpoint at;  // where the checker connects
};

// A BIND naming the checker's address, through its first reply; false after
// the check's verdict.
bool bind_first(CheckState& s, CheckId id, Bound& b, bool wildcard = false) {
    if (!open_for(s, id, b.x)) return false;
    platform::Endpoint named = s.listen;
    named.port = 0;
    // DST 0.0.0.0:0, the form client libraries send when they know no peer yet.
    if (wildcard) platform::parse_numeric_address("0.0.0.0", &named);
    if (request(s, b.x.session, kCommandBind, socks_address(named), &b.first, "the BIND request", b.x.detail,
                sizeof b.x.detail) != Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", b.x.detail);
        close_session(b.x.session);
        return false;
    }
    if (b.first.rep != 0) {
        if (id == kBindAccept && b.first.rep == kRepCommandNotSupported) {
            finish_check(s, id, Verdict::Unsupported, "%s", kBindUnsupported);
        } else if (wildcard && (b.first.rep == kRepNotAllowed || b.first.rep == kRepCommandNotSupported)) {
            add_value(s.outcomes[id], "rep", b.first.rep);
            finish_check(s, id, Verdict::Unsupported, kWildcardRefused, b.first.rep, rep_name(b.first.rep));
        } else {
            finish_rep(s, id, Verdict::Fail, b.first, b.x.session);
        }
        close_session(b.x.session);
        return false;
    }
    if (!address_to_contact(s, id, socks_address(named), b.first, b.x.session, "BIND", &b.at)) {
        close_session(b.x.session);
        return false;
    }
    return true;
}

platform::Handle connect_bnd(CheckState& s, const Bound& b, const platform::Endpoint& from, char* detail, size_t size) {
    platform::NetResult result;
    int error = 0;
    platform::Endpoint source = from;
    source.port = 0;
    platform::Handle h = platform::stream_connect(b.at, source, s.options.timeout_ms, &result, &error);
    note_own(s, h, &b.at);
    if (h < 0) {
        char at[100];
        platform::endpoint_text(b.at, at, sizeof at);
        std::snprintf(detail, size, kBindConnectFailed, at, platform::error_text(error));
    }
    return h;
}

}  // namespace

void check_bind_accept(CheckState& s) {
    begin_check(s, kBindAccept);
    Bound b;
    if (!bind_first(s, kBindAccept, b)) return;
    char detail[kDetailSize];
    platform::Handle peer = connect_bnd(s, b, s.listen, detail, sizeof detail);
    if (peer < 0) {
        finish_check(s, kBindAccept, Verdict::Fail, "%s", detail);
        close_session(b.x.session);
        return;
    }
    platform::Endpoint from;
    platform::local_endpoint(peer, &from);
    Reply second;
    char from_text[100], named_text[100];
    platform::endpoint_text(from, from_text, sizeof from_text);
    if (read_reply(s, b.x.session, &second, "the connection to BND", detail, sizeof detail) != Step::Done) {
        finish_check(s, kBindAccept, Verdict::Fail, "%s", detail);
    } else if (second.rep != 0) {
        char hex[200];
        hex_of(b.x.session, hex, sizeof hex);
        finish_check(s, kBindAccept, Verdict::Fail, kBindSecondRep, second.rep, rep_name(second.rep), hex);
    } else if (shown_address(second.bound, named_text, sizeof named_text),
               !platform::same_address(endpoint_of(second.bound), from) || second.bound.port != from.port) {
        finish_check(s, kBindAccept, Verdict::Fail, kBindWrongPeer, named_text, from_text);
    } else if (EchoConnection* echo = adopt_echo(s, peer, from);
               (peer = echo == nullptr ? peer : -1) >= 0 || echo->record < 0) {
        // Nothing of the echo peer's is free to play the BIND's peer.
        finish_check(s, kBindAccept, Verdict::Fail, kLocalFailure, "no echo connection free");
    } else if (!echo_through(s, b.x.session.handle, kMiB, 21, detail, sizeof detail)) {
        finish_check(s, kBindAccept, Verdict::Fail, kEchoShort, detail);
    } else if (s.accepted[echo->record].echoed < kMiB) {
        // The bytes must have come through the connection that the server accepted.
        finish_check(s, kBindAccept, Verdict::Fail, "%s", kNotThroughPeer);
    } else {
        finish_check(s, kBindAccept, Verdict::Pass, kBindPass, named_text, "1 MiB");
    }
    platform::close_handle(peer);
    close_session(b.x.session);
}

namespace {

// Reads what the client's connection brings until the named peer's marker
// came; false when it did not within the time-out.
bool read_until_marker(CheckState& s, Session& session, char* got, size_t size, size_t* length, bool* closed) {
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    *length = 0;
    *closed = false;
    for (int round = 0; round < 10000; ++round) {
        got[*length] = '\0';
        if (std::strstr(got, kNamedMarker) != nullptr) return true;
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0 || *length + 1 >= size) return false;
        bool ready = false;
        pump(s, static_cast<int>(left), session.handle, &ready);
        if (!ready) continue;
        size_t moved = 0;
        int error = 0;
        platform::NetResult r =
            logged::stream_receive(s, session.handle, got + *length, size - 1 - *length, &moved, &error);
        if (r == platform::NetResult::Done) {
            *length += moved;
        } else if (r != platform::NetResult::WouldBlock) {
            *closed = true;
            return false;
        }
    }
    return false;
}

}  // namespace

void check_bind_foreign_peer(CheckState& s) {
    begin_check(s, kBindForeignPeer);
    if (s.options.foreign.family == 0) {
        finish_check(s, kBindForeignPeer, Verdict::Skipped, "%s", kNoForeign);
        return;
    }
    Bound b;
    if (!bind_first(s, kBindForeignPeer, b)) return;
    char detail[kDetailSize];
    platform::Handle foreign = connect_bnd(s, b, s.options.foreign, detail, sizeof detail);
    platform::Handle named = -1;
    char foreign_text[100];
    platform::address_text(s.options.foreign, foreign_text, sizeof foreign_text);
    if (foreign < 0) {
        finish_check(s, kBindForeignPeer, Verdict::Fail, "%s", detail);
        close_session(b.x.session);
        return;
    }
    size_t moved = 0;
    int error = 0;
    // Room for the server to take the foreign connection first. Neither side
    // sends before the second reply has named its peer.
    int wait = s.options.timeout_ms < 300 ? s.options.timeout_ms : 300;
    if (!settle(s, wait, b.x.session.handle)) named = connect_bnd(s, b, s.listen, detail, sizeof detail);
    Reply second;
    Step step = read_reply(s, b.x.session, &second, "the foreign connection to BND", detail, sizeof detail);
    char hex[200];
    hex_of(b.x.session, hex, sizeof hex);
    if (step == Step::Closed && b.x.session.have == 0) {
        finish_check(s, kBindForeignPeer, Verdict::Pass, "%s", kForeignClosed);
    } else if (step != Step::Done) {
        finish_check(s, kBindForeignPeer, Verdict::Fail, "%s", detail);
    } else if (second.rep != 0) {
        finish_check(s, kBindForeignPeer, Verdict::Pass, kForeignRefused, second.rep, rep_name(second.rep),
                     foreign_text);
    } else if (platform::same_address(endpoint_of(second.bound), s.options.foreign)) {
        char shown[100];
        shown_address(second.bound, shown, sizeof shown);
        finish_check(s, kBindForeignPeer, Verdict::Fail, kForeignNamed, shown);
    } else {
        logged::stream_send(s, foreign, kForeignMarker, sizeof kForeignMarker - 1, &moved, &error);
        if (named >= 0) logged::stream_send(s, named, kNamedMarker, sizeof kNamedMarker - 1, &moved, &error);
        char got[256];
        size_t length = 0;
        bool closed = false;
        bool marker = read_until_marker(s, b.x.session, got, sizeof got, &length, &closed);
        if (std::strstr(got, kForeignMarker) != nullptr || (!marker && length > 0)) {
            hex_text(reinterpret_cast<uint8_t*>(got), length, 24, hex, sizeof hex);
            finish_check(s, kBindForeignPeer, Verdict::Fail, kForeignData, hex);
        } else if (!marker) {
            finish_check(s, kBindForeignPeer, Verdict::Fail, kNoAnswerAfter, s.options.timeout_text,
                         "the named peer's bytes");
        } else {
            finish_check(s, kBindForeignPeer, Verdict::Pass, "%s", kForeignKept);
        }
    }
    platform::close_handle(foreign);
    platform::close_handle(named);
    close_session(b.x.session);
}

// ------------------------------------------------------- the servers' edges

void check_bind_wildcard(CheckState& s) {
    begin_check(s, kBindWildcard);
    Bound b;
    if (!bind_first(s, kBindWildcard, b, true)) return;
    char detail[kDetailSize];
    platform::Handle peer = connect_bnd(s, b, s.listen, detail, sizeof detail);
    Reply second;
    if (peer < 0) {
        finish_check(s, kBindWildcard, Verdict::Fail, "%s", detail);
    } else if (read_reply(s, b.x.session, &second, "the connection to BND", detail, sizeof detail) != Step::Done) {
        finish_check(s, kBindWildcard, Verdict::Fail, "%s", detail);
    } else if (second.rep != 0) {
        char hex[200];
        hex_of(b.x.session, hex, sizeof hex);
        finish_check(s, kBindWildcard, Verdict::Fail, kBindSecondRep, second.rep, rep_name(second.rep), hex);
    } else {
        char shown[100];
        platform::endpoint_text(b.at, shown, sizeof shown);
        finish_check(s, kBindWildcard, Verdict::Pass, kWildcardPass, shown);
    }
    platform::close_handle(peer);
    close_session(b.x.session);
}

namespace {

// What a BND address means for a client that must use it.
void describe_bound(const CheckState& s, const SocksAddress& bound, char* out, size_t size) {
    char shown[300];
    shown_address(bound, shown, sizeof shown);
    platform::Endpoint at = endpoint_of(bound);
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const char* meaning = kBoundElsewhere;
    if (bound.type == kAtypName) {
        meaning = kBoundName;
    } else if (platform::is_unspecified(at)) {
        meaning = kBoundUnspecified;
    } else if (at.family == 6 && std::memcmp(at.address, mapped, 12) == 0) {
        meaning = kBoundMapped;
    } else if (platform::same_address(at, s.server)) {
        meaning = kBoundServer;
    } else if (platform::is_loopback(at) && !platform::is_loopback(s.server)) {
        meaning = kBoundLoopback;
    }
    std::snprintf(out, size, "BND %s (%s)", shown, meaning);
}

}  // namespace

void check_reply_bound_address(CheckState& s) {
    begin_check(s, kReplyBoundAddress);
    Scratch x;
    Reply reply;
    char connect_part[kDetailSize], bind_part[kDetailSize];
    if (!connect_to(s, kReplyBoundAddress, x, socks_address(s.tcp_peer4), &reply)) return;
    if (reply.rep != 0) {
        std::snprintf(connect_part, sizeof connect_part, "REP %u (%s)", reply.rep, rep_name(reply.rep));
    } else {
        describe_bound(s, reply.bound, connect_part, sizeof connect_part);
    }
    close_session(x.session);
    Scratch y;
    platform::Endpoint named = s.listen;
    named.port = 0;
    if (!open_for(s, kReplyBoundAddress, y)) return;
    Step step = request(s, y.session, kCommandBind, socks_address(named), &reply, "the BIND request", y.detail,
                        sizeof y.detail);
    if (step != Step::Done) {
        std::snprintf(bind_part, sizeof bind_part, "none: %.380s", y.detail);
    } else if (reply.rep != 0) {
        std::snprintf(bind_part, sizeof bind_part, "REP %u (%s)", reply.rep, rep_name(reply.rep));
    } else {
        describe_bound(s, reply.bound, bind_part, sizeof bind_part);
    }
    close_session(y.session);
    finish_check(s, kReplyBoundAddress, Verdict::Info, kBoundBoth, connect_part, bind_part);
}

}  // namespace check
