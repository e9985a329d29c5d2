#include "check/checks.h"

#include <cstdio>
#include <cstring>

#include "check/peers.h"
#include "check/report.h"
#include "check/session.h"
#include "check/texts.h"
#include "common/socks_wire.h"
#include "platform/clock.h"

namespace check {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr char kForeignMarker[] = "sockscheck: the foreign peer\n";
constexpr char kNamedMarker[] = "sockscheck: the named peer\n";

struct Scratch {
    Session session;
    char detail[kDetailSize] = {};
};

void hex_of(const Session& session, char* out, size_t size) { hex_text(session.buffer, session.have, 24, out, size); }

// Opens a session for a check, or gives the check its verdict: false then.
bool open_for(CheckState& s, CheckId id, Scratch& x) {
    switch (open_session(s, x.session, x.detail, sizeof x.detail)) {
    case Opened::Ready: return true;
    case Opened::NeedsAuth: finish_check(s, id, Verdict::Skipped, "%s", x.detail); break;
    case Opened::Failed: finish_check(s, id, Verdict::Fail, "%s", x.detail); break;
    }
    close_session(x.session);
    return false;
}

// Echoes `bytes` each way over a granted connection; true when identical.
bool echo_through(CheckState& s, platform::Handle h, uint64_t bytes, uint32_t seed, char* detail, size_t size,
                  bool* ended_early = nullptr) {
    Transfer t;
    t.handle = h;
    t.seed = seed;
    t.to_send = t.to_receive = bytes;
    TransferEnd end = drive(s, t);
    if (end == TransferEnd::Done && t.mismatch_at == UINT64_MAX) return true;
    transfer_detail(s, t, end, detail, size);
    if (ended_early != nullptr) *ended_early = end == TransferEnd::Closed;
    return false;
}

// The checker's own listening port that nothing listens on.
platform::Handle closed_port(CheckState& s, platform::Endpoint* at) {
    platform::Endpoint e = s.listen;
    e.port = 0;
    int error = 0;
    platform::Handle h = platform::stream_bound(e, &error);
    if (h >= 0) platform::local_endpoint(h, at);
    return h;
}

// A CONNECT through a fresh session; false after giving the check its verdict.
bool connect_to(CheckState& s, CheckId id, Scratch& x, const SocksAddress& to, Reply* reply) {
    if (!open_for(s, id, x)) return false;
    if (request(s, x.session, kCommandConnect, to, reply, "the CONNECT request", x.detail, sizeof x.detail) !=
        Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", x.detail);
        close_session(x.session);
        return false;
    }
    return true;
}

void finish_rep(CheckState& s, CheckId id, Verdict verdict, const Reply& reply, const Session& session) {
    char hex[200];
    hex_of(session, hex, sizeof hex);
    finish_check(s, id, verdict, kRepFailed, reply.rep, rep_name(reply.rep), hex);
}

// ---------------------------------------------------------- authentication

enum class SubResult { Answered, Refused255, OtherMethod, Broken };

// Offers method 2 alone and sends a sub-negotiation in `version`.
SubResult sub_negotiate(CheckState& s, Scratch& x, uint8_t version, const char* password, uint8_t* status,
                        uint8_t* method) {
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) return SubResult::Broken;
    uint8_t message[kMaxRequest];
    const uint8_t methods[] = {kMethodUserPassword};
    size_t length = build_greeting(methods, 1, message, sizeof message);
    if (send_message(s, x.session, message, length, x.detail, sizeof x.detail) != Step::Done ||
        read_method_reply(s, x.session, method, "the greeting", x.detail, sizeof x.detail) != Step::Done) {
        return SubResult::Broken;
    }
    if (*method == kMethodRefused) return SubResult::Refused255;
    if (*method != kMethodUserPassword) return SubResult::OtherMethod;
    length = build_user_password(version, s.options.user, password, message, sizeof message);
    if (length == 0 || send_message(s, x.session, message, length, x.detail, sizeof x.detail) != Step::Done ||
        read_auth_reply(s, x.session, version, status, "the sub-negotiation", x.detail, sizeof x.detail) !=
            Step::Done) {
        return SubResult::Broken;
    }
    return SubResult::Answered;
}

void check_rfc1929(CheckState& s) {
    begin_check(s, kAuthRfc1929);
    Scratch x;
    uint8_t status = 0, method = 0;
    switch (sub_negotiate(s, x, kUserPasswordVersion, s.options.password, &status, &method)) {
    case SubResult::Broken: finish_check(s, kAuthRfc1929, Verdict::Fail, "%s", x.detail); break;
    case SubResult::Refused255: finish_check(s, kAuthRfc1929, Verdict::Unsupported, kNoMethod2, method); break;
    case SubResult::OtherMethod:
        finish_check(s, kAuthRfc1929, Verdict::Fail, kUnacceptableChose, method, method);
        break;
    case SubResult::Answered: {
        char hex[32];
        hex_of(x.session, hex, sizeof hex);
        if (status != 0) {
            finish_check(s, kAuthRfc1929, Verdict::Fail, kAuthStatus, hex);
            break;
        }
        Reply reply;
        if (s.tcp_peer4.family == 0) {
            finish_check(s, kAuthRfc1929, Verdict::Skipped, "%s", kNoIpv4Listen);
            break;
        }
        if (request(s, x.session, kCommandConnect, socks_address(s.tcp_peer4), &reply, "the CONNECT request", x.detail,
                    sizeof x.detail) != Step::Done) {
            finish_check(s, kAuthRfc1929, Verdict::Fail, kAuthThenConnect, x.detail);
            break;
        }
        if (reply.rep != 0) {
            char rep[200];
            std::snprintf(rep, sizeof rep, "REP %u (%s)", reply.rep, rep_name(reply.rep));
            finish_check(s, kAuthRfc1929, Verdict::Fail, kAuthThenConnect, rep);
            break;
        }
        if (!echo_through(s, x.session.handle, 4096, 11, x.detail, sizeof x.detail)) {
            finish_check(s, kAuthRfc1929, Verdict::Fail, kAuthThenConnect, x.detail);
            break;
        }
        finish_check(s, kAuthRfc1929, Verdict::Pass, "%s", kAuthPass);
        break;
    }
    }
    close_session(x.session);
}

