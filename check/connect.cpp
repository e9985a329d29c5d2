// The connect and request groups: CONNECT to each address type, and the replies to requests a server must refuse.
#include <cstdio>
#include <cstring>

#include "check/checks.h"
#include "check/peers.h"
#include "check/report.h"
#include "check/session.h"
#include "check/steps.h"
#include "check/texts.h"
#include "platform/clock.h"

namespace check {

// The first step that fails decides the verdict: the reply code, then 1 MiB echoed intact, then
// the peer's own account of those bytes. The session is closed on every path once connect_to has
// succeeded.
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
    } else if (!through_peer(s, kMiB, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectIpv4, Verdict::Fail, "%s", x.detail);
    } else {
        finish_check(s, kConnectIpv4, Verdict::Pass, kEchoPass, "1 MiB");
    }
    close_session(x.session);
}

// Sends 4096 bytes, shuts the sending side and then expects the full echo, the end marker and the
// close. The marker shows that data still flowed to the client after its end had reached the peer.
void check_connect_half_close(CheckState& s) {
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
    Transfer t;
    t.handle = x.session.handle;
    t.seed = 2;
    t.to_send = t.to_receive = 4096;
    // These two flags make the test: the first ends the client's direction after the last byte,
    // the second keeps reading until the server's direction ends as well.
    t.shut_after_send = true;
    t.want_end = true;
    TransferEnd end = drive(s, t);
    // A server that ends both directions at once: give the end a moment to
    // reach the echo peer too, so that the detail says what it saw.
    int64_t deadline = platform::monotonic_milliseconds() + (s.options.timeout_ms < 1000 ? s.options.timeout_ms : 1000);
    // Looks the connection up again on each call, because the peer's state changes while pump
    // runs.
    auto peer_saw_end = [&] {
        const Accepted* peer = served_connection(s, 0);
        return peer != nullptr && peer->end_seen;
    };
    // Waits only after a Closed transfer, for one second at most or for the timeout if that is
    // shorter. For other outcomes the peer's state is taken as it is.
    for (int round = 0; round < 1000 && end == TransferEnd::Closed && !peer_saw_end(); ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) break;
        pump(s, static_cast<int>(left));
    }
    // The length is compared first, so memcmp sees a complete marker, and a partial or longer tail
    // does not count as one.
    bool marker = t.extra_length == kEndMarkerLength && std::memcmp(t.extra, kEndMarker, kEndMarkerLength) == 0;
    // Sorts out damaged data and echoes cut short for reasons other than a close. With 1000 of
    // 4096 bytes received, a stalled transfer ends here, while a closed one goes to the next
    // branch as a server that ended both directions.
    if (t.mismatch_at != UINT64_MAX || (t.received < t.to_receive && end != TransferEnd::Closed)) {
        char detail[kDetailSize];
        transfer_detail(s, t, end, detail, sizeof detail);
        finish_check(s, kConnectHalfClose, Verdict::Fail, kEchoShort, detail);
    } else if (t.received < t.to_receive) {
        finish_check(s, kConnectHalfClose, Verdict::Fail, kHalfCloseBoth, static_cast<unsigned long long>(t.received),
                     static_cast<unsigned long long>(t.to_receive), peer_saw_end() ? "saw" : "never saw");
    } else if (!through_peer(s, t.to_receive, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectHalfClose, Verdict::Fail, "%s", x.detail);
    } else if (end == TransferEnd::Done && marker && peer_saw_end()) {
        // From here on the echo is complete. A pass still needs the clean end, the exact marker
        // and the peer having seen the client's end.
        finish_check(s, kConnectHalfClose, Verdict::Pass, kHalfClosePass, kEndMarkerLength);
    } else if (!peer_saw_end()) {
        // Without the end at the peer there can be no proper marker, so this cause is named before
        // the lost marker is.
        finish_check(s, kConnectHalfClose, Verdict::Fail, "%s", kHalfCloseNoEnd);
    } else {
        // What remains is a peer that saw the end while its marker or the final close did not
        // reach the client intact.
        finish_check(s, kConnectHalfClose, Verdict::Fail, kHalfCloseLost, t.extra_length, kEndMarkerLength);
    }
    close_session(x.session);
}

