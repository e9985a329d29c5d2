// The real servers that sockscheck meets beyond the ones of verdicts_test.cpp:
// how each is run and the verdict table it gives. scripts/matrix.sh runs the
// same servers with the same options, and its columns are held to these.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace checktest {

// Holds, as plain data, what sockscheck has to print for four servers, and the matcher that
// compares one printed detail with one expected detail. The test in real_servers_test.cpp runs
// once for each entry of the list: it starts the server by its kind, runs the checker against it
// and compares the printed lines with the table by position, so the rows stand in the order of the
// output. Placeholders are filled in at match time, because the addresses are new for each run.
// The expected text is copied before that, so the shared tables never change.
struct Expected {
    // Compared with the name of the printed line at the same index; nothing is looked up by name.
    // Two swapped rows therefore fail both, even when their verdicts agree.
    const char* check;
    // Compared as whole text with what the checker prints: "pass", "fail", "unsupported",
    // "skipped", "non-strict" or "info". A changed verdict seldom stays in its own row: rows that
    // depend on it quote it. With udp.echo at "fail" the ssh-d rows say "needs udp.echo (fail)",
    // and with "unsupported" the microsocks rows say "needs udp.echo (unsupported)". The counts in
    // the summary move too.
    const char* verdict;
    // Empty: not held (timings). Else the exact detail, or its start when it
    // ends in "...". $SERVER, $FOREIGN and $LISTEN stand for the addresses of
    // the run (sockscheck's --foreign and --listen).
    const char* detail;
};

// One parameter of the RealServerVerdicts suite. The texts point at string literals, which live as
// long as the program, so copying an entry into gtest's parameter list copies the table's vector
// but leaves the pointers valid.
struct RealServer {
    // Started::start() compares this with "ssh-d", "ss-local" and "dante-user" and takes whatever
    // else comes as microsocks, so a new kind needs its own branch there. It is also the gtest
    // case name, with '-' turned into '_' since gtest allows only letters, digits and underscores:
    // "dante-user" becomes dante_user. It must therefore stay unique after that change and hold no
    // other punctuation.
    const char* kind;    // kit_servers' name, and matrix.sh's
    // The test neither starts nor names a server by this text; kind does both. That is why it may
    // hold spaces and commas, as in "Dante, username", which a gtest case name could not.
    const char* column;  // the matrix's column header
    // One row for each line that the checker prints, 39 in each of the four tables, with the
    // skipped checks among them. The test asserts that the sizes are equal before it compares a
    // row, so a check added to sockscheck needs a row in all four tables, at the place where it is
    // printed. Without it the test stops at the count and says nothing about the other rows.
    std::vector<Expected> table;
    // The test searches the output for this text with a newline on both sides, so it must be the
    // whole line; neither "..." nor placeholders work here. It has to agree with the table by
    // hand: for ssh-d 8 + 8 + 0 + 17 + 1 = 34 of the 39 rows, the other five being "info", which
    // is not counted. A count of 0 unsupported is written out, but the non-strict part is absent
    // when there is none, as for Dante.
    const char* summary;
};

