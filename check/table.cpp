/*
 * Holds the rows that describe the checks and answers two lookups over them: a row by its name,
 * and the printed word for a level. A row ties an id to its name, group, section, level,
 * requirement, prerequisites and the function to run. Position and id must agree, because
 * write_tap reaches the outcome and the test number through the id while it walks the rows in
 * order. Prerequisites stand above the rows that need them, as kConnectIpv4 does above
 * kConnectHalfClose, so a run in table order already has their outcomes. `need_count` is kept by
 * hand: unused slots of `needs` are zero, which is kMethodNone's id.
 */
#include "check/table.h"

#include <cstring>

#include "check/checks.h"

namespace check {

// clang-format off
const CheckRow kCheckTable[kCheckCount] = {
    {kMethodNone, "method.none", "method", "RFC 1928 §3", Level::Must,
     "method 0 offered alone is chosen, or refused with 255", {}, 0, check_method_none},
    {kMethodUnacceptable, "method.unacceptable", "method", "RFC 1928 §3", Level::Must,
     "no acceptable method: 05 ff, then the server closes", {}, 0, check_method_unacceptable},
    {kAuthRfc1929, "auth.rfc1929", "auth", "RFC 1929 §2", Level::Must,
     "user and password accepted with status 0, then CONNECT works", {}, 0, check_auth_rfc1929},
    {kAuthRfc1929WrongPassword, "auth.rfc1929-wrong-password", "auth", "RFC 1929 §2", Level::Must,
     "a wrong password gets a non-zero status, then the close", {kAuthRfc1929}, 1, check_auth_wrong_password},
    {kAuthKitForm, "auth.kit-form", "auth", "kit", Level::Should,
     "the kit's form of the sub-negotiation (first byte 5) is accepted", {}, 0, check_auth_kit_form},
    {kConnectIpv4, "connect.ipv4", "connect", "RFC 1928 §4", Level::Must,
     "CONNECT to an IPv4 address, 1 MiB each way through the echo peer", {}, 0, check_connect_ipv4},
    {kConnectHalfClose, "connect.half-close", "connect", "RFC 1928 §6", Level::Should,
     "the client's end reaches the peer, the peer's bytes after it the client", {kConnectIpv4}, 1,
     check_connect_half_close},
    {kConnectDomain, "connect.domain", "connect", "RFC 1928 §5", Level::Must,
     "CONNECT to a domain name (ATYP 3)", {kConnectIpv4}, 1, check_connect_domain},
    {kConnectIpv6, "connect.ipv6", "connect", "RFC 1928 §5", Level::Should,
     "CONNECT to an IPv6 address (ATYP 4)", {kConnectIpv4}, 1, check_connect_ipv6},
    {kConnectRefused, "connect.refused", "connect", "RFC 1928 §6", Level::Should,
     "CONNECT to a closed port is refused with REP 1 to 8 (5 expected)", {kConnectIpv4}, 1, check_connect_refused},
    {kRequestUnknownCommand, "request.unknown-command", "request", "RFC 1928 §6", Level::Must,
     "an unknown command gets REP 7", {}, 0, check_request_unknown_command},
    {kRequestUnknownAddressType, "request.unknown-address-type", "request", "RFC 1928 §6", Level::Must,
     "an unknown address type gets REP 8", {}, 0, check_request_unknown_address_type},
    {kBindAccept, "bind.accept", "bind", "RFC 1928 §6", Level::Must,
     "BIND: the server's listener, two replies, 1 MiB each way", {}, 0, check_bind_accept},
    {kBindForeignPeer, "bind.foreign-peer", "bind", "RFC 1928 §6", Level::Should,
     "BIND takes no connection from another host than DST.ADDR", {kBindAccept}, 1, check_bind_foreign_peer},
    {kUdpEcho, "udp.echo", "udp", "RFC 1928 §7", Level::Must,
     "UDP ASSOCIATE: datagrams relayed to the echo peer and back", {}, 0, check_udp_echo},
    {kUdpFragmentDropped, "udp.fragment-dropped", "udp", "RFC 1928 §7", Level::Must,
     "a datagram with FRAG other than 0 is dropped", {kUdpEcho}, 1, check_udp_fragment_dropped},
    {kUdpForeignSourceDropped, "udp.foreign-source-dropped", "udp", "RFC 1928 §7", Level::Must,
     "a datagram from another address than the client's is dropped", {kUdpEcho}, 1,
     check_udp_foreign_source_dropped},
    {kUdpEndsWithTcp, "udp.ends-with-tcp", "udp", "RFC 1928 §6", Level::Must,
     "the association ends with its TCP connection", {kUdpEcho}, 1, check_udp_ends_with_tcp},
    {kKitFtp, "kit.ftp", "kit", "kit", Level::Should,
     "tovarek logs in, lists and leaves through the server", {kConnectIpv4}, 1, check_kit_ftp},
    {kKitPing, "kit.ping", "kit", "kit", Level::Should,
     "pelmint gets an echo reply through the relay", {}, 0, check_kit_ping},
    {kLatencyConnect, "latency.connect", "measure", "measure", Level::Info,
     "the time from CONNECT to its reply", {kConnectIpv4}, 1, check_latency_connect},
    {kThroughputConnect, "throughput.connect", "measure", "measure", Level::Info,
     "bytes per second through the server beside straight to the peer", {kConnectIpv4}, 1,
     check_throughput_connect},
};
// clang-format on

const CheckRow* find_check(const char* name) {
    // The match is exact and case-sensitive: "connect.ipv4" finds its row, "connect" or
    // "Connect.ipv4" does not. A linear walk is enough for a table this short. The pointer
    // returned leads into the constant table, so it stays valid for the whole run and must not be
    // freed.
    for (const CheckRow& row : kCheckTable) {
        if (std::strcmp(row.name, name) == 0) return &row;
    }
    // An unknown name is an ordinary result, so a caller that takes names from the user has to
    // test for null.
    return nullptr;
}

// The words for Must and Should are upper case as in the RFCs, while an info row gets a lower-case
// word.
const char* level_name(Level level) {
    switch (level) {
    case Level::Must: return "MUST";
    case Level::Should: return "SHOULD";
    case Level::Info: break;
    }
    // Info leaves the switch by `break` to arrive here, which also gives a value outside the enum
    // a printable word. With no default label, a compiler can warn when a new level is not
    // handled.
    return "info";
}

}  // namespace check
