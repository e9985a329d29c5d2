// The udp group: UDP ASSOCIATE and the relay, seen from the UDP echo peer.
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

// The TCP session stays open for as long as the relay is needed, since under RFC 1928 the
// association ends with it. `udp` is the socket the client sends from, and `relay` is where it
// sends to, valid only after associate returned Ready.
struct Association {
    Session session;
    platform::Handle udp = -1;  // the client's datagram socket, named in the request
    platform::Endpoint relay;
};

// Has to tolerate parts that are closed already or were never opened: check_udp_ends_with_tcp
// closes the session on its own before coming here, and check_udp_idle_keep can come here twice
// with the same association.
void close_association(Association& a) {
    close_session(a.session);
    platform::close_handle(a.udp);
    a.udp = -1;
}

// Failed means the check already has its verdict. Refused means a reply with a non-zero REP and no
// verdict yet, so the caller has to give one.
enum class Associated { Ready, Refused, Failed };

// Opens the session, then the client's socket, then asks for the relay. It closes nothing that it
// has stored in `a`, so the caller runs close_association whatever the result, unless it was
// open_for that failed, when `a` is still empty.
Associated associate(CheckState& s, CheckId id, Association& a, Reply* reply, char* detail, size_t size) {
    Scratch x;
    if (!open_for(s, id, x)) return Associated::Failed;
    // From here on the open session belongs to `a`, and `x` is not used again.
    a.session = x.session;
    platform::Endpoint at = s.listen;
    // The system picks the port, and the socket is bound before the request because the request
    // names it: the server can then tell which source the client's datagrams come from.
    at.port = 0;
    int error = 0;
    a.udp = platform::datagram_open(at, &error);
    note_own(s, a.udp);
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
    // The address is judged only in a granted reply; in a refusal it has no meaning.
    if (reply->rep != 0) return Associated::Refused;
    if (!address_to_contact(s, id, socks_address(named), *reply, a.session, "relay", &a.relay)) {
        return Associated::Failed;
    }
    return Associated::Ready;
}

// A datagram for the UDP echo peer through the relay: header, tag, pattern.
size_t udp_datagram(const SocksAddress& to, uint8_t frag, uint8_t tag, size_t size, uint8_t* out, size_t max) {
    // The whole datagram has to fit in `max`. An IPv4 header is 10 bytes, so a size of 100 gives
    // 110. Zero is returned when the header cannot be built or the data does not fit.
    size_t header = build_udp_header(frag, to, out, max);
    if (header == 0 || header + size > max) return 0;
    // The tag is always written, so `size` must be at least 1.
    out[header] = tag;
    // The pattern starts at position 1 because the tag takes position 0. Byte i of the data is
    // therefore pattern_byte(i, tag), which is what await_echo compares; a datagram of size 1 is
    // the tag alone.
    if (size > 1) fill_pattern(1, tag, out + header + 1, size - 1);
    return header + size;
}

// To the UDP echo peer, named in the header by `to` (its IPv4 address when null).
bool send_udp(CheckState& s, platform::Handle h, const platform::Endpoint& relay, uint8_t frag, uint8_t tag,
              size_t size, const SocksAddress* to = nullptr) {
    // Room for the largest case: a header with a 255-byte name is 262 bytes, and with 1400 bytes
    // of data that makes 1662.
    uint8_t datagram[2048];
    SocksAddress peer = to != nullptr ? *to : socks_address(s.udp_peer_at);
    size_t length = udp_datagram(peer, frag, tag, size, datagram, sizeof datagram);
    int error = 0;
    // False covers both a datagram that could not be built and one that could not be sent.
    // check_udp_echo does not look at it: such a datagram shows up there as an echo that never
    // arrives.
    return length > 0 && logged::datagram_send(s, h, datagram, length, relay, &error) == platform::NetResult::Done;
}

// `detail` is filled in for Wrong only; after Nothing the caller words the failure itself.
enum class Echoed { Back, Nothing, Wrong };