void check_wrong_password(CheckState& s) {
    begin_check(s, kAuthRfc1929WrongPassword);
    Scratch x;
    char wrong[kTextSize];
    size_t length = std::strlen(s.options.password);
    std::memcpy(wrong, s.options.password, length + 1);
    // The same length, one byte changed: no server may take it for the right one.
    wrong[length - 1] = wrong[length - 1] == 'x' ? 'y' : 'x';
    uint8_t status = 0, method = 0;
    const CheckId id = kAuthRfc1929WrongPassword;
    switch (sub_negotiate(s, x, kUserPasswordVersion, wrong, &status, &method)) {
    case SubResult::Broken: finish_check(s, id, Verdict::Fail, "%s", x.detail); break;
    case SubResult::Refused255: finish_check(s, id, Verdict::Unsupported, kNoMethod2, method); break;
    case SubResult::OtherMethod: finish_check(s, id, Verdict::Fail, kUnacceptableChose, method, method); break;
    case SubResult::Answered: {
        char hex[32];
        hex_of(x.session, hex, sizeof hex);
        if (status == 0) {
            finish_check(s, id, Verdict::Fail, "%s", kWrongAccepted);
            break;
        }
        Step closed = await_close(s, x.session);
        if (closed == Step::Closed) {
            finish_check(s, id, Verdict::Pass, kWrongRefused, hex);
        } else {
            finish_check(s, id, Verdict::Fail, kWrongOpen, hex, s.options.timeout_text);
        }
        break;
    }
    }
    close_session(x.session);
}

void check_kit_form(CheckState& s) {
    begin_check(s, kAuthKitForm);
    Scratch x;
    uint8_t status = 0, method = 0;
    // The kit's server answers in the version it was sent: 5.
    switch (sub_negotiate(s, x, kVersion, s.options.password, &status, &method)) {
    case SubResult::Broken: {
        char hex[64];
        hex_of(x.session, hex, sizeof hex);
        if (x.session.have == 0) {
            finish_check(s, kAuthKitForm, Verdict::Unsupported, "%s", x.detail);
        } else {
            finish_check(s, kAuthKitForm, Verdict::Unsupported, kKitRefused, hex);
        }
        break;
    }
    case SubResult::Refused255: finish_check(s, kAuthKitForm, Verdict::Unsupported, kNoMethod2, method); break;
    case SubResult::OtherMethod:
        finish_check(s, kAuthKitForm, Verdict::Fail, kUnacceptableChose, method, method);
        break;
    case SubResult::Answered: {
        char hex[32];
        hex_of(x.session, hex, sizeof hex);
        if (status == 0) {
            finish_check(s, kAuthKitForm, Verdict::Pass, "%s", kKitPass);
        } else {
            finish_check(s, kAuthKitForm, Verdict::Unsupported, kKitRefused, hex);
        }
        break;
    }
    }
    close_session(x.session);
}

// ------------------------------------------------------------------ UDP

struct Association {
    Session session;
    platform::Handle udp = -1;  // the client's datagram socket, named in the request
    platform::Endpoint relay;
};

void close_association(Association& a) {
    close_session(a.session);
    platform::close_handle(a.udp);
    a.udp = -1;
}

enum class Associated { Ready, Refused, Failed };

Associated associate(CheckState& s, CheckId id, Association& a, Reply* reply, char* detail, size_t size) {
    Scratch x;
    if (!open_for(s, id, x)) return Associated::Failed;
    a.session = x.session;
    platform::Endpoint at = s.listen;
    at.port = 0;
    int error = 0;
    a.udp = platform::datagram_open(at, &error);
    platform::Endpoint named;
    if (a.udp < 0 || !platform::local_endpoint(a.udp, &named)) {
        std::snprintf(detail, size, kLocalFailure, platform::error_text(error));
        finish_check(s, id, Verdict::Fail, "%s", detail);
        return Associated::Failed;
    }
    if (request(s, a.session, kCommandUdpAssociate, socks_address(named), reply, "the UDP ASSOCIATE request", detail,
                size) != Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", detail);
        return Associated::Failed;
    }
    if (reply->rep != 0) return Associated::Refused;
    a.relay = endpoint_of(reply->bound);
    if (a.relay.family == 0) {
        char hex[200];
        hex_of(a.session, hex, sizeof hex);
        std::snprintf(detail, size, kBadReply, "the UDP ASSOCIATE request", hex);
        finish_check(s, id, Verdict::Fail, "%s", detail);
        return Associated::Failed;
    }
    if (platform::is_unspecified(a.relay)) {
        uint16_t port = a.relay.port;
        a.relay = s.server;
        a.relay.port = port;
    }
    return Associated::Ready;
}

