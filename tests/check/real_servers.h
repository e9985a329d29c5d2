// The real servers that sockscheck meets beyond the ones of verdicts_test.cpp:
// how each is run and the verdict table it gives. scripts/matrix.sh runs the
// same servers with the same options, and its columns are held to these.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace checktest {

struct Expected {
    const char* check;
    const char* verdict;
    // Empty: not held (timings). Else the exact detail, or its start when it
    // ends in "...". $SERVER, $FOREIGN and $LISTEN stand for the addresses of
    // the run (sockscheck's --foreign and --listen).
    const char* detail;
};

struct RealServer {
    const char* kind;    // kit_servers' name, and matrix.sh's
    const char* column;  // the matrix's column header
    std::vector<Expected> table;
    const char* summary;
};

// Every server runs with --timeout 2, --foreign, --listen, --ftp to a vsftpd
// and, where it wants a user name, -u with --kit-auth: the options of matrix.sh.
inline const std::vector<RealServer>& real_servers() {
    static const std::vector<RealServer> servers = {
        {"ssh-d",
         "ssh -D",
         {
             {"method.none", "pass", "05 00: method 0 chosen"},
             // No 05 ff: it closes without a word, as for every refusal.
             {"method.unacceptable", "fail", "the server closed the connection after the greeting"},
             {"auth.rfc1929", "skipped", "no -u given"},
             {"auth.rfc1929-wrong-password", "skipped", "needs auth.rfc1929 (skipped)"},
             {"auth.kit-form", "skipped", "no -u given"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "pass", "the echo peer saw the end and its 25 bytes after it arrived"},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "fail", "the server closed the connection after the CONNECT request"},
             {"request.unknown-command", "fail", "the server closed the connection without a reply"},
             {"request.unknown-address-type", "fail", "the server closed the connection without a reply"},
             {"bind.accept", "fail", "the server closed the connection after the BIND request"},
             {"bind.foreign-peer", "skipped", "needs bind.accept (fail)"},
             {"udp.echo", "fail", "the server closed the connection after the UDP ASSOCIATE request"},
             {"udp.fragment-dropped", "skipped", "needs udp.echo (fail)"},
             {"udp.foreign-source-dropped", "skipped", "needs udp.echo (fail)"},
             {"udp.ends-with-tcp", "skipped", "needs udp.echo (fail)"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ftp> 221 Goodbye."},
             {"kit.ping", "fail",
              "no echo reply through the relay (pelmint status 4); last output: Socks V5 invalid UDP Associate answer"},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 5 pass, 8 fail, 0 unsupported, 7 skipped"},
        {"ss-local",
         "ss-local -u",
         {
             {"method.none", "pass", "05 00: method 0 chosen"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"auth.rfc1929", "skipped", "no -u given"},
             {"auth.rfc1929-wrong-password", "skipped", "needs auth.rfc1929 (skipped)"},
             {"auth.kit-form", "skipped", "no -u given"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             // The whole connection ends at the client's shutdown.
             {"connect.half-close", "fail", "the connection closed at the client's shutdown, with ..."},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "fail", "REP 0: a closed port was reported connected"},
             // Its refusals are four bytes long, without BND.ADDR and BND.PORT.
             {"request.unknown-command", "fail",
              "the server closed the connection after the request (got only 05 07 00 01)"},
             {"request.unknown-address-type", "fail",
              "the server closed the connection after the request (got only 05 08 00 01)"},
             {"bind.accept", "fail", "the server closed the connection after the BIND request (got only 05 07 00 01)"},
             {"bind.foreign-peer", "skipped", "needs bind.accept (fail)"},
             {"udp.echo", "pass", "1, 512 and 1400 bytes came back through $SERVER:1080, headers naming ..."},
             {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
             // The relay takes datagrams from anyone, for as long as it runs.
             {"udp.foreign-source-dropped", "fail",
              "the datagram from the foreign address $FOREIGN reached the echo peer"},
             {"udp.ends-with-tcp", "fail", "a datagram sent 1.0 s after the TCP close was relayed"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ftp> 221 Goodbye."},
             // It relays every datagram as UDP, pelmint's ICMP ones too.
             {"kit.ping", "unsupported",
              "the relay forwards the ICMP bytes as a UDP payload to port 1, where no echo answers; last output: ..."},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 7 pass, 8 fail, 1 unsupported, 4 skipped"},
        {"dante-user",
         "Dante, username",
         {
             {"method.none", "unsupported", "05 ff: it wants authentication"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"auth.rfc1929", "pass", "01 00, then CONNECT REP 0 and the echo came back"},
             {"auth.rfc1929-wrong-password", "pass", "01 01, then closed"},
             {"auth.kit-form", "unsupported", "the server closed the connection after the sub-negotiation"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "pass", "the echo peer saw the end and its 25 bytes after it arrived"},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "pass", "REP 5 (connection refused)"},
             {"request.unknown-command", "fail", "the server closed the connection without a reply"},
             {"request.unknown-address-type", "fail", "the server closed the connection without a reply"},
             {"bind.accept", "pass", "second reply REP 0 names $LISTEN:..."},
             {"bind.foreign-peer", "pass",
              "second reply REP 2 (connection not allowed by ruleset) for the foreign connection from $FOREIGN"},
             {"udp.echo", "pass", "1, 512 and 1400 bytes came back through $SERVER:..."},
             {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
             {"udp.foreign-source-dropped", "pass",
              "the datagram from $FOREIGN was dropped, the client's after it came through"},
             {"udp.ends-with-tcp", "pass", "relayed before the close; nothing relayed 1.0 s after it"},
             // The kit's clients fall back to RFC 1929's form, which Dante takes.
             {"kit.ftp", "pass", "login, dir with 150 and 226, bye through the server; last output: ftp> 221 Goodbye."},
             {"kit.ping", "unsupported",
              "the association ends with its TCP connection (see udp.ends-with-tcp), which pelmint closes once it has "
              "the relay; last output: ..."},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 15 pass, 2 fail, 3 unsupported, 0 skipped"},
        {"microsocks-user",
         "microsocks, username",
         {
             {"method.none", "unsupported", "05 ff: it wants authentication"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"auth.rfc1929", "pass", "01 00, then CONNECT REP 0 and the echo came back"},
             {"auth.rfc1929-wrong-password", "pass", "01 02, then closed"},
             {"auth.kit-form", "unsupported", "the kit's form got 01 01"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "fail", "the connection closed at the client's shutdown, with ..."},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "pass", "REP 5 (connection refused)"},
             {"request.unknown-command", "pass", "REP 7 (command not supported)"},
             {"request.unknown-address-type", "pass", "REP 8 (address type not supported)"},
             {"bind.accept", "unsupported", "REP 7 (command not supported)"},
             {"bind.foreign-peer", "skipped", "needs bind.accept (unsupported)"},
             {"udp.echo", "unsupported", "REP 7 (command not supported)"},
             {"udp.fragment-dropped", "skipped", "needs udp.echo (unsupported)"},
             {"udp.foreign-source-dropped", "skipped", "needs udp.echo (unsupported)"},
             {"udp.ends-with-tcp", "skipped", "needs udp.echo (unsupported)"},
             {"kit.ftp", "unsupported", "BIND refused (see bind.accept)"},
             {"kit.ping", "unsupported", "no relay (see udp.echo)"},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 9 pass, 1 fail, 6 unsupported, 4 skipped"},
    };
    return servers;
}

// The addresses of a run that a detail names: "$SERVER", "$FOREIGN", "$LISTEN".
using Addresses = std::vector<std::pair<std::string, std::string>>;

// Whether a detail is what `expected` says, for the run's addresses.
inline bool detail_matches(const std::string& detail, std::string expected, const Addresses& addresses) {
    for (const auto& [name, address] : addresses) {
        for (int round = 0; round < 4; ++round) {
            size_t at = expected.find(name);
            if (at == std::string::npos) break;
            expected.replace(at, name.size(), address);
        }
    }
    if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        return detail.rfind(expected.substr(0, expected.size() - 3), 0) == 0;
    }
    return detail == expected;
}

}  // namespace checktest
