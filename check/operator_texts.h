// The texts of the checks that server operators need: the edges of the
// protocol where real servers fail their users, and how long they hold
// clients that never finish.
#pragma once

#include <cstdint>

namespace check {

// The texts below write the 1 out by hand, so they do not follow a change here.
constexpr uint8_t kMethodGssapiNumber = 1;  // RFC 1928's method 1
constexpr int kUdpIdleSeconds = 10;

// method.gssapi
constexpr const char* kGssapiOffered = "method 1 (GSSAPI) chosen: the server offers it";
// The two octets are the method reply as RFC 1928 defines it: version 5, then ff for no acceptable
// method.
constexpr const char* kGssapiNotOffered = "05 ff: GSSAPI is not offered (RFC 1928 says compliant servers MUST)";
constexpr const char* kGssapiOther = "the server chose method %u, which was not offered";

// auth.version-byte, auth.long-credentials, auth.empty-password
constexpr const char* kVersionByteOne = "%s: the reply's version is 1, as RFC 1929 has it";
// 5 is the version of the SOCKS greeting and requests; the user name and password exchange has its
// own version, 1. That is why 5 gets a text apart from other wrong values.
constexpr const char* kVersionByteFive =
    "%s: the reply begins with 5 where RFC 1929 has 1; clients that check it refuse the server";
constexpr const char* kVersionByteOther = "%s: the reply's version is neither 1 nor 5";
constexpr const char* kNoLongUser = "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)";
// Both lengths are size_t for %zu, the user name's first. RFC 1929 gives each length one octet, so
// neither can pass 255.
constexpr const char* kLongRefused = "a %zu-byte user name and %zu-byte password refused: %s";
constexpr const char* kLongPass = "a %zu-byte user name and %zu-byte password accepted, then CONNECT worked";
constexpr const char* kEmptyRefused = "%s: the empty password refused";
constexpr const char* kEmptyClosed = "the server closed the connection at the empty password";
constexpr const char* kEmptyAccepted = "%s: an empty password (PLEN 0, which RFC 1929 does not allow) accepted";
// The wait is a %s here, so it takes text, and a fraction such as 2.5 can be shown as it was
// given.
constexpr const char* kEmptyHangs = "no answer within %s s to an empty password: a client waits for ever";

// connect.message-latency
constexpr const char* kMessageBroke = "%zu-byte message %d of 20: %s";
// Five doubles in rising order of message size. A swapped pair would still compile and print,
// under the wrong sizes.
constexpr const char* kMessageMedians =
    "medians: 1 byte %.2f ms, 1 KiB %.2f ms, 4 KiB %.2f ms, 16 KiB %.2f ms, 64 KiB %.2f ms";
// A sender that holds back a small segment until earlier data is acknowledged waits on the
// receiver's delayed ACK, which shows as a pause of tens of milliseconds.
constexpr const char* kMessageWait = "%s messages wait %.0f ms: the server holds a segment until the ACK (%s)";

// request.pipelined, request.segmented
constexpr const char* kFormsWantsAuth = "the server wants authentication: these forms offer method 0 alone";
constexpr const char* kFormsMethod = "the server chose method %u for method 0 offered alone";
constexpr const char* kPipelinedLost = "greeting, request and data in one send: %s";
// Kept apart from the text above: here the server handled greeting and request, and only the bytes
// that came behind the request in the same send went missing.
constexpr const char* kPipelinedDataLost = "greeting, request and data in one send: the replies came, the data not: %s";
constexpr const char* kPipelinedPass =
    "greeting, request and 64 bytes in one send: both replies and the echo came back";
constexpr const char* kSegmentedSend = "byte %zu of %zu: %s";
constexpr const char* kSegmentedClosed =
    "the server closed the connection after %zu of %zu bytes sent a byte per segment: it takes a greeting only whole";
// The 5 ms is fixed in the text and has to match the pause between the sends; the %zu is the
// number of bytes.
constexpr const char* kSegmentedPass =
    "greeting and request a byte per segment (%zu, 5 ms apart): answered, echo whole";

// connect.half-close-remote
constexpr const char* kRemoteEndLost = "the far end's close never reached the client within %s s";
constexpr const char* kRemotePass =
    "the far end closed its side first; the client's 4096 bytes after it still reached it";
// %llu needs an unsigned long long; a uint64_t is another type on some platforms, so cast it. The
// 4096 is written out here and in kRemotePass.
constexpr const char* kRemoteBoth =
    "after the far end closed its side the server ended the client's too: %llu of 4096 bytes reached it";

// connect.unresolvable
constexpr const char* kNoLookups = "no --lookups: the server would look a name up beyond this host";
// REP 0 is success in RFC 1928. For a name that cannot resolve, no connection can stand behind it.
constexpr const char* kUnresolvableGranted =
    "REP 0 for %s, a name that cannot resolve: a client thinks it is connected";
constexpr const char* kUnresolvableRefused = "%s: REP %u (%s)";

// socks4.on-v5-port
constexpr const char* kSocks4Closed = "a SOCKS 4 request: the server closed the connection";
constexpr const char* kSocks4Granted = "a SOCKS 4 request granted (%s): the port speaks SOCKS 4 too";
constexpr const char* kSocks4Answer = "a SOCKS 4 request answered %s";
constexpr const char* kSocks4Silent = "a SOCKS 4 request: no answer within %s s, the connection left open";

// bind.wildcard, reply.bound-address
constexpr const char* kWildcardRefused = "REP %u (%s) for BIND with DST 0.0.0.0:0, the form client libraries send";
constexpr const char* kWildcardPass = "BIND with DST 0.0.0.0:0: BND %s, the connection to it reported";
constexpr const char* kBoundBoth = "CONNECT reply %s; BIND reply %s";
// This and the kBound texts after it are phrases without placeholders, so they can be put into
// another text as they are.
constexpr const char* kBoundUnspecified = "unspecified: a client must put the server's address in its place";
// Such an address travels as ATYP 4 with 16 bytes, where an IPv4-only client expects ATYP 1 with
// 4.
constexpr const char* kBoundMapped = "an IPv4-mapped IPv6 address: an IPv4-only client cannot use it";
constexpr const char* kBoundServer = "the address the client connected to";
constexpr const char* kBoundLoopback = "a loopback address: no client on another host can reach it";
constexpr const char* kBoundElsewhere = "another address than the one the client connected to";
constexpr const char* kBoundName = "a host name";

// udp.domain, udp.ipv6, udp.idle-keep
constexpr const char* kUdpNoName = "no name for the checker's address: --name, or a loopback server's localhost";
// A phrase, not a full message: filled in, it can stand as the leading %s of the kUdpForm texts
// below, as kUdpIpv6Form can.
constexpr const char* kUdpNameForm = "a datagram naming the echo peer as %s (ATYP 3)";
constexpr const char* kUdpNoIpv6Peer = "the checker has no IPv6 address for its UDP echo peer";
constexpr const char* kUdpNoLoopbackPeer = "the UDP echo peer could not listen on 127.0.0.1, where localhost goes";
constexpr const char* kUdpIpv6OnlyLoopback = "an IPv6 destination is tried only on a loopback server (::1)";
constexpr const char* kUdpIpv6Form = "a datagram to %s (ATYP 4)";
constexpr const char* kUdpFormPass = "%s came back through the relay";
constexpr const char* kUdpFormNoEcho = "%s reached the echo peer, but its echo did not come back within %s s";
constexpr const char* kUdpFormDropped = "%s was dropped (no echo within %s s), where ATYP 1 works";
// The ATYP 1 datagram is the control. If it is lost too, the fault is not in the address form,
// which is what kUdpFormDropped reports.
constexpr const char* kUdpFormNothing =
    "%s was dropped, and so was an ATYP 1 datagram after it (no echo within %s s): the relay relays nothing";
constexpr const char* kUdpIdlePass = "the association, silent for %d s, still relays";
constexpr const char* kUdpIdleLost = "after %d s of silence the association relays nothing (no echo within %s s)";
// The new association is the control here: if it fails without any silence, the idle time is not
// what stopped the relay.
constexpr const char* kUdpIdleNever =
    "no datagram came back after %d s of silence, nor on a new association without it (no echo within %s s)";

// timeout.silent-client, timeout.stalled-greeting
constexpr const char* kNoSlow = "no --slow: this check waits up to %d s";
constexpr const char* kHeldThenClosed = "the server closed the connection after %.1f s (%zu bytes came before)";
constexpr const char* kHeldThenReset = "the server reset the connection after %.1f s (%zu bytes came before)";
// The %d is the limit waited for, not a measured time; the two texts above print the measured time
// with %.1f.
constexpr const char* kStillOpen = "still open after %d s, the limit given (%zu bytes came)";

}  // namespace check