// A datagram for the UDP echo peer through the relay: header, tag, pattern.
size_t udp_datagram(CheckState& s, uint8_t frag, uint8_t tag, size_t size, uint8_t* out, size_t max) {
    size_t header = build_udp_header(frag, socks_address(s.udp_peer_at), out, max);
    if (header == 0 || header + size > max) return 0;
    out[header] = tag;
    if (size > 1) fill_pattern(1, tag, out + header + 1, size - 1);
    return header + size;
}

bool send_udp(CheckState& s, platform::Handle h, const platform::Endpoint& relay, uint8_t frag, uint8_t tag,
              size_t size) {
    uint8_t datagram[2048];
    size_t length = udp_datagram(s, frag, tag, size, datagram, sizeof datagram);
    int error = 0;
    return length > 0 && platform::datagram_send(h, datagram, length, relay, &error) == platform::NetResult::Done;
}

enum class Echoed { Back, Nothing, Wrong };

// Waits for the relay's datagram that carries `tag` back; a detail for Wrong.
Echoed await_echo(CheckState& s, Association& a, uint8_t tag, size_t size, char* detail, size_t detail_size) {
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    uint8_t datagram[2048];
    for (int round = 0; round < 10000; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) return Echoed::Nothing;
        bool ready = false;
        pump(s, static_cast<int>(left), a.udp, &ready);
        if (!ready) continue;
        size_t moved = 0;
        platform::Endpoint from;
        int error = 0;
        if (platform::datagram_receive(a.udp, datagram, sizeof datagram, &moved, &from, &error) !=
            platform::NetResult::Done) {
            continue;
        }
        UdpHeader header;
        Scan scan = scan_udp_header(datagram, moved, &header);
        char hex[200];
        if (scan.parse != Parse::Complete) {
            hex_text(datagram, moved, 24, hex, sizeof hex);
            std::snprintf(detail, detail_size, kUdpBadHeader, hex);
            return Echoed::Wrong;
        }
        const uint8_t* data = datagram + header.data_offset;
        size_t data_size = moved - header.data_offset;
        // An echo of an earlier datagram that came late is no answer to this one.
        if (data_size > 0 && data[0] != tag) continue;
        platform::Endpoint named = endpoint_of(header.address);
        if (!platform::same_address(named, s.udp_peer_at) || named.port != s.udp_peer_at.port) {
            char shown[100], expected[100];
            shown_address(header.address, shown, sizeof shown);
            platform::endpoint_text(s.udp_peer_at, expected, sizeof expected);
            std::snprintf(detail, detail_size, kUdpWrongSource, shown, expected);
            return Echoed::Wrong;
        }
        if (header.frag != 0) {
            std::snprintf(detail, detail_size, kUdpFragmented, header.frag);
            return Echoed::Wrong;
        }
        bool same = data_size == size;
        for (size_t i = 1; same && i < size; ++i) same = data[i] == pattern_byte(i, tag);
        if (!same) {
            hex_text(data, data_size, 16, hex, sizeof hex);
            std::snprintf(detail, detail_size, kUdpWrongData, size, data_size, hex);
            return Echoed::Wrong;
        }
        return Echoed::Back;
    }
    return Echoed::Nothing;
}

// The verdict of a UDP check that cannot run because udp.echo's association was refused.
bool udp_refused(CheckState& s, CheckId id) {
    if (s.udp_refused == Verdict::Pending) return false;
    finish_check(s, id, s.udp_refused == Verdict::Unsupported ? Verdict::Unsupported : Verdict::Skipped, "%s",
                 s.udp_refusal);
    return true;
}

// Opens an association for a later UDP check; false after its verdict.
bool associate_for(CheckState& s, CheckId id, Association& a) {
    Reply reply;
    char detail[kDetailSize];
    switch (associate(s, id, a, &reply, detail, sizeof detail)) {
    case Associated::Ready: return true;
    case Associated::Refused: {
        char hex[200];
        hex_of(a.session, hex, sizeof hex);
        finish_check(s, id, Verdict::Fail, kRepFailed, reply.rep, rep_name(reply.rep), hex);
        break;
    }
    case Associated::Failed: break;
    }
    close_association(a);
    return false;
}

