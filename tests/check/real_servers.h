// The real servers that sockscheck meets beyond the ones of verdicts_test.cpp:
// how each is run and the verdict table it gives. scripts/matrix.sh runs the
// same servers with the same options, and its columns are held to these.
#pragma once

#include <string>
#include <vector>

namespace checktest {

struct Expected {
    const char* check;
    const char* verdict;
    // Empty: not held (timings). Else the exact detail, or its start when it
    // ends in "...". $SERVER and $FOREIGN stand for the addresses of the run.
    const char* detail;
};

struct RealServer {
    const char* kind;    // kit_servers' name, and matrix.sh's
    const char* column;  // the matrix's column header
    std::vector<Expected> table;
    const char* summary;
};

// Every server runs with --timeout 2, --foreign, --ftp to a vsftpd and, where
// it wants a user name, -u with --kit-auth: the options of matrix.sh.
inline const std::vector<RealServer>& real_servers() {
    static const std::vector<RealServer> servers = {
        {"ssh-d",
         "ssh -D",
         {
             {"method.none", "pass", "05 00: method 0 chosen"},
             // No 05 ff: it closes without a word, as for every refusal.
             {"method.unacceptable", "fail", "the server closed the connection after the greeting"},
             {"auth.rfc1929", "skipped", "no -u given"},
             {"auth.rfc1929-wrong-password", "skipped", "no -u given"},
             {"auth.kit-form", "skipped", "no -u given"},
             {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
             {"connect.half-close", "pass", "the echo peer saw the end and its 25 bytes after it arrived"},
             {"connect.domain", "pass", "REP 0 for localhost:..."},
             {"connect.ipv6", "pass", "REP 0 for [::1]:..."},
             {"connect.refused", "fail", "the server closed the connection after the CONNECT request"},
             {"request.unknown-command", "fail", "the server closed the connection without a reply"},
             {"request.unknown-address-type", "fail", "the server closed the connection without a reply"},
             {"bind.accept", "fail", "the server closed the connection after the BIND request"},
             {"bind.foreign-peer", "skipped", "the first BIND reply failed: see bind.accept"},
             {"udp.echo", "fail", "the server closed the connection after the UDP ASSOCIATE request"},
             {"udp.fragment-dropped", "skipped", "the server closed the connection after the UDP ASSOCIATE request"},
             {"udp.foreign-source-dropped", "skipped",
              "the server closed the connection after the UDP ASSOCIATE request"},
             {"udp.ends-with-tcp", "skipped", "the server closed the connection after the UDP ASSOCIATE request"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ftp> 221 Goodbye."},
             {"kit.ping", "unsupported",
              "pelmint's association failed (status 4): Socks V5 invalid UDP Associate answer"},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 5 pass, 7 fail, 1 unsupported, 7 skipped"},
        {"ss-local",
         "ss-local -u",
         {
             {"method.none", "pass", "05 00: method 0 chosen"},
             {"method.unacceptable", "pass", "05 ff, then closed"},
             {"auth.rfc1929", "skipped", "no -u given"},
             {"auth.rfc1929-wrong-password", "skipped", "no -u given"},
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
             {"bind.foreign-peer", "skipped", "the first BIND reply failed: see bind.accept"},
             {"udp.echo", "pass", "1, 512 and 1400 bytes came back through $SERVER:1080, headers naming ..."},
             {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
             // The relay takes datagrams from anyone, for as long as it runs.
             {"udp.foreign-source-dropped", "fail",
              "the datagram from the foreign address $FOREIGN reached the echo peer"},
             {"udp.ends-with-tcp", "fail", "a datagram sent 1.0 s after the TCP close was relayed"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ftp> 221 Goodbye."},
             {"kit.ping", "unsupported", "no reply: ..."},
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
             {"bind.accept", "pass", "second reply REP 0 names 127.0.0.1:..."},
             {"bind.foreign-peer", "pass",
              "second reply REP 2 (connection not allowed by ruleset) for the foreign connection from $FOREIGN"},
             {"udp.echo", "pass", "1, 512 and 1400 bytes came back through $SERVER:..."},
             {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
             {"udp.foreign-source-dropped", "pass",
              "the datagram from $FOREIGN was dropped, the client's after it came through"},
             {"udp.ends-with-tcp", "pass", "relayed before the close; nothing relayed 1.0 s after it"},
             // The kit's clients offer the kit's form, which Dante refuses.
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ..."},
             {"kit.ping", "unsupported", "pelmint's association failed (status 4): ..."},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 14 pass, 3 fail, 3 unsupported, 0 skipped"},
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
             {"bind.foreign-peer", "skipped", "the first BIND reply failed: see bind.accept"},
             {"udp.echo", "unsupported", "REP 7 (command not supported)"},
             {"udp.fragment-dropped", "unsupported", "REP 7 (command not supported)"},
             {"udp.foreign-source-dropped", "unsupported", "REP 7 (command not supported)"},
             {"udp.ends-with-tcp", "unsupported", "REP 7 (command not supported)"},
             {"kit.ftp", "fail", "dir without its 150 and 226; last output: ..."},
             {"kit.ping", "unsupported", "pelmint's association failed (status 4): ..."},
             {"latency.connect", "info", ""},
             {"throughput.connect", "info", ""},
         },
         "summary: 9 pass, 2 fail, 8 unsupported, 1 skipped"},
    };
    return servers;
}

// Whether a detail is what `expected` says, for the run's addresses.
inline bool detail_matches(const std::string& detail, std::string expected, const std::string& server,
                           const std::string& foreign) {
    for (int round = 0; round < 8; ++round) {
        size_t at = expected.find("$SERVER");
        if (at != std::string::npos) {
            expected.replace(at, 7, server);
            continue;
        }
        at = expected.find("$FOREIGN");
        if (at == std::string::npos) break;
        expected.replace(at, 8, foreign);
    }
    if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        return detail.rfind(expected.substr(0, expected.size() - 3), 0) == 0;
    }
    return detail == expected;
}

}  // namespace checktest