// Passes the name to the server unresolved, so the server's own lookup has to lead to the echo
// peer.
void check_connect_domain(CheckState& s) {
    begin_check(s, kConnectDomain);
    if (!s.name_usable) {
        finish_check(s, kConnectDomain, Verdict::Skipped, "%s", kNoName);
        return;
    }
    SocksAddress to;
    to.type = kAtypName;
    to.length = static_cast<uint8_t>(std::strlen(s.options.name));
    std::memcpy(to.bytes, s.options.name, to.length);
    // The name carries no port, so it is taken from the IPv4 peer when that one listens and from
    // the IPv6 peer otherwise.
    to.port = s.tcp_peer4.family != 0 ? s.tcp_peer4.port : s.tcp_peer6.port;
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectDomain, x, to, &reply)) return;
    // Room for a name of 255 bytes with its port.
    char shown[300];
    socks_address_text(to, shown, sizeof shown);
    if (reply.rep != 0) {
        finish_rep(s, kConnectDomain, Verdict::Fail, reply, x.session);
    } else if (!echo_through(s, x.session.handle, 4096, 3, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectDomain, Verdict::Fail, kEchoShort, x.detail);
    } else if (!through_peer(s, 4096, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectDomain, Verdict::Fail, "%s", x.detail);
    } else {
        finish_check(s, kConnectDomain, Verdict::Pass, kDomainPass, shown);
    }
    close_session(x.session);
}

void check_connect_ipv6(CheckState& s) {
    begin_check(s, kConnectIpv6);
    if (s.tcp_peer6.family == 0) {
        finish_check(s, kConnectIpv6, Verdict::Skipped, "%s", kNoIpv6);
        return;
    }
    Scratch x;
    Reply reply;
    if (!connect_to(s, kConnectIpv6, x, socks_address(s.tcp_peer6), &reply)) return;
    // This code and the next must be tested before the general nonzero case, which would turn a
    // server without IPv6, or one whose rules forbid it, into a failure.
    if (reply.rep == kRepAddressTypeNotSupported) {
        finish_check(s, kConnectIpv6, Verdict::Unsupported, "%s", kIpv6Unsupported);
    } else if (reply.rep == kRepNotAllowed) {
        // A rule of the server's is no conformance fault.
        finish_check(s, kConnectIpv6, Verdict::Unsupported, "%s", kIpv6Rules);
    } else if (reply.rep != 0) {
        finish_rep(s, kConnectIpv6, Verdict::Fail, reply, x.session);
    } else if (!echo_through(s, x.session.handle, 65536, 4, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectIpv6, Verdict::Fail, kEchoShort, x.detail);
    } else if (!through_peer(s, 65536, x.detail, sizeof x.detail)) {
        finish_check(s, kConnectIpv6, Verdict::Fail, "%s", x.detail);
    } else {
        char shown[100];
        platform::endpoint_text(s.tcp_peer6, shown, sizeof shown);
        finish_check(s, kConnectIpv6, Verdict::Pass, kDomainPass, shown);
    }
    close_session(x.session);
}