void check_udp_echo(CheckState& s) {
    begin_check(s, kUdpEcho);
    Association a;
    Reply reply;
    char detail[kDetailSize];
    switch (associate(s, kUdpEcho, a, &reply, detail, sizeof detail)) {
    case Associated::Failed:
        std::snprintf(s.udp_refusal, sizeof s.udp_refusal, "%s", s.outcomes[kUdpEcho].detail);
        s.udp_refused = Verdict::Skipped;
        close_association(a);
        return;
    case Associated::Refused: {
        char hex[200];
        hex_of(a.session, hex, sizeof hex);
        if (reply.rep == kRepCommandNotSupported) {
            std::snprintf(s.udp_refusal, sizeof s.udp_refusal, "%s", kUdpUnsupported);
            s.udp_refused = Verdict::Unsupported;
            finish_check(s, kUdpEcho, Verdict::Unsupported, "%s", kUdpUnsupported);
        } else {
            std::snprintf(s.udp_refusal, sizeof s.udp_refusal, kRepFailed, reply.rep, rep_name(reply.rep), hex);
            s.udp_refused = Verdict::Skipped;
            finish_check(s, kUdpEcho, Verdict::Fail, "%s", s.udp_refusal);
            char refusal[kDetailSize + 32];
            std::snprintf(refusal, sizeof refusal, kUdpRefused, s.udp_refusal);
            std::memcpy(s.udp_refusal, refusal, sizeof s.udp_refusal - 1);
        }
        close_association(a);
        return;
    }
    case Associated::Ready: break;
    }
    char relay[100];
    platform::endpoint_text(a.relay, relay, sizeof relay);
    const size_t sizes[] = {1, 512, 1400};
    for (size_t size : sizes) {
        uint8_t tag = next_tag(s);
        send_udp(s, a.udp, a.relay, 0, tag, size);
        Echoed echoed = await_echo(s, a, tag, size, detail, sizeof detail);
        if (echoed == Echoed::Wrong) {
            finish_check(s, kUdpEcho, Verdict::Fail, "%s", detail);
            close_association(a);
            return;
        }
        if (echoed == Echoed::Nothing) {
            if (find_seen(s, tag) == nullptr) {
                finish_check(s, kUdpEcho, Verdict::Fail, kUdpNotDelivered, size, s.options.timeout_text, relay);
            } else {
                finish_check(s, kUdpEcho, Verdict::Fail, kUdpNoEcho, size, s.options.timeout_text, relay);
            }
            close_association(a);
            return;
        }
    }
    char peer[100];
    platform::endpoint_text(s.udp_peer_at, peer, sizeof peer);
    finish_check(s, kUdpEcho, Verdict::Pass, kUdpPass, relay, peer);
    close_association(a);
}

// Sends the datagram that must be dropped (from `from`), then a control one
// from the client that must come through. Whether the control came; then
// whether the dropped one reached the echo peer is find_seen's.
bool drop_then_control(CheckState& s, Association& a, platform::Handle from, uint8_t frag, uint8_t dropped_tag) {
    send_udp(s, from, a.relay, frag, dropped_tag, 100);
    uint8_t control = next_tag(s);
    send_udp(s, a.udp, a.relay, 0, control, 100);
    char detail[kDetailSize];
    return await_echo(s, a, control, 100, detail, sizeof detail) == Echoed::Back;
}

void check_udp_fragment(CheckState& s) {
    begin_check(s, kUdpFragmentDropped);
    if (udp_refused(s, kUdpFragmentDropped)) return;
    Association a;
    if (!associate_for(s, kUdpFragmentDropped, a)) return;
    uint8_t tag = next_tag(s);
    if (!drop_then_control(s, a, a.udp, 1, tag)) {
        finish_check(s, kUdpFragmentDropped, Verdict::Skipped, "%s", kUdpNoControl);
    } else if (const Seen* seen = find_seen(s, tag)) {
        finish_check(s, kUdpFragmentDropped, Verdict::Fail, kFragDelivered, seen->size);
    } else {
        finish_check(s, kUdpFragmentDropped, Verdict::Pass, "%s", kFragDropped);
    }
    close_association(a);
}

void check_udp_foreign(CheckState& s) {
    begin_check(s, kUdpForeignSourceDropped);
    if (s.options.foreign.family == 0) {
        finish_check(s, kUdpForeignSourceDropped, Verdict::Skipped, "%s", kNoForeign);
        return;
    }
    if (udp_refused(s, kUdpForeignSourceDropped)) return;
    Association a;
    if (!associate_for(s, kUdpForeignSourceDropped, a)) return;
    int error = 0;
    platform::Handle foreign = platform::datagram_open(s.options.foreign, &error);
    char shown[100];
    platform::address_text(s.options.foreign, shown, sizeof shown);
    uint8_t tag = next_tag(s);
    if (foreign < 0) {
        finish_check(s, kUdpForeignSourceDropped, Verdict::Fail, kLocalFailure, platform::error_text(error));
    } else if (!drop_then_control(s, a, foreign, 0, tag)) {
        finish_check(s, kUdpForeignSourceDropped, Verdict::Skipped, "%s", kUdpNoControl);
    } else if (find_seen(s, tag) != nullptr) {
        finish_check(s, kUdpForeignSourceDropped, Verdict::Fail, kForeignDelivered, shown);
    } else {
        finish_check(s, kUdpForeignSourceDropped, Verdict::Pass, kForeignDropped, shown);
    }
    platform::close_handle(foreign);
    close_association(a);
}