// Waits for the relay's datagram that carries `tag` back; a detail for Wrong.
Echoed await_echo(CheckState& s, Association& a, uint8_t tag, size_t size, char* detail, size_t detail_size) {
    // One time-out covers the whole wait, so stray or late datagrams use it up and cannot extend
    // it.
    int64_t deadline = platform::monotonic_milliseconds() + s.options.timeout_ms;
    uint8_t datagram[2048];
    for (int round = 0; round < 10000; ++round) {
        int64_t left = deadline - platform::monotonic_milliseconds();
        if (left <= 0) return Echoed::Nothing;
        bool ready = false;
        // The pump serves the checker's own echo peers as well as watching this socket. A plain
        // blocking receive would wait for an echo that nobody is sending.
        pump(s, static_cast<int>(left), a.udp, &ready);
        if (!ready) continue;
        size_t moved = 0;
        platform::Endpoint from;
        int error = 0;
        if (logged::datagram_receive(s, a.udp, datagram, sizeof datagram, &moved, &from, &error) !=
            platform::NetResult::Done) {
            continue;
        }
        // Only the relay that the reply named answers for the server.
        if (!platform::same_address(from, a.relay) || from.port != a.relay.port) continue;
        UdpHeader header;
        // The datagram came from the relay itself, so a header that does not parse is the server's
        // error and ends the wait instead of being passed over.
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
        // A peer that was not started has family 0 and must not match by chance.
        auto is_peer = [&](const platform::Endpoint& p) {
            return p.family != 0 && platform::same_address(named, p) && named.port == p.port;
        };
        platform::Endpoint on_lo;
        if (s.udp_peer_lo >= 0) platform::local_endpoint(s.udp_peer_lo, &on_lo);
        // Any of the three peers is accepted, because check_udp_domain and check_udp_ipv6 send to
        // others than the main IPv4 one. The detail still names the main one as expected.
        if (!is_peer(s.udp_peer_at) && !is_peer(s.udp_peer6_at) && !is_peer(on_lo)) {
            char shown[100], expected[100];
            shown_address(header.address, shown, sizeof shown);
            platform::endpoint_text(s.udp_peer_at, expected, sizeof expected);
            std::snprintf(detail, detail_size, kUdpWrongSource, shown, expected);
            return Echoed::Wrong;
        }
        // The checker does not reassemble, and what it sent was small and in one piece, so a
        // fragment in return is an error.
        if (header.frag != 0) {
            std::snprintf(detail, detail_size, kUdpFragmented, header.frag);
            return Echoed::Wrong;
        }
        // The size is compared first so that the loop reads only bytes that were received. It
        // starts at 1, the tag having matched already.
        bool same = data_size == size;
        for (size_t i = 1; same && i < size; ++i) same = data[i] == pattern_byte(i, tag);
        if (!same) {
            hex_text(data, data_size, 16, hex, sizeof hex);
            std::snprintf(detail, detail_size, kUdpWrongData, size, data_size, hex);
            return Echoed::Wrong;
        }
        // The echo peer's own record decides: bytes it never saw were not relayed.
        if (find_seen(s, tag) == nullptr) {
            std::snprintf(detail, detail_size, kUdpNotThroughPeer, size);
            return Echoed::Wrong;
        }
        return Echoed::Back;
    }
    return Echoed::Nothing;
}

// Opens an association for a later UDP check; false after its verdict.
bool associate_for(CheckState& s, CheckId id, Association& a) {
    // After true the caller has to close the association; after false it is closed and the check
    // has its verdict, so the caller only returns.
    Reply reply;
    char detail[kDetailSize];
    switch (associate(s, id, a, &reply, detail, sizeof detail)) {
    case Associated::Ready: return true;
    case Associated::Refused: {
        char hex[200];
        hex_of(a.session, hex, sizeof hex);
        // Run without udp.echo (--only), a server without UDP says so here.
        if (reply.rep == kRepCommandNotSupported) {
            finish_check(s, id, Verdict::Unsupported, "%s", kUdpUnsupported);
        } else {
            finish_check(s, id, Verdict::Fail, kRepFailed, reply.rep, rep_name(reply.rep), hex);
        }
        break;
    }
    case Associated::Failed: break;
    }
    // Both unsuccessful results arrive here. For Failed the verdict was given inside associate,
    // and a second one must not be added.
    close_association(a);
    return false;
}

}  // namespace

