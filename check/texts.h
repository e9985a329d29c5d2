// The texts of the checks and the run; the command line's and the CI reports' are in
// ci_texts.h, the monitoring parts' in monitor_texts.h, the operators' checks' in operator_texts.h.
#pragma once

namespace check {

// Texts with % conversions are format strings: whoever passes one must match its conversions in
// number, order and type. When a text changes, its callers change with it.
constexpr const char* kBadNetwork = "--bound-ok takes NET/LEN (192.0.2.0/24), at most 8 times, not \"%s\"";
constexpr const char* kAddressNotLocal = "%s %s is no address of this machine";
constexpr const char* kNoPassword = "-u needs the password in SOCKSCHECK_PASSWORD, or a terminal to ask it on";
constexpr const char* kUnresolved = "SERVER %s does not resolve: %s";
constexpr const char* kNoListen = "no local address routes toward %s; give --listen";
// There is no newline, so what is typed follows on the prompt's line.
constexpr const char* kPasswordPrompt = "password for %s: ";

// Unreachable (status 3) and set-up failures.
constexpr const char* kCannotReach = "sockscheck: %s: %s\n";
// Unlike the details further down, this is a complete line with the program's name and its own
// newline. The details have neither, since they are set into a table row or a report.
constexpr const char* kNotSocks5 = "sockscheck: %s does not answer as a SOCKS v5 server: %s\n";
constexpr const char* kPeerFailed = "sockscheck: cannot start the echo peers on %s: %s\n";

// The table.
constexpr const char* kHeader = "%-28s %-11s %8s  %s\n";
// The widths follow kHeader's. The time takes 5 columns and " ms" takes 3, which together fill the
// header's 8: 42 prints as "   42 ms". Change both formats together or the columns drift apart.
constexpr const char* kLine = "%-28s %-11s %5lld ms  %s\n";
// A prefix, ending in a colon and a space so that the check's own detail can follow it.
constexpr const char* kRequiredPrefix = "required, but %s: ";

// The runner's.
constexpr const char* kNeeds = "needs %s (%s)";
// The option's name alone serves as the reason why a check did not run.
constexpr const char* kLeftOutByOnly = "--only";
constexpr const char* kLeftForDeadline = "--deadline: the run's time was up";
constexpr const char* kLeftOutBySkip = "--skip";
constexpr const char* kInconclusive = "connect.ipv4 %s: %s";

// Details shared by many checks.
constexpr const char* kNoAnswer = "no answer within %s s";
constexpr const char* kNoAnswerAfter = "no answer within %s s after %s";
constexpr const char* kClosedAfter = "the server closed the connection after %s";
constexpr const char* kReceiveFailed = "receive failed after %s: %s";
constexpr const char* kBadReply = "%s is no reply: %s";
constexpr const char* kConnectFailed = "cannot connect to the server: %s";
constexpr const char* kNeedsAuth = "the server wants authentication (05 ff to method 0 alone); give -u";
// The method appears twice, in decimal and then in hex, so it is passed twice: method 3 reads
// "method 3 (05 03)".
constexpr const char* kNeedsAuthMethod = "the server chose method %u (05 %02x), which the checker does not speak";
constexpr const char* kAuthRefused = "authentication refused: %s";
// Takes the code, its name and the reply in hex, in the order that finish_rep passes them.
constexpr const char* kRepFailed = "REP %u (%s): %s";
constexpr const char* kNoIpv4Listen = "the checker has no IPv4 address for its echo peer";
constexpr const char* kLocalFailure = "local failure: %s";
constexpr const char* kCannotBuild = "the checker cannot build its sub-negotiation";

// What the checker will not take from a server.
constexpr const char* kRepeatsRequest = "the reply repeats the request";
// The second %s is the word "BIND" or "relay" from address_to_contact, so the sentence has to read
// well with either before "address".
constexpr const char* kNamedHost = "the server named the host name %s as its %s address; not contacted";
constexpr const char* kOwnSocket = "the server named the checker's own socket as its %s";
constexpr const char* kNotContacted = "the server named %s as its %s address; not contacted (--bound-ok to allow)";
constexpr const char* kNotThroughPeer = "the bytes came back, but not through the echo peer";
// Starts with a space because it is appended to a detail that is already written, both in
// echo_through and in through_peer.
constexpr const char* kPeerFull = " (the echo peer turned away %d connections: all its slots were taken)";
constexpr const char* kUdpNotThroughPeer = "the %zu-byte datagram came back, but not through the echo peer";

// One detail per check; the %s items are bytes in hex, addresses and codes.
constexpr const char* kMethodNonePass = "05 00: method 0 chosen";
constexpr const char* kMethodNoneAuth = "05 ff: it wants authentication";
// Hex comes first here and decimal second, the reverse of kNeedsAuthMethod; the same method fills
// both.
constexpr const char* kMethodNoneOther = "05 %02x: method %u chosen, which was not offered";
constexpr const char* kUnacceptablePass = "05 ff, then closed";
constexpr const char* kUnacceptableChose = "05 %02x: chose method %u, which was not offered";
constexpr const char* kUnacceptableOpen = "05 ff, but the connection stayed open %s s";
constexpr const char* kUnacceptableData = "05 ff, then more bytes: %s";
constexpr const char* kNoUser = "no -u given";
constexpr const char* kNoKitAuth = "no --kit-auth given";
constexpr const char* kNoMethod2 = "05 %02x to method 2 alone: the server does not offer user name and password";
constexpr const char* kAuthPass = "01 00, then CONNECT REP 0 and the echo came back";
constexpr const char* kAuthStatus = "the sub-negotiation answered %s";
constexpr const char* kAuthThenConnect = "01 00, but then CONNECT: %s";
// The second %s leaves room for kWrongThenBytes, which starts with a comma for that purpose, or
// for an empty string. With it the line reads like "01 01, then 2 more bytes (…), then closed".
constexpr const char* kWrongRefused = "%s%s, then closed";
constexpr const char* kWrongThenBytes = ", then %zu more bytes (%s)";
constexpr const char* kWrongAccepted = "01 00: the wrong password was accepted";
constexpr const char* kWrongOpen = "%s%s, but the connection stayed open %s s";
constexpr const char* kKitPass = "%s: the kit's form was accepted, then CONNECT REP 0 and the echo came back";
constexpr const char* kKitThenConnect = "%s to the kit's form, but then CONNECT: %s";
constexpr const char* kKitRefused = "the kit's form got %s";
constexpr const char* kEchoPass = "REP 0, %s each way byte-identical";
constexpr const char* kEchoShort = "REP 0, but %s";
// %llu wants unsigned long long. A uint64_t may be plain unsigned long on 64-bit systems, so
// counts of that type need a cast when passed.
constexpr const char* kTransferClosed = "the connection closed after %llu of %llu bytes echoed";
constexpr const char* kTransferStalled = "nothing moved for %s s after %llu of %llu bytes echoed";
constexpr const char* kTransferMismatch = "byte %llu differs from what was sent";
constexpr const char* kTransferFailed = "the transfer failed after %llu of %llu bytes: %s";
constexpr const char* kHalfClosePass = "the echo peer saw the end and its %zu bytes after it arrived";
// The last %s is the verb of the clause, something like "saw" or "never saw", not a value.
constexpr const char* kHalfCloseBoth =
    "the connection closed at the client's shutdown, with %llu of %llu bytes echoed (the echo peer %s the end)";
constexpr const char* kHalfCloseNoEnd = "the echo peer never saw the end of the client's data";
constexpr const char* kHalfCloseLost =
    "the echo peer saw the end, but the connection closed with %zu of its %zu bytes after it";
constexpr const char* kDomainPass = "REP 0 for %s, the echo came back";
constexpr const char* kNoName = "no --name given, and the server is not on loopback";
constexpr const char* kNoIpv6 = "the checker has no IPv6 address toward the server";
constexpr const char* kIpv6Unsupported = "REP 8 (address type not supported)";
constexpr const char* kRefusedPass = "REP 5 (connection refused)";
// The expected 5 is part of the text here, whereas kRepExpectedOther takes the expected code as
// its last argument.
constexpr const char* kRefusedOther = "REP %u (%s), 5 expected";
constexpr const char* kRepUnassigned = "REP %u (unassigned)";
constexpr const char* kIpv6Rules = "REP 2: the server's rules refuse the IPv6 destination";
constexpr const char* kRefusedGranted = "REP 0: a closed port was reported connected";
constexpr const char* kRepExpectedPass = "REP %u (%s)";
constexpr const char* kRepExpectedOther = "REP %u (%s), %u expected";
constexpr const char* kClosedNoReply = "the server closed the connection without a reply";
constexpr const char* kBindUnsupported = "REP 7 (command not supported)";
constexpr const char* kBindPass = "second reply REP 0 names %s; %s each way byte-identical";
constexpr const char* kBindConnectFailed = "cannot connect to BND %s: %s";
constexpr const char* kBindSecondRep = "second reply REP %u (%s): %s";
// Both items are addresses passed as strings, so swapping them would compile without a warning:
// the one named in the reply comes first, the one the connection came from second.
constexpr const char* kBindWrongPeer = "second reply names %s, the connection came from %s";
constexpr const char* kNoForeign = "no --foreign given";
constexpr const char* kForeignRefused = "second reply REP %u (%s) for the foreign connection from %s";
constexpr const char* kForeignKept = "the foreign connection was held off; the named peer's came through";
constexpr const char* kForeignNamed = "second reply REP 0 names the foreign connection %s";
constexpr const char* kForeignData = "the foreign connection's bytes reached the client: %s";
constexpr const char* kForeignClosed = "the server closed the BIND after the foreign connection, with no second reply";
constexpr const char* kUdpUnsupported = "REP 7 (command not supported)";
// The three sizes are spelled out, so this text has to follow the `sizes` array in check_udp_echo.
constexpr const char* kUdpPass = "1, 512 and 1400 bytes came back through %s, headers naming %s";
// Used when the peer's record shows the datagram but no echo came back. kUdpNotDelivered is for a
// datagram the peer never saw; the two tell which direction lost it.
constexpr const char* kUdpNoEcho = "no echo of the %zu-byte datagram within %s s (relay %s)";
constexpr const char* kUdpNotDelivered = "the %zu-byte datagram never reached the echo peer within %s s (relay %s)";
constexpr const char* kUdpBadHeader = "the relay's datagram has no valid header: %s";
constexpr const char* kUdpWrongSource = "the reply's header names %s, not the echo peer %s";
// The size sent comes first, then the size received, then the start of the received bytes in hex.
constexpr const char* kUdpWrongData = "the %zu-byte datagram came back as %zu bytes: %s";
constexpr const char* kUdpFragmented = "the reply's header has FRAG %u";
// Goes with a Skipped verdict: a relay that passes nothing at all would also seem to drop the
// datagram under test.
constexpr const char* kUdpNoControl = "no datagram came through the relay (see udp.echo), so a drop shows nothing";
constexpr const char* kFragDropped = "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through";
constexpr const char* kFragDelivered = "the FRAG 1 datagram reached the echo peer as %zu bytes";
constexpr const char* kForeignDropped = "the datagram from %s was dropped, the client's after it came through";
constexpr const char* kForeignDelivered = "the datagram from the foreign address %s reached the echo peer";
// The seconds are the text that check_udp_ends_with_tcp builds from its pause, "1.0" for a full
// second.
constexpr const char* kEndsPass = "relayed before the close; nothing relayed %s s after it";
constexpr const char* kEndsRelayed = "a datagram sent %s s after the TCP close was relayed";
constexpr const char* kEndsPortClosed = "the relay's port closed with the TCP connection (port unreachable)";
// A failure although nothing was relayed: without a working datagram before the close, silence
// after it proves nothing, and the port still gave no sign of being closed.
constexpr const char* kEndsNoControl =
    "no datagram was relayed while the association was open, and the relay %s still takes datagrams after the TCP "
    "close";
constexpr const char* kNoFtp = "no --ftp given";
constexpr const char* kKitServerOnly = "the kit speaks only to a dotted IPv4 SOCKS server";
constexpr const char* kKitNeedsUser = "the server wants authentication; give -u";
constexpr const char* kKitMissing = "%s is neither beside sockscheck nor on PATH";
// %.1f needs a double, so a time kept in milliseconds has to be divided as a floating-point value
// first.
constexpr const char* kKitTimedOut = "%s ran out of time (%.1f s); last output: %s";
constexpr const char* kKitFtpPass = "login, dir with 150 and 226, bye through the server; last output: %s";
constexpr const char* kKitFtpFail = "%s; last output: %s";
constexpr const char* kKitBindRefused = "BIND refused (see bind.accept)";
constexpr const char* kKitFormRefused = "the kit's form refused (see auth.kit-form)";
constexpr const char* kKitBothFormsRefused = "the kit's form and RFC 1929's refused (see auth.rfc1929)";
constexpr const char* kKitPingPass = "an echo reply through the relay; last output: %s";
constexpr const char* kKitNoRelay = "no relay (see udp.echo)";
constexpr const char* kKitPingAsUdp =
    "the relay forwards the ICMP bytes as a UDP payload to port 1, where no echo answers; last output: %s";
constexpr const char* kKitPingEnds =
    "the association ends with its TCP connection (see udp.ends-with-tcp), which pelmint closes once it has the "
    "relay; last output: %s";
constexpr const char* kKitPingNone = "no echo reply through the relay (pelmint status %d); last output: %s";
// What the kit's clients say when authentication fails, and when they try RFC 1929's form after the kit's.
constexpr const char* kKitAuthFailed = "Socks V5 incorrect authentication negotiation";
constexpr const char* kKitRetry = "The SOCKS server refused the kit's authentication form; trying RFC 1929's";
// tovarek's session: greeting, login, dir (two replies and the BIND), bye; each step waits the time-out at most.
constexpr int kKitFtpSteps = 6;
constexpr const char* kLatency = "median %.2f ms, p90 %.2f, min %.2f, max %.2f over 20 CONNECTs";
// The 3 samples of 64 MiB are written into the text and have to change together with the
// measurement. "%%" prints a single percent sign.
constexpr const char* kThroughput =
    "%.1f MB/s through the server, %.1f MB/s straight to the peer (median of 3 x 64 MiB one way, spread %.0f %%)";
// Begins with a semicolon to follow kThroughput's sentence. Its "%%" becomes one sign only when
// the text is used as a format; passed through "%s" it would show two.
constexpr const char* kThroughputSpread = "; the samples spread over 20 %%, so the figures are rough";
// The amount meant is 3 x 67,108,864 = 201,326,592 bytes.
constexpr const char* kThroughputNotThrough = "the sink took fewer than 3 x 64 MiB through connections of its own";
constexpr const char* kSinkShort = "%llu of %llu bytes went through, then nothing moved for %s s";

}  // namespace check