// Every server runs with --timeout 2, --foreign, --listen, --ftp to a vsftpd
// and, where it wants a user name, -u with --kit-auth: the options of matrix.sh.
inline const std::vector<RealServer>& real_servers() {
    // Built on the first call, so whoever asks first gets a finished list, whatever the order in
    // which the files' globals are initialised. Whether a server wants a user name shapes its
    // table. For ssh-d and ss-local the test has none and passes no -u, so their auth rows are
    // skipped. For Dante and microsocks it passes one, most auth rows carry a real verdict, and
    // request.pipelined and request.segmented are skipped instead, because those forms offer
    // method 0 alone. A new entry has to follow the options that the test will pass for it.
    static const std::vector<RealServer> servers = {
        {"ssh-d",
         "ssh -D",
         {
             {"method.none", "pass", "05 00: method 0 chosen"},
             // No 05 ff: it closes without a word, as for every refusal.
             {"method.unacceptable", "fail", "the server closed the connection after the greeting"},
             {"method.gssapi", "info", "the server closed the connection after the greeting"},
             {"auth.rfc1929", "skipped", "no -u given"},
             {"auth.rfc1929-wrong-password", "skipped", "needs auth.rfc1929 (skipped)"},
             {"auth.kit-form", "skipped", "no -u given"},
             {"auth.version-byte", "skipped", "no -u given"},
             {"auth.long-credentials", "skipped", "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)"},
             {"auth.empty-password", "skipped", "no -u given"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "pass", "the echo peer saw the end and its 25 bytes after it arrived"},
             {"connect.half-close-remote", "pass",
              "the far end closed its side first; the client's 4096 bytes after it still reached it"},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "fail", "the server closed the connection after the CONNECT request"},
             {"connect.unresolvable", "skipped", "no --lookups: the server would look a name up beyond this host"},
             // Every other 64 KiB message waits about 42 ms for the ACK: the median of 20 is half that.
             {"connect.message-latency", "non-strict", "64 KiB messages wait ..."},
             {"request.unknown-command", "fail", "the server closed the connection without a reply"},
             {"request.unknown-address-type", "fail", "the server closed the connection without a reply"},
             {"request.pipelined", "pass",
              "greeting, request and 64 bytes in one send: both replies and the echo came back"},
             {"request.segmented", "pass",
              "greeting and request a byte per segment (13, 5 ms apart): answered, echo whole"},
             {"bind.accept", "fail", "the server closed the connection after the BIND request"},
             {"bind.foreign-peer", "skipped", "needs bind.accept (fail)"},
             {"bind.wildcard", "skipped", "needs bind.accept (fail)"},
             {"udp.echo", "fail", "the server closed the connection after the UDP ASSOCIATE request"},
             {"udp.fragment-dropped", "skipped", "needs udp.echo (fail)"},
             {"udp.foreign-source-dropped", "skipped", "needs udp.echo (fail)"},
             {"udp.ends-with-tcp", "skipped", "needs udp.echo (fail)"},
             {"udp.domain", "skipped", "needs udp.echo (fail)"},
             {"udp.ipv6", "skipped", "needs udp.echo (fail)"},
             {"udp.idle-keep", "skipped", "needs udp.echo (fail)"},
             {"reply.bound-address", "info",
              "CONNECT reply BND 0.0.0.0:0 (unspecified: a client must put the server's address in its place); "
              "BIND reply none: the server closed the connection after the BIND request"},
             {"socks4.on-v5-port", "info",
              "a SOCKS 4 request granted (00 5a 00 00 00 00 00 00): the port speaks SOCKS 4 too"},
             {"timeout.silent-client", "skipped", "no --slow: this check waits up to 60 s"},
             {"timeout.stalled-greeting", "skipped", "no --slow: this check waits up to 60 s"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ftp> 221 Goodbye."},
             {"kit.ping", "fail",
              "no echo reply through the relay (pelmint status 4); last output: Socks V5 invalid UDP Associate answer"},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 8 pass, 8 fail, 0 unsupported, 17 skipped, 1 non-strict"},
        {"ss-local",
         "ss-local -u",
         {
             {"method.none", "pass", "05 00: method 0 chosen"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"method.gssapi", "info", "05 ff: GSSAPI is not offered (RFC 1928 says compliant servers MUST)"},
             {"auth.rfc1929", "skipped", "no -u given"},
             {"auth.rfc1929-wrong-password", "skipped", "needs auth.rfc1929 (skipped)"},
             {"auth.kit-form", "skipped", "no -u given"},
             {"auth.version-byte", "skipped", "no -u given"},
             {"auth.long-credentials", "skipped", "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)"},
             {"auth.empty-password", "skipped", "no -u given"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             // The whole connection ends at either end's shutdown.
             {"connect.half-close", "fail", "the connection closed at the client's shutdown, with ..."},
             {"connect.half-close-remote", "fail",
              "after the far end closed its side the server ended the client's too: ..."},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "fail", "REP 0: a closed port was reported connected"},
             {"connect.unresolvable", "skipped", "no --lookups: the server would look a name up beyond this host"},
             {"connect.message-latency", "non-strict", "16 KiB messages wait ..."},
             // Its refusals are four bytes long, without BND.ADDR and BND.PORT.
             {"request.unknown-command", "fail",
              "the server closed the connection after the request (got only 05 07 00 01)"},
             {"request.unknown-address-type", "fail",
              "the server closed the connection after the request (got only 05 08 00 01)"},
             {"request.pipelined", "pass",
              "greeting, request and 64 bytes in one send: both replies and the echo came back"},
             {"request.segmented", "pass",
              "greeting and request a byte per segment (13, 5 ms apart): answered, echo whole"},
             {"bind.accept", "fail", "the server closed the connection after the BIND request (got only 05 07 00 01)"},
             {"bind.foreign-peer", "skipped", "needs bind.accept (fail)"},
             {"bind.wildcard", "skipped", "needs bind.accept (fail)"},
             {"udp.echo", "pass", "1, 512 and 1400 bytes came back through $SERVER:1080, headers naming ..."},
             {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
             // The relay takes datagrams from anyone, for as long as it runs.
             {"udp.foreign-source-dropped", "fail",
              "the datagram from the foreign address $FOREIGN reached the echo peer"},
             {"udp.ends-with-tcp", "fail", "a datagram sent 1.0 s after the TCP close was relayed"},
             {"udp.domain", "pass",
              "a datagram naming the echo peer as localhost (ATYP 3) came back through the relay"},
             {"udp.ipv6", "pass", "a datagram to [::1]:..."},
             {"udp.idle-keep", "skipped", "no --slow: this check waits up to 10 s"},
             {"reply.bound-address", "info",
              "CONNECT reply BND 0.0.0.0:0 (unspecified: a client must put the server's address in its place); "
              "BIND reply none: the server closed the connection after the BIND request (got only 05 07 00 01)"},
             {"socks4.on-v5-port", "info", "a SOCKS 4 request: the server closed the connection"},
             {"timeout.silent-client", "skipped", "no --slow: this check waits up to 60 s"},
             {"timeout.stalled-greeting", "skipped", "no --slow: this check waits up to 60 s"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ftp> 221 Goodbye."},
             // It relays every datagram as UDP, pelmint's ICMP ones too.
             {"kit.ping", "unsupported",
              "the relay forwards the ICMP bytes as a UDP payload to port 1, where no echo answers; last output: ..."},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 11 pass, 9 fail, 1 unsupported, 12 skipped, 1 non-strict"},
        {"dante-user",
         "Dante, username",
         {
             {"method.none", "unsupported", "05 ff: it wants authentication"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"method.gssapi", "info", "05 ff: GSSAPI is not offered (RFC 1928 says compliant servers MUST)"},
             {"auth.rfc1929", "pass", "01 00, then CONNECT REP 0 and the echo came back"},
             {"auth.rfc1929-wrong-password", "pass", "01 01, then closed"},
             {"auth.kit-form", "unsupported", "the server closed the connection after the sub-negotiation"},
             {"auth.version-byte", "pass", "01 00: the reply's version is 1, as RFC 1929 has it"},
             {"auth.long-credentials", "skipped", "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)"},
             {"auth.empty-password", "pass", "01 01: the empty password refused"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "pass", "the echo peer saw the end and its 25 bytes after it arrived"},
             {"connect.half-close-remote", "pass",
              "the far end closed its side first; the client's 4096 bytes after it still reached it"},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "pass", "REP 5 (connection refused)"},
             {"connect.unresolvable", "skipped", "no --lookups: the server would look a name up beyond this host"},
             {"connect.message-latency", "pass", "medians: ..."},
             {"request.unknown-command", "fail", "the server closed the connection without a reply"},
             {"request.unknown-address-type", "fail", "the server closed the connection without a reply"},
             {"request.pipelined", "skipped", "the server wants authentication: these forms offer method 0 alone"},
             {"request.segmented", "skipped", "the server wants authentication: these forms offer method 0 alone"},
             {"bind.accept", "pass", "second reply REP 0 names $LISTEN:..."},
             {"bind.foreign-peer", "pass",
              "second reply REP 2 (connection not allowed by ruleset) for the foreign connection from $FOREIGN"},
             {"bind.wildcard", "pass", "BIND with DST 0.0.0.0:0: BND $SERVER:..."},
             {"udp.echo", "pass", "1, 512 and 1400 bytes came back through $SERVER:..."},
             {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
             {"udp.foreign-source-dropped", "pass",
              "the datagram from $FOREIGN was dropped, the client's after it came through"},
             {"udp.ends-with-tcp", "pass", "relayed before the close; nothing relayed 1.0 s after it"},
             {"udp.domain", "pass",
              "a datagram naming the echo peer as localhost (ATYP 3) came back through the relay"},
             // The test configuration lets only CONNECT reach ::1 (no udpassociate rule for it).
             {"udp.ipv6", "unsupported", "a datagram to [::1]:..."},
             {"udp.idle-keep", "skipped", "no --slow: this check waits up to 10 s"},
             {"reply.bound-address", "info", "CONNECT reply BND $SERVER:..."},
             {"socks4.on-v5-port", "info", "a SOCKS 4 request answered 00 5b ..."},
             {"timeout.silent-client", "skipped", "no --slow: this check waits up to 60 s"},
             {"timeout.stalled-greeting", "skipped", "no --slow: this check waits up to 60 s"},
             // The kit's clients try RFC 1929's form when Dante refuses theirs.
             {"kit.ftp", "pass", "login, dir with 150 and 226, bye through the server; last output: ftp> 221 Goodbye."},
             {"kit.ping", "unsupported",
              "the association ends with its TCP connection (see udp.ends-with-tcp), which pelmint closes once it has "
              "the relay; last output: ..."},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 21 pass, 2 fail, 4 unsupported, 7 skipped"},
        {"microsocks-user",
         "microsocks, username",
         {
             {"method.none", "unsupported", "05 ff: it wants authentication"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"method.gssapi", "info", "05 ff: GSSAPI is not offered (RFC 1928 says compliant servers MUST)"},
             {"auth.rfc1929", "pass", "01 00, then CONNECT REP 0 and the echo came back"},
             {"auth.rfc1929-wrong-password", "pass", "01 02, then closed"},
             {"auth.kit-form", "unsupported", "the kit's form got 01 01"},
             {"auth.version-byte", "pass", "01 00: the reply's version is 1, as RFC 1929 has it"},
             {"auth.long-credentials", "skipped", "no --long-user given (its password from SOCKSCHECK_LONG_PASSWORD)"},
             {"auth.empty-password", "pass", "01 01: the empty password refused"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "fail", "the connection closed at the client's shutdown, with ..."},
             {"connect.half-close-remote", "fail",
              "after the far end closed its side the server ended the client's too: ..."},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "pass", "REP 5 (connection refused)"},
             {"connect.unresolvable", "skipped", "no --lookups: the server would look a name up beyond this host"},
             // It relays the first 1 KiB at once and holds the rest until the ACK.
             {"connect.message-latency", "non-strict", "4 KiB messages wait ..."},
             {"request.unknown-command", "pass", "REP 7 (command not supported)"},
             {"request.unknown-address-type", "pass", "REP 8 (address type not supported)"},
             {"request.pipelined", "skipped", "the server wants authentication: these forms offer method 0 alone"},
             {"request.segmented", "skipped", "the server wants authentication: these forms offer method 0 alone"},
             {"bind.accept", "unsupported", "REP 7 (command not supported)"},
             {"bind.foreign-peer", "skipped", "needs bind.accept (unsupported)"},
             {"bind.wildcard", "skipped", "needs bind.accept (unsupported)"},
             {"udp.echo", "unsupported", "REP 7 (command not supported)"},
             {"udp.fragment-dropped", "skipped", "needs udp.echo (unsupported)"},
             {"udp.foreign-source-dropped", "skipped", "needs udp.echo (unsupported)"},
             {"udp.ends-with-tcp", "skipped", "needs udp.echo (unsupported)"},
             {"udp.domain", "skipped", "needs udp.echo (unsupported)"},
             {"udp.ipv6", "skipped", "needs udp.echo (unsupported)"},
             {"udp.idle-keep", "skipped", "needs udp.echo (unsupported)"},
             {"reply.bound-address", "info",
              "CONNECT reply BND 0.0.0.0:0 (unspecified: a client must put the server's address in its place); "
              "BIND reply REP 7 (command not supported)"},
             {"socks4.on-v5-port", "info", "a SOCKS 4 request answered 05 ff"},
             {"timeout.silent-client", "skipped", "no --slow: this check waits up to 60 s"},
             {"timeout.stalled-greeting", "skipped", "no --slow: this check waits up to 60 s"},
             {"kit.ftp", "unsupported", "BIND refused (see bind.accept)"},
             {"kit.ping", "unsupported", "no relay (see udp.echo)"},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 11 pass, 2 fail, 6 unsupported, 14 skipped, 1 non-strict"},
    };
    // The reference stays valid until the program ends, because the list is static. It is const
    // since callers share the one object.
    return servers;
}

// The addresses of a run that a detail names: "$SERVER", "$FOREIGN", "$LISTEN".
using Addresses = std::vector<std::pair<std::string, std::string>>;

// Whether a detail is what `expected` says, for the run's addresses.
inline bool detail_matches(const std::string& detail, std::string expected, const Addresses& addresses) {
    // Works on the by-value copy of the expected text, one name after the other in the caller's
    // order. Names are found as plain substrings, so none may be the start of another: a
    // "$SERVER6" listed after "$SERVER" would already have lost its first seven characters. This
    // runs before the test for "...", so a detail can hold both a placeholder and an open end.
    for (const auto& [name, address] : addresses) {
        // Replaces a name up to four times in one detail; a fifth occurrence would stay as written
        // and the comparison would fail. The tables use a name at most once in a detail, so the
        // second round normally finds nothing. The bound also ends the loop if an address should
        // contain the name it replaces.
        for (int round = 0; round < 4; ++round) {
            // Starts from the front each round, which finds the leftmost occurrence still left,
            // since the earlier ones are already replaced.
            size_t at = expected.find(name);
            // The usual case, as few details name an address. It leaves only the inner loop, and
            // the next name is still tried. Going on with npos would make replace() throw
            // std::out_of_range.
            if (at == std::string::npos) break;
            expected.replace(at, name.size(), address);
        }
    }
    // The size is tested first because size() - 3 is unsigned: for a shorter text it would wrap to
    // a huge position and compare() would throw. Only dots at the very end open the text. "221
    // Goodbye." ends in a single one and is held exactly, and three dots in the middle would be
    // literal.
    if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that does not scan the rest of the detail. "REP 0 for [::1]:..." becomes "REP 0 for
        // [::1]:" and accepts whatever port follows. The space before the dots belongs to the
        // prefix: "64 KiB messages wait ..." needs that space in the detail. The dots may also
        // stand for nothing.
        return detail.rfind(expected.substr(0, expected.size() - 3), 0) == 0;
    }
    // Held to the last character, with no trimming and no regard for case. An empty expected text
    // would match only an empty detail here; that it means "not held" is the caller's rule, and
    // the test skips the call for such rows.
    return detail == expected;
}

}  // namespace checktest