// Sends three datagrams one after another and stops at the first that does not come back intact,
// so Pass means all three did. The later udp checks rely on this one having shown that the relay
// works.
void check_udp_echo(CheckState& s) {
    begin_check(s, kUdpEcho);
    Association a;
    Reply reply;
    char detail[kDetailSize];
    switch (associate(s, kUdpEcho, a, &reply, detail, sizeof detail)) {
    case Associated::Failed: close_association(a); return;
    case Associated::Refused: {
        char hex[200];
        hex_of(a.session, hex, sizeof hex);
        if (reply.rep == kRepCommandNotSupported) {
            finish_check(s, kUdpEcho, Verdict::Unsupported, "%s", kUdpUnsupported);
        } else {
            finish_check(s, kUdpEcho, Verdict::Fail, kRepFailed, reply.rep, rep_name(reply.rep), hex);
        }
        close_association(a);
        return;
    }
    case Associated::Ready: break;
    }
    char relay[100];
    platform::endpoint_text(a.relay, relay, sizeof relay);
    // One byte is the tag with no pattern behind it. 1400 with 10 bytes of SOCKS header, 8 of UDP
    // and 20 of IPv4 makes 1438, which still fits a 1500-byte Ethernet frame without IP
    // fragmentation.
    const size_t sizes[] = {1, 512, 1400};
    for (size_t size : sizes) {
        // A fresh tag for each size keeps a late echo of the previous one from being taken for
        // this answer.
        uint8_t tag = next_tag(s);
        send_udp(s, a.udp, a.relay, 0, tag, size);
        Echoed echoed = await_echo(s, a, tag, size, detail, sizeof detail);
        if (echoed == Echoed::Wrong) {
            finish_check(s, kUdpEcho, Verdict::Fail, "%s", detail);
            close_association(a);
            return;
        }
        if (echoed == Echoed::Nothing) {
            // The peer's record tells on which side the datagram was lost: not seen means it never
            // got through the relay, seen means the way back failed.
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

namespace {

// Sends the datagram that must be dropped (from `from`), then a control one
// from the client that must come through. Whether the control came; then
// whether the dropped one reached the echo peer is find_seen's.
bool drop_then_control(CheckState& s, Association& a, platform::Handle from, uint8_t frag, uint8_t dropped_tag) {
    // The order matters: the control follows the suspect datagram through the same relay, so once
    // it has come back the suspect one has had its chance to arrive. Sent the other way round, its
    // absence could just mean it was still on its way.
    send_udp(s, from, a.relay, frag, dropped_tag, 100);
    uint8_t control = next_tag(s);
    send_udp(s, a.udp, a.relay, 0, control, 100);
    char detail[kDetailSize];
    // Wrong and Nothing both count as no control, and the detail is discarded.
    return await_echo(s, a, control, 100, detail, sizeof detail) == Echoed::Back;
}

}  // namespace

void check_udp_fragment_dropped(CheckState& s) {
    begin_check(s, kUdpFragmentDropped);
    Association a;
    if (!associate_for(s, kUdpFragmentDropped, a)) return;
    uint8_t tag = next_tag(s);
    // The suspect datagram comes from the client's own socket and differs from the control only in
    // FRAG 1 and its tag. Without the control there is no telling a deliberate drop from a dead
    // relay, hence Skipped.
    if (!drop_then_control(s, a, a.udp, 1, tag)) {
        finish_check(s, kUdpFragmentDropped, Verdict::Skipped, "%s", kUdpNoControl);
    } else if (const Seen* seen = find_seen(s, tag)) {
        finish_check(s, kUdpFragmentDropped, Verdict::Fail, kFragDelivered, seen->size);
    } else {
        finish_check(s, kUdpFragmentDropped, Verdict::Pass, "%s", kFragDropped);
    }
    close_association(a);
}

// Needs a second local address, given by --foreign, to send from. The datagram is well formed with
// FRAG 0, so its source is the only reason a relay has to drop it.
void check_udp_foreign_source_dropped(CheckState& s) {
    begin_check(s, kUdpForeignSourceDropped);
    if (s.options.foreign.family == 0) {
        finish_check(s, kUdpForeignSourceDropped, Verdict::Skipped, "%s", kNoForeign);
        return;
    }
    Association a;
    if (!associate_for(s, kUdpForeignSourceDropped, a)) return;
    int error = 0;
    // This socket is apart from the association's: the server was told only of `a.udp`, and the
    // control still leaves from there.
    platform::Handle foreign = platform::datagram_open(s.options.foreign, &error);
    note_own(s, foreign);
    char shown[100];
    platform::address_text(s.options.foreign, shown, sizeof shown);
    uint8_t tag = next_tag(s);
    // Failing to open the foreign socket ends the check, but control still passes the two closes
    // at the end, so `foreign` can be negative there.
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

// Relays once while the TCP connection is open, closes that connection, pauses, sends again from
// the same socket and then looks in the peer's record. The UDP socket stays open throughout, so
// the TCP close is the only thing that changes.
void check_udp_ends_with_tcp(CheckState& s) {
    begin_check(s, kUdpEndsWithTcp);
    Association a;
    if (!associate_for(s, kUdpEndsWithTcp, a)) return;
    uint8_t control = next_tag(s);
    send_udp(s, a.udp, a.relay, 0, control, 100);
    char detail[kDetailSize];
    // Kept rather than judged at once, because it decides later whether silence after the close
    // means anything.
    bool relayed_before = await_echo(s, a, control, 100, detail, sizeof detail) == Echoed::Back;
    close_session(a.session);
    // The server learns of the end at once on its own connection; a quiet
    // second is room enough for it to act before the datagram comes.
    int quiet = s.options.timeout_ms < 1000 ? s.options.timeout_ms : 1000;
    char quiet_text[16];
    // One decimal, cut off and not rounded: 1000 gives "1.0" and 250 gives 250 / 100 = 2, so
    // "0.2".
    std::snprintf(quiet_text, sizeof quiet_text, "%d.%d", quiet / 1000, quiet % 1000 / 100);
    settle(s, quiet, -1);
    uint8_t after = next_tag(s);
    send_udp(s, a.udp, a.relay, 0, after, 100);
    // The peers are served only while the checker pumps them, so without this second wait the
    // record could not show the datagram even if it had been relayed.
    settle(s, quiet, -1);
    char relay[100];
    platform::endpoint_text(a.relay, relay, sizeof relay);
    // Tested first, since a datagram relayed after the close is a failure whether or not the
    // earlier one came back.
    if (find_seen(s, after) != nullptr) {
        finish_check(s, kUdpEndsWithTcp, Verdict::Fail, kEndsRelayed, quiet_text);
    } else if (relayed_before) {
        finish_check(s, kUdpEndsWithTcp, Verdict::Pass, kEndsPass, quiet_text);
    } else {
        // Nothing to compare: whether the relay's port is gone tells instead.
        int error = 0;
        // A connected socket is what lets the system report an ICMP port unreachable back to the
        // sender; on an unconnected one such an error is commonly not delivered.
        platform::Handle probe = platform::datagram_connected(a.relay, &error);
        bool closed = false;
        if (probe >= 0) {
            uint8_t byte = 0;
            platform::Endpoint none;
            // The destination is left empty because the socket is already connected to the relay.
            logged::datagram_send(s, probe, &byte, 1, none, &error);
            // Readable can mean a datagram or a pending error, and only Refused proves that the
            // port is gone. If the pause passes in silence, `closed` stays false and the check
            // fails.
            if (settle(s, quiet, probe)) {
                size_t moved = 0;
                platform::Endpoint from;
                closed =
                    logged::datagram_receive(s, probe, &byte, 1, &moved, &from, &error) == platform::NetResult::Refused;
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

// ------------------------------------------------------- the servers' edges

namespace {

// One datagram to the echo peer named by `to`, through a new association:
// pass when it comes back; unsupported when it is dropped, since udp.echo
// (a prerequisite) showed that ATYP 1 works.
void udp_to(CheckState& s, CheckId id, const SocksAddress& to, const char* form) {
    // On a failed start associate_for has already given the verdict and closed the association.
    Association a;
    if (!associate_for(s, id, a)) return;
    uint8_t tag = next_tag(s);
    char detail[kDetailSize];
    send_udp(s, a.udp, a.relay, 0, tag, 100, &to);
    Echoed echoed = await_echo(s, a, tag, 100, detail, sizeof detail);
    if (echoed == Echoed::Back) {
        finish_check(s, id, Verdict::Pass, kUdpFormPass, form);
    } else if (echoed == Echoed::Wrong) {
        finish_check(s, id, Verdict::Fail, "%s", detail);
    } else if (find_seen(s, tag) != nullptr) {
        finish_check(s, id, Verdict::Fail, kUdpFormNoEcho, form, s.options.timeout_text);
    } else {
        // "Where ATYP 1 works" is proven here too: udp.echo may not have run (--only).
        uint8_t control = next_tag(s);
        // With no address given, send_udp names the IPv4 echo peer, so this differs from the first
        // datagram in the form of address being tested.
        send_udp(s, a.udp, a.relay, 0, control, 100);
        bool relays = await_echo(s, a, control, 100, detail, sizeof detail) == Echoed::Back;
        // If the control returns, the relay works and only this form is dropped, which is
        // Unsupported. If it does not, the relay passes nothing and the check fails.
        finish_check(s, id, relays ? Verdict::Unsupported : Verdict::Fail, relays ? kUdpFormDropped : kUdpFormNothing,
                     form, s.options.timeout_text);
    }
    close_association(a);
}

}  // namespace

void check_udp_domain(CheckState& s) {
    begin_check(s, kUdpDomain);
    if (!s.name_usable) {
        finish_check(s, kUdpDomain, Verdict::Skipped, "%s", kUdpNoName);
        return;
    }
    platform::Endpoint lo4;
    platform::parse_numeric_address("127.0.0.1", &lo4);
    // The server resolves the name, and "localhost" leads it to loopback. Unless a peer listens
    // there, nothing could answer, and the server would be blamed for it.
    if (std::strcmp(s.options.name, "localhost") == 0 && s.udp_peer_lo < 0 &&
        !platform::same_address(s.udp_peer_at, lo4)) {
        finish_check(s, kUdpDomain, Verdict::Skipped, "%s", kUdpNoLoopbackPeer);
        return;
    }
    SocksAddress to;
    to.type = kAtypName;
    // ATYP 3 has a single length byte, so the name may be at most 255 bytes; the cast would cut a
    // larger length.
    to.length = static_cast<uint8_t>(std::strlen(s.options.name));
    std::memcpy(to.bytes, s.options.name, to.length);
    // The one port is sent for whatever address the name resolves to, so a separate loopback peer
    // has to share it with the main one.
    to.port = s.udp_peer_at.port;
    char form[300];
    std::snprintf(form, sizeof form, kUdpNameForm, s.options.name);
    udp_to(s, kUdpDomain, to, form);
}

void check_udp_ipv6(CheckState& s) {
    begin_check(s, kUdpIpv6);
    // When both reasons apply, the missing peer is the one reported.
    if (s.udp_peer6 < 0 || !platform::is_loopback(s.server)) {
        finish_check(s, kUdpIpv6, Verdict::Skipped, "%s", s.udp_peer6 < 0 ? kUdpNoIpv6Peer : kUdpIpv6OnlyLoopback);
        return;
    }
    char form[160], shown[80];
    platform::endpoint_text(s.udp_peer6_at, shown, sizeof shown);
    std::snprintf(form, sizeof form, kUdpIpv6Form, shown);
    udp_to(s, kUdpIpv6, socks_address(s.udp_peer6_at), form);
}

// Runs only with --slow, because the silence alone takes kUdpIdleSeconds. A relay that survives it
// must still carry a datagram, and the TCP session is left open all the while.
void check_udp_idle_keep(CheckState& s) {
    begin_check(s, kUdpIdleKeep);
    if (!s.options.slow) {
        finish_check(s, kUdpIdleKeep, Verdict::Skipped, kNoSlow, kUdpIdleSeconds);
        return;
    }
    Association a;
    if (!associate_for(s, kUdpIdleKeep, a)) return;
    // Silent first: a relay that times out an unused association drops it here.
    settle(s, kUdpIdleSeconds * 1000, -1);
    uint8_t tag = next_tag(s);
    char detail[kDetailSize];
    send_udp(s, a.udp, a.relay, 0, tag, 100);
    Echoed echoed = await_echo(s, a, tag, 100, detail, sizeof detail);
    if (echoed == Echoed::Back) {
        finish_check(s, kUdpIdleKeep, Verdict::Pass, kUdpIdlePass, kUdpIdleSeconds);
    } else if (echoed == Echoed::Wrong) {
        finish_check(s, kUdpIdleKeep, Verdict::Fail, "%s", detail);
    } else {
        // The silence is to blame only where a datagram without it comes back.
        close_association(a);
        Association fresh;
        // If no new association can be had, associate_for has given the check its verdict and
        // closed `fresh`; `a` was closed just above.
        if (!associate_for(s, kUdpIdleKeep, fresh)) return;
        uint8_t control = next_tag(s);
        send_udp(s, fresh.udp, fresh.relay, 0, control, 100);
        bool relays = await_echo(s, fresh, control, 100, detail, sizeof detail) == Echoed::Back;
        // The verdict is Fail either way; the control picks only the explanation, lost to the
        // silence when the fresh relay works, or never relaying when it does not.
        finish_check(s, kUdpIdleKeep, Verdict::Fail, relays ? kUdpIdleLost : kUdpIdleNever, kUdpIdleSeconds,
                     s.options.timeout_text);
        close_association(fresh);
    }
    close_association(a);
}

}  // namespace check