// Serves the peers for `ms`, or until `watch` becomes readable.
bool settle(CheckState& s, int ms, platform::Handle watch) {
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

void check_udp_ends(CheckState& s) {
    begin_check(s, kUdpEndsWithTcp);
    if (udp_refused(s, kUdpEndsWithTcp)) return;
    Association a;
    if (!associate_for(s, kUdpEndsWithTcp, a)) return;
    uint8_t control = next_tag(s);
    send_udp(s, a.udp, a.relay, 0, control, 100);
    char detail[kDetailSize];
    bool relayed_before = await_echo(s, a, control, 100, detail, sizeof detail) == Echoed::Back;
    close_session(a.session);
    // The server learns of the end at once on its own connection; a quiet
    // second is room enough for it to act before the datagram comes.
    int quiet = s.options.timeout_ms < 1000 ? s.options.timeout_ms : 1000;
    char quiet_text[16];
    std::snprintf(quiet_text, sizeof quiet_text, "%d.%d", quiet / 1000, quiet % 1000 / 100);
    settle(s, quiet, -1);
    uint8_t after = next_tag(s);
    send_udp(s, a.udp, a.relay, 0, after, 100);
    settle(s, quiet, -1);
    char relay[100];
    platform::endpoint_text(a.relay, relay, sizeof relay);
    if (find_seen(s, after) != nullptr) {
        finish_check(s, kUdpEndsWithTcp, Verdict::Fail, kEndsRelayed, quiet_text);
    } else if (relayed_before) {
        finish_check(s, kUdpEndsWithTcp, Verdict::Pass, kEndsPass, quiet_text);
    } else {
        // Nothing to compare: whether the relay's port is gone tells instead.
        int error = 0;
        platform::Handle probe = platform::datagram_connected(a.relay, &error);
        bool closed = false;
        if (probe >= 0) {
            uint8_t byte = 0;
            platform::Endpoint none;
            platform::datagram_send(probe, &byte, 1, none, &error);
            if (settle(s, quiet, probe)) {
                size_t moved = 0;
                platform::Endpoint from;
                closed =
                    platform::datagram_receive(probe, &byte, 1, &moved, &from, &error) == platform::NetResult::Refused;
            }
            platform::close_handle(probe);
        }
        if (closed) {
            finish_check(s, kUdpEndsWithTcp, Verdict::Pass, "%s", kEndsPortClosed);
        } else {
            finish_check(s, kUdpEndsWithTcp, Verdict::Fail, kEndsNoControl, relay);
        }
    }
    close_association(a);
}

// ------------------------------------------------------------------ BIND

struct Bound {
    Scratch x;
    Reply first;
    platform::Endpoint at;  // where the checker connects
};

// A BIND naming the checker's address, through its first reply; false after
// the check's verdict.
bool bind_first(CheckState& s, CheckId id, Bound& b) {
    if (!open_for(s, id, b.x)) return false;
    platform::Endpoint named = s.listen;
    named.port = 0;
    if (request(s, b.x.session, kCommandBind, socks_address(named), &b.first, "the BIND request", b.x.detail,
                sizeof b.x.detail) != Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", b.x.detail);
        close_session(b.x.session);
        return false;
    }
    if (b.first.rep != 0) {
        if (id == kBindAccept && b.first.rep == kRepCommandNotSupported) {
            finish_check(s, id, Verdict::Unsupported, "%s", kBindUnsupported);
        } else {
            finish_rep(s, id, Verdict::Fail, b.first, b.x.session);
        }
        close_session(b.x.session);
        return false;
    }
    b.at = endpoint_of(b.first.bound);
    if (b.at.family == 0) {
        char hex[200];
        hex_of(b.x.session, hex, sizeof hex);
        finish_check(s, id, Verdict::Fail, kBadReply, "the BIND request", hex);
        close_session(b.x.session);
        return false;
    }
    if (platform::is_unspecified(b.at)) {
        uint16_t port = b.at.port;
        b.at = s.server;
        b.at.port = port;
    }
    return true;
}

platform::Handle connect_bnd(CheckState& s, const Bound& b, const platform::Endpoint& from, char* detail, size_t size) {
    platform::NetResult result;
    int error = 0;
    platform::Endpoint source = from;
    source.port = 0;
    platform::Handle h = platform::stream_connect(b.at, source, s.options.timeout_ms, &result, &error);
    if (h < 0) {
        char at[100];
        platform::endpoint_text(b.at, at, sizeof at);
        std::snprintf(detail, size, kBindConnectFailed, at, platform::error_text(error));
    }
    return h;
}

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
    adopt_echo(s, peer, from);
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
    } else if (!echo_through(s, b.x.session.handle, kMiB, 21, detail, sizeof detail)) {
        finish_check(s, kBindAccept, Verdict::Fail, kEchoShort, detail);
    } else {
        s.bind_works = true;
        finish_check(s, kBindAccept, Verdict::Pass, kBindPass, named_text, "1 MiB");
    }
    close_session(b.x.session);
}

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
            platform::stream_receive(session.handle, got + *length, size - 1 - *length, &moved, &error);
        if (r == platform::NetResult::Done) {
            *length += moved;
        } else if (r != platform::NetResult::WouldBlock) {
            *closed = true;
            return false;
        }
    }
    return false;
}