// Asks for a port on which nothing accepts and grades the answer: code 5 passes, 0 fails, another
// assigned code is NonStrict, and one above 8 fails.
void check_connect_refused(CheckState& s) {
    begin_check(s, kConnectRefused);
    platform::Endpoint closed;
    // The handle is held until the reply is in, so that no other program can take the port and
    // start to accept on it.
    platform::Handle hold = closed_port(s, &closed);
    if (hold < 0) {
        finish_check(s, kConnectRefused, Verdict::Fail, kLocalFailure, "no port to refuse");
        return;
    }
    Scratch x;
    Reply reply;
    // Nested instead of returning early, so that the held port is released below even when no
    // connection came about.
    if (connect_to(s, kConnectRefused, x, socks_address(closed), &reply)) {
        if (reply.rep == kRepConnectionRefused) {
            finish_check(s, kConnectRefused, Verdict::Pass, "%s", kRefusedPass);
        } else if (reply.rep == 0) {
            finish_check(s, kConnectRefused, Verdict::Fail, "%s", kRefusedGranted);
        } else if (reply.rep <= kRepAddressTypeNotSupported) {
            // A refusal, though not the one that says why.
            finish_check(s, kConnectRefused, Verdict::NonStrict, kRefusedOther, reply.rep, rep_name(reply.rep));
        } else {
            finish_check(s, kConnectRefused, Verdict::Fail, kRepUnassigned, reply.rep);
        }
        close_session(x.session);
    }
    platform::close_handle(hold);
}

namespace {

// A request whose reply must carry `expected`; `raw` replaces the built one.
void expect_rep(CheckState& s, CheckId id, uint8_t command, const uint8_t* raw, size_t raw_length, uint8_t expected) {
    // Sends one request and grades the reply code alone; no data follows, since the request is
    // meant to be refused.
    begin_check(s, id);
    Scratch x;
    if (!open_for(s, id, x)) return;
    uint8_t message[kMaxRequest];
    size_t length = raw_length;
    SocksAddress asked;
    if (raw != nullptr) {
        std::memcpy(message, raw, raw_length);
    } else {
        platform::Endpoint to = s.tcp_peer4.family != 0 ? s.tcp_peer4 : s.tcp_peer6;
        // Filled only for a built request, which is why the comparison further down is skipped for
        // a raw one.
        asked = socks_address(to);
        length = build_request(command, asked, message, sizeof message);
    }
    Reply reply;
    Step step = send_message(s, x.session, message, length, x.detail, sizeof x.detail);
    // Reads only after a successful send, so `step` and the detail keep the first failure.
    if (step == Step::Done) step = read_reply(s, x.session, &reply, "the request", x.detail, sizeof x.detail);
    // A close before any byte gets its own text, because a refusal is supposed to arrive as a
    // reply. A close in the middle of a reply keeps the detail from the read.
    if (step == Step::Closed && x.session.have == 0) {
        finish_check(s, id, Verdict::Fail, "%s", kClosedNoReply);
    } else if (step != Step::Done) {
        finish_check(s, id, Verdict::Fail, "%s", x.detail);
    } else if (reply.rep == expected) {
        finish_check(s, id, Verdict::Pass, kRepExpectedPass, reply.rep, rep_name(reply.rep));
    } else if (raw == nullptr && repeats_request(asked, reply)) {
        // Tested after the expected code, so a correct refusal passes even if it carries the
        // requested address.
        finish_check(s, id, Verdict::Fail, "%s", kRepeatsRequest);
    } else {
        finish_check(s, id, Verdict::Fail, kRepExpectedOther, reply.rep, rep_name(reply.rep), expected);
    }
    close_session(x.session);
}

}  // namespace

void check_request_unknown_command(CheckState& s) {
    // Commands 1 to 3 are assigned, so 9 is unknown, while the address is a valid one that gives
    // the server no other ground to refuse.
    expect_rep(s, kRequestUnknownCommand, 9, nullptr, 0, kRepCommandNotSupported);
}

void check_request_unknown_address_type(CheckState& s) {
    // ATYP 9 with four address bytes and a port: a server cannot know its length.
    const uint8_t unknown_type[] = {kVersion, kCommandConnect, 0, 9, 127, 0, 0, 1, 0, 80};
    // The command argument is unused for raw bytes, which already contain CONNECT; only the
    // address type is wrong in them.
    expect_rep(s, kRequestUnknownAddressType, 0, unknown_type, sizeof unknown_type, kRepAddressTypeNotSupported);
}

}  // namespace check