void check_bind_foreign(CheckState& s) {
    begin_check(s, kBindForeignPeer);
    if (s.options.foreign.family == 0) {
        finish_check(s, kBindForeignPeer, Verdict::Skipped, "%s", kNoForeign);
        return;
    }
    if (!s.bind_works) {
        finish_check(s, kBindForeignPeer, Verdict::Skipped, "%s", kBindNotFirst);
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
    platform::stream_send(foreign, kForeignMarker, sizeof kForeignMarker - 1, &moved, &error);
    // Room for the server to take the foreign connection first.
    int wait = s.options.timeout_ms < 300 ? s.options.timeout_ms : 300;
    if (!settle(s, wait, b.x.session.handle)) {
        named = connect_bnd(s, b, s.listen, detail, sizeof detail);
        if (named >= 0) platform::stream_send(named, kNamedMarker, sizeof kNamedMarker - 1, &moved, &error);
    }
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

// ---------------------------------------------------------------- CONNECT

void check_connect_ipv4(CheckState& s) {
    begin_check(s, kConnectIpv4);
    if (s.tcp_peer4.family == 0) {
        finish_check(s, kConnectIpv4, Verdict::Skipped, "%s", kNoIpv4Listen);
        return;
    }
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectIpv4, x, socks_address(s.tcp_peer4), &reply)) return;
    if (reply.rep != 0) {
        finish_rep(s, kConnectIpv4, Verdict::Fail, reply, x.session);
    } else if (!echo_through(s, x.session.handle, kMiB, 1, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectIpv4, Verdict::Fail, kEchoShort, x.detail);
    } else {
        s.connect_works = true;
        finish_check(s, kConnectIpv4, Verdict::Pass, kEchoPass, "1 MiB");
    }
    close_session(x.session);
}

void check_half_close(CheckState& s) {
    begin_check(s, kConnectHalfClose);
    if (s.tcp_peer4.family == 0) {
        finish_check(s, kConnectHalfClose, Verdict::Skipped, "%s", kNoIpv4Listen);
        return;
    }
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectHalfClose, x, socks_address(s.tcp_peer4), &reply)) return;
    if (reply.rep != 0) {
        finish_rep(s, kConnectHalfClose, Verdict::Fail, reply, x.session);
        close_session(x.session);
        return;
    }
    int ends_before = s.ends_seen;
    Transfer t;
    t.handle = x.session.handle;
    t.seed = 2;
    t.to_send = t.to_receive = 4096;
    t.shut_after_send = true;
    t.want_end = true;
    TransferEnd end = drive(s, t);
    // A server that ends both directions at once: give the end a moment to
    // reach the echo peer too, so that the detail says what it saw.
    int64_t deadline = platform::monotonic_milliseconds() + (s.options.timeout_ms < 1000 ? s.options.timeout_ms : 1000);
    for (int round = 0; round < 1000 && end == TransferEnd::Closed && s.ends_seen == ends_before; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) break;
        pump(s, static_cast<int>(left));
    }
    bool marker = t.extra_length == kEndMarkerLength && std::memcmp(t.extra, kEndMarker, kEndMarkerLength) == 0;
    if (t.mismatch_at != UINT64_MAX || (t.received < t.to_receive && end != TransferEnd::Closed)) {
        char detail[kDetailSize];
        transfer_detail(s, t, end, detail, sizeof detail);
        finish_check(s, kConnectHalfClose, Verdict::Fail, kEchoShort, detail);
    } else if (t.received < t.to_receive) {
        finish_check(s, kConnectHalfClose, Verdict::Fail, kHalfCloseBoth, static_cast<unsigned long long>(t.received),
                     static_cast<unsigned long long>(t.to_receive), s.ends_seen == ends_before ? "never saw" : "saw");
    } else if (end == TransferEnd::Done && marker) {
        finish_check(s, kConnectHalfClose, Verdict::Pass, kHalfClosePass, kEndMarkerLength);
    } else if (s.ends_seen == ends_before) {
        finish_check(s, kConnectHalfClose, Verdict::Fail, "%s", kHalfCloseNoEnd);
    } else {
        finish_check(s, kConnectHalfClose, Verdict::Fail, kHalfCloseLost, t.extra_length, kEndMarkerLength);
    }
    close_session(x.session);
}

void check_domain(CheckState& s) {
    begin_check(s, kConnectDomain);
    if (!s.name_usable) {
        finish_check(s, kConnectDomain, Verdict::Skipped, "%s", kNoName);
        return;
    }
    SocksAddress to;
    to.type = kAtypName;
    to.length = static_cast<uint8_t>(std::strlen(s.options.name));
    std::memcpy(to.bytes, s.options.name, to.length);
    to.port = s.tcp_peer4.family != 0 ? s.tcp_peer4.port : s.tcp_peer6.port;
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectDomain, x, to, &reply)) return;
    char shown[300];
    socks_address_text(to, shown, sizeof shown);
    if (reply.rep != 0) {
        finish_rep(s, kConnectDomain, Verdict::Fail, reply, x.session);
    } else if (!echo_through(s, x.session.handle, 4096, 3, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectDomain, Verdict::Fail, kEchoShort, x.detail);
    } else {
        finish_check(s, kConnectDomain, Verdict::Pass, kDomainPass, shown);
    }
    close_session(x.session);
}

void check_ipv6(CheckState& s) {
    begin_check(s, kConnectIpv6);
    if (s.tcp_peer6.family == 0) {
        finish_check(s, kConnectIpv6, Verdict::Skipped, "%s", kNoIpv6);
        return;
    }
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectIpv6, x, socks_address(s.tcp_peer6), &reply)) return;
    if (reply.rep == kRepAddressTypeNotSupported) {
        finish_check(s, kConnectIpv6, Verdict::Unsupported, "%s", kIpv6Unsupported);
    } else if (reply.rep != 0) {
        finish_rep(s, kConnectIpv6, Verdict::Fail, reply, x.session);
    } else if (!echo_through(s, x.session.handle, 65536, 4, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectIpv6, Verdict::Fail, kEchoShort, x.detail);
    } else {
        char shown[100];
        platform::endpoint_text(s.tcp_peer6, shown, sizeof shown);
        finish_check(s, kConnectIpv6, Verdict::Pass, kDomainPass, shown);
    }
    close_session(x.session);
}

void check_refused(CheckState& s) {
    begin_check(s, kConnectRefused);
    platform::Endpoint closed;
    platform::Handle hold = closed_port(s, &closed);
    if (hold < 0) {
        finish_check(s, kConnectRefused, Verdict::Fail, kLocalFailure, "no port to refuse");
        return;
    }
    Scratch x;
    Reply reply;
    if (connect_to(s, kConnectRefused, x, socks_address(closed), &reply)) {
        if (reply.rep == kRepConnectionRefused) {
            finish_check(s, kConnectRefused, Verdict::Pass, "%s", kRefusedPass);
        } else if (reply.rep == 0) {
            finish_check(s, kConnectRefused, Verdict::Fail, "%s", kRefusedGranted);
        } else {
            finish_check(s, kConnectRefused, Verdict::Pass, kRefusedOther, reply.rep, rep_name(reply.rep));
        }
        close_session(x.session);
    }
    platform::close_handle(hold);
}

// A request whose reply must carry `expected`; `raw` replaces the built one.
void expect_rep(CheckState& s, CheckId id, uint8_t command, const uint8_t* raw, size_t raw_length, uint8_t expected) {
    begin_check(s, id);
    Scratch x;
    if (!open_for(s, id, x)) return;
    uint8_t message[kMaxRequest];
    size_t length = raw_length;
    if (raw != nullptr) {
        std::memcpy(message, raw, raw_length);
    } else {
        platform::Endpoint to = s.tcp_peer4.family != 0 ? s.tcp_peer4 : s.tcp_peer6;
        length = build_request(command, socks_address(to), message, sizeof message);
    }
    Reply reply;
    Step step = send_message(s, x.session, message, length, x.detail, sizeof x.detail);
    if (step == Step::Done) step = read_reply(s, x.session, &reply, "the request", x.detail, sizeof x.detail);
    if (step == Step::Closed && x.session.have == 0) {
        finish_check(s, id, Verdict::Fail, "%s", kClosedNoReply);
    } else if (step != Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", x.detail);
    } else if (reply.rep == expected) {
        finish_check(s, id, Verdict::Pass, kRepExpectedPass, reply.rep, rep_name(reply.rep));
    } else {
        finish_check(s, id, Verdict::Fail, kRepExpectedOther, reply.rep, rep_name(reply.rep), expected);
    }
    close_session(x.session);
}

}  // namespace

// ------------------------------------------------------------------ methods

Reached check_method_none(CheckState& s, char* why, size_t size) {
    begin_check(s, kMethodNone);
    Scratch x;
    if (!connect_server(s, x.session, why, size)) return Reached::Unreachable;
    const uint8_t greeting[] = {kVersion, 1, kNoAuthentication};
    uint8_t method = 0;
    if (send_message(s, x.session, greeting, sizeof greeting, why, size) != Step::Done ||
        read_method_reply(s, x.session, &method, "the greeting", why, size) != Step::Done) {
        close_session(x.session);
        return Reached::NotSocks5;
    }
    if (method == kNoAuthentication) {
        finish_check(s, kMethodNone, Verdict::Pass, "%s", kMethodNonePass);
    } else if (method == kMethodRefused) {
        s.server_wants_auth = true;
        finish_check(s, kMethodNone, Verdict::Unsupported, "%s", kMethodNoneAuth);
    } else {
        finish_check(s, kMethodNone, Verdict::Fail, kMethodNoneOther, method, method);
    }
    close_session(x.session);
    return Reached::Socks5;
}

void check_method_unacceptable(CheckState& s) {
    begin_check(s, kMethodUnacceptable);
    Scratch x;
    if (!connect_server(s, x.session, x.detail, sizeof x.detail)) {
        finish_check(s, kMethodUnacceptable, Verdict::Fail, "%s", x.detail);
        return;
    }
    const uint8_t greeting[] = {kVersion, 1, kMethodPrivate};
    uint8_t method = 0;
    if (send_message(s, x.session, greeting, sizeof greeting, x.detail, sizeof x.detail) != Step::Done ||
        read_method_reply(s, x.session, &method, "the greeting", x.detail, sizeof x.detail) != Step::Done) {
        finish_check(s, kMethodUnacceptable, Verdict::Fail, "%s", x.detail);
    } else if (method != kMethodRefused) {
        finish_check(s, kMethodUnacceptable, Verdict::Fail, kUnacceptableChose, method, method);
    } else {
        Step end = await_close(s, x.session);
        char hex[200];
        hex_of(x.session, hex, sizeof hex);
        if (end == Step::Closed) {
            finish_check(s, kMethodUnacceptable, Verdict::Pass, "%s", kUnacceptablePass);
        } else if (end == Step::Done) {
            finish_check(s, kMethodUnacceptable, Verdict::Fail, kUnacceptableData, hex);
        } else {
            finish_check(s, kMethodUnacceptable, Verdict::Fail, kUnacceptableOpen, s.options.timeout_text);
        }
    }
    close_session(x.session);
}

void check_authentication(CheckState& s) {
    const CheckId ids[] = {kAuthRfc1929, kAuthRfc1929WrongPassword, kAuthKitForm};
    if (!s.options.user_given) {
        for (CheckId id : ids) {
            begin_check(s, id);
            finish_check(s, id, Verdict::Skipped, "%s", kNoUser);
        }
        return;
    }
    check_rfc1929(s);
    check_wrong_password(s);
    if (s.options.kit_auth) {
        check_kit_form(s);
    } else {
        begin_check(s, kAuthKitForm);
        finish_check(s, kAuthKitForm, Verdict::Skipped, "%s", kNoKitAuth);
    }
}

void check_connect(CheckState& s) {
    check_connect_ipv4(s);
    check_half_close(s);
    check_domain(s);
    check_ipv6(s);
    check_refused(s);
}

void check_requests(CheckState& s) {
    expect_rep(s, kRequestUnknownCommand, 9, nullptr, 0, kRepCommandNotSupported);
    // ATYP 9 with four address bytes and a port: a server cannot know its length.
    const uint8_t unknown_type[] = {kVersion, kCommandConnect, 0, 9, 127, 0, 0, 1, 0, 80};
    expect_rep(s, kRequestUnknownAddressType, 0, unknown_type, sizeof unknown_type, kRepAddressTypeNotSupported);
}

void check_bind(CheckState& s) {
    check_bind_accept(s);
    check_bind_foreign(s);
}

void check_udp(CheckState& s) {
    check_udp_echo(s);
    check_udp_fragment(s);
    check_udp_foreign(s);
    check_udp_ends(s);
}

void check_speed(CheckState& s) {
    begin_check(s, kLatencyConnect);
    if (!s.connect_works) {
        finish_check(s, kLatencyConnect, Verdict::Skipped, "%s", kNeedsConnect);
    } else {
        int64_t times[20];
        int count = 0;
        char detail[kDetailSize] = {};
        for (int i = 0; i < 20; ++i) {
            Scratch x;
            if (open_session(s, x.session, x.detail, sizeof x.detail) != Opened::Ready) {
                std::memcpy(detail, x.detail, sizeof detail);
                close_session(x.session);
                break;
            }
            int64_t start = platform::monotonic_microseconds();
            Reply reply;
            Step step = request(s, x.session, kCommandConnect, socks_address(s.tcp_peer4), &reply,
                                "the CONNECT request", x.detail, sizeof x.detail);
            int64_t took = platform::monotonic_microseconds() - start;
            close_session(x.session);
            if (step != Step::Done || reply.rep != 0) {
                std::snprintf(detail, sizeof detail, "%s", step != Step::Done ? x.detail : rep_name(reply.rep));
                break;
            }
            // Insertion keeps them sorted for the median.
            int at = count++;
            for (; at > 0 && times[at - 1] > took; --at) times[at] = times[at - 1];
            times[at] = took;
        }
        if (count < 20) {
            finish_check(s, kLatencyConnect, Verdict::Fail, "CONNECT %d of 20: %s", count + 1, detail);
        } else {
            double median = (times[9] + times[10]) / 2000.0;
            finish_check(s, kLatencyConnect, Verdict::Info, kLatency, median, times[0] / 1000.0, times[19] / 1000.0);
        }
    }

    begin_check(s, kThroughputConnect);
    if (!s.connect_works) {
        finish_check(s, kThroughputConnect, Verdict::Skipped, "%s", kNeedsConnect);
        return;
    }
    // One way into the sink: a relay that moves one direction at a time is
    // measured too, where an echo each way could hold it up.
    double rates[2] = {0, 0};
    for (int way = 0; way < 2; ++way) {
        Scratch x;
        if (way == 0) {
            Reply reply;
            if (!connect_to(s, kThroughputConnect, x, socks_address(s.sink_at), &reply)) return;
            if (reply.rep != 0) {
                finish_rep(s, kThroughputConnect, Verdict::Fail, reply, x.session);
                close_session(x.session);
                return;
            }
        } else {
            platform::NetResult result;
            int error = 0;
            platform::Endpoint any;
            x.session.handle = platform::stream_connect(s.sink_at, any, s.options.timeout_ms, &result, &error);
            if (x.session.handle < 0) {
                finish_check(s, kThroughputConnect, Verdict::Fail, kLocalFailure, platform::error_text(error));
                return;
            }
        }
        Transfer t;
        t.handle = x.session.handle;
        t.seed = 7;
        t.to_send = kSinkBytes;
        t.want_extra = kEndMarkerLength;
        int64_t start = platform::monotonic_microseconds();
        TransferEnd end = drive(s, t);
        int64_t took = platform::monotonic_microseconds() - start;
        close_session(x.session);
        if (end != TransferEnd::Done || std::memcmp(t.extra, kSinkMarker, kEndMarkerLength) != 0) {
            char detail[kDetailSize];
            std::snprintf(detail, sizeof detail, kSinkShort, static_cast<unsigned long long>(t.sent),
                          static_cast<unsigned long long>(kSinkBytes), s.options.timeout_text);
            finish_check(s, kThroughputConnect, Verdict::Fail, "%s", detail);
            return;
        }
        rates[way] = static_cast<double>(kSinkBytes) / 1e6 / (static_cast<double>(took > 0 ? took : 1) / 1e6);
    }
    finish_check(s, kThroughputConnect, Verdict::Info, kThroughput, rates[0], rates[1]);
}

}  // namespace check
