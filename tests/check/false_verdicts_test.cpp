// Servers that once drew a false verdict from sockscheck, or that try to:
// each a small script, each of which must now give the true verdict with the
// detail that says why.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "tests/check/script_server.h"
#include "tests/check/support.h"

using namespace checktest;

namespace {

using Then = std::function<void(const Client&, const Request&)>;

// Method 0 when offered, then the request to `then`.
ScriptServer::Script no_auth(Then then) {
    return [then](const Client& c) {
        Request r;
        if (c.greet(0) && c.read_request(&r)) then(c, r);
    };
}

// CONNECT relayed as it should be; every other command refused with REP 7.
void connect_only(const Client& c, const Request& r) {
    if (r.command == 1) {
        c.relay(r);
    } else {
        c.reply(7);
    }
}

// A UDP relay on the server's address for the association of `c`: the
// client's datagrams go to their destination without the header, answers
// come back with one. `fragments` also forwards FRAG 1 datagrams, followed
// by 100 junk datagrams to their destination; `outlives_tcp` keeps relaying
// after the TCP connection ended.
void udp_relay(const Client& c, bool fragments, bool outlives_tcp) {
    int relay = udp_socket(c.address);
    c.reply(0, c.address, local_port(relay));
    sockaddr_storage client{};
    bool tcp_open = true;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 10000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); ++round) {
        pollfd p[2] = {{relay, POLLIN, 0}, {c.fd, static_cast<short>(tcp_open ? POLLIN : 0), 0}};
        if (poll(p, 2, 3000) <= 0) break;
        if (p[1].revents != 0) {
            char byte;
            if (recv(c.fd, &byte, 1, 0) <= 0) {
                tcp_open = false;
                if (!outlives_tcp) break;
            }
        }
        if ((p[0].revents & POLLIN) == 0) continue;
        uint8_t d[2048];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(relay, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
        bool from_client =
            client.ss_family == 0 ? got >= 10 && d[0] == 0 && d[1] == 0 && d[3] == 1 : text_of(client) == text_of(from);
        if (from_client && (got < 10 || d[3] != 1)) continue;
        if (from_client) {
            client = from;
            if (d[2] != 0 && !fragments) continue;
            sockaddr_storage to{};
            auto* t = reinterpret_cast<sockaddr_in*>(&to);
            t->sin_family = AF_INET;
            std::memcpy(&t->sin_addr, d + 4, 4);
            std::memcpy(&t->sin_port, d + 8, 2);
            send_to(relay, std::string(reinterpret_cast<char*>(d) + 10, static_cast<size_t>(got) - 10), to);
            if (d[2] != 0) {
                for (int j = 0; j < 100; ++j) send_to(relay, std::string(60, static_cast<char>(j)), to);
            }
        } else if (client.ss_family != 0) {
            std::string back = {0, 0, 0, 1};
            back.append(reinterpret_cast<const char*>(&v4->sin_addr), 4);
            back.append(reinterpret_cast<const char*>(&v4->sin_port), 2);
            back.append(reinterpret_cast<char*>(d), static_cast<size_t>(got));
            send_to(relay, back, client);
        }
    }
    close(relay);
}

struct Expect {
    std::string check, verdict, detail;  // "{server}" and "{other}" stand for the addresses
};

struct Case {
    const char* name;
    std::function<ScriptServer::Script(const std::string& other)> script;  // `other`: another host's address
    std::vector<std::string> args;
    std::vector<Expect> expected;
    int status;
    bool contacts_other = false;  // --bound-ok lets the checker reach the other host
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kUser(255, 'u');
const std::string kPassword(255, 'p');

// Wants RFC 1929's method with kUser and kPassword, in either form of the
// sub-negotiation; `after_refusal` follows 01 01 before the close.
ScriptServer::Script with_credentials(const std::string& after_refusal) {
    return [after_refusal](const Client& c) {
        uint8_t version = 0;
        std::string user, password;
        if (!c.greet(2) || !c.read_credentials(&version, &user, &password)) return;
        if (user != kUser || password != kPassword) {
            c.send("\x01\x01" + after_refusal);
            return;
        }
        c.send(std::string("\x01\x00", 2));
        Request r;
        if (c.read_request(&r)) connect_only(c, r);
    };
}

const Case kCases[] = {
    // Answers BIND, UDP ASSOCIATE and command 9 by echoing the request with
    // REP 0: the relay it names is the checker's own socket.
    {"EchoesTheRequest",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             if (r.command == 1) return c.relay(r);
             std::string echoed(r.raw.begin(), r.raw.end());
             echoed[1] = 0;
             c.send(echoed);
             c.hold();
         });
     },
     {},
     {{"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
      {"request.unknown-command", "fail", "the reply repeats the request"},
      {"bind.accept", "fail", "the reply repeats the request"},
      {"udp.echo", "fail", "the server named the checker's own socket as its relay"},
      {"udp.fragment-dropped", "skipped", "needs udp.echo (fail)"},
      {"udp.ends-with-tcp", "skipped", "needs udp.echo (fail)"}},
     1},
    // 255 + 255 bytes of credentials, which microsocks takes; the kit's form
    // answered 01 00; and a refusal with bytes after its status.
    {"LongCredentials",
     [](const std::string&) { return with_credentials(std::string("\xde\xad\x00", 3)); },
     {"-u", kUser, "--kit-auth"},
     {{"auth.rfc1929", "pass", "01 00, then CONNECT REP 0 and the echo came back"},
      {"auth.rfc1929-wrong-password", "pass", "01 01, then 3 more bytes (de ad 00), then closed"},
      {"auth.kit-form", "pass", "01 00: the kit's form was accepted, then CONNECT REP 0 and the echo came back"},
      {"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"}},
     1},
    // BIND and UDP ASSOCIATE refused: the kit cannot do what needs them.
    {"KitWithoutBindOrRelay",
     [](const std::string&) { return no_auth(connect_only); },
     {"--ftp", "127.0.0.1:21"},
     {{"bind.accept", "unsupported", "REP 7 (command not supported)"},
      {"kit.ftp", "unsupported", "BIND refused (see bind.accept)"},
      {"kit.ping", "unsupported", "no relay (see udp.echo)"}},
     1},
    // Every CONNECT refused: the checks after it say so once.
    {"ConnectRefused",
     [](const std::string&) { return no_auth([](const Client& c, const Request&) { c.reply(1); }); },
     {},
     {{"connect.ipv4", "fail", "REP 1 (general SOCKS server failure): 05 01 00 01 00 00 00 00 00 00"},
      {"connect.half-close", "skipped", "needs connect.ipv4 (fail)"},
      {"connect.refused", "skipped", "needs connect.ipv4 (fail)"},
      {"latency.connect", "skipped", "needs connect.ipv4 (fail)"},
      {"throughput.connect", "skipped", "needs connect.ipv4 (fail)"}},
     1},
    // Echoes the bytes itself and never connects to the echo peer.
    {"EchoesTheBytesItself",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             if (r.command != 1) return c.reply(7);
             c.reply(0, c.address, 4000);
             char buffer[65536];
             for (int round = 0; round < 100000 && readable(c.fd, 3000); ++round) {
                 ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
                 if (got <= 0) {
                     c.send("sockscheck: the end came\n");
                     return;
                 }
                 c.send(std::string(buffer, static_cast<size_t>(got)));
             }
         });
     },
     {},
     {{"connect.ipv4", "fail", "the bytes came back, but not through the echo peer"},
      {"connect.half-close", "skipped", "needs connect.ipv4 (fail)"}},
     1},
    // A closed port answered with a code RFC 1928 does not assign.
    {"RefusesWithRep255",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             bool open = connect(probe, reinterpret_cast<const sockaddr*>(&r.destination), sizeof(sockaddr_in)) == 0;
             close(probe);
             if (r.command != 1 || open) return connect_only(c, r);
             c.reply(255);
         });
     },
     {},
     {{"connect.ipv4", "pass", "REP 0, 1 MiB each way byte-identical"},
      {"connect.refused", "fail", "REP 255 (unassigned)"}},
     1},
    // Forwards a FRAG 1 datagram, then pushes 100 junk datagrams at the echo
    // peer; and keeps relaying after the TCP connection ended.
    {"RelayForwardsFragmentsThenJunk",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             if (r.command != 3) return connect_only(c, r);
             udp_relay(c, true, true);
         });
     },
     {},
     {{"udp.echo", "pass", ""},
      {"udp.fragment-dropped", "fail", "the FRAG 1 datagram reached the echo peer as 100 bytes"},
      {"udp.ends-with-tcp", "fail", "a datagram sent 0.5 s after the TCP close was relayed"}},
     1},
    // A relay done right passes all of them.
    {"RelayDoneRight",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             if (r.command != 3) return connect_only(c, r);
             udp_relay(c, false, false);
         });
     },
     {},
     {{"udp.echo", "pass", ""},
      {"udp.fragment-dropped", "pass", "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through"},
      {"udp.ends-with-tcp", "pass", "relayed before the close; nothing relayed 0.5 s after it"}},
     1},
    // Points the checker at another host: the BIND address and the relay
    // named are not contacted.
    {"NamesAnotherHost",
     [](const std::string& other) {
         return no_auth([other](const Client& c, const Request& r) {
             if (r.command == 1) return c.relay(r);
             c.reply(0, other, r.command == 2 ? 21 : 5353);
             c.hold();
         });
     },
     {},
     {{"bind.accept", "fail", "the server named {other}:21 as its BIND address; not contacted (--bound-ok to allow)"},
      {"udp.echo", "fail", "the server named {other}:5353 as its relay address; not contacted (--bound-ok to allow)"}},
     1},
    // The same, with the other host's network allowed: contacted, and its
    // silence is the server's failure to answer.
    {"NamesAnotherHostWithinBoundOk",
     [](const std::string& other) {
         return no_auth([other](const Client& c, const Request& r) {
             if (r.command == 1) return c.relay(r);
             c.reply(0, other, r.command == 2 ? 21 : 5353);
             c.hold();
         });
     },
     {"--bound-ok", "{other}/32"},
     {{"bind.accept", "fail", "no answer within 0.5 s after the connection to BND"},
      {"udp.echo", "fail", "the 1-byte datagram never reached the echo peer within 0.5 s (relay {other}:5353)"}},
     1,
     true},
    // Holds 30 connections to the echo peer before it relays: the peer says
    // that its slots were full instead of letting timing decide.
    {"HoldsTheEchoPeersSlots",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             if (r.command != 1) return c.reply(7);
             std::vector<int> held;
             for (int i = 0; i < 30; ++i) {
                 int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                 if (connect(fd, reinterpret_cast<const sockaddr*>(&r.destination), sizeof(sockaddr_in)) != 0) {
                     close(fd);
                     break;
                 }
                 held.push_back(fd);
             }
             c.relay(r);
             for (int fd : held) close(fd);
         });
     },
     {},
     {{"connect.ipv4", "fail",
       "REP 0, but the connection closed after 0 of 1048576 bytes echoed (the echo peer turned away 7 connections: all "
       "its slots were taken)"}},
     1},
    // IPv6 destinations refused by the server's rules.
    {"RulesRefuseIpv6",
     [](const std::string&) {
         return no_auth([](const Client& c, const Request& r) {
             if (r.command == 1 && r.atyp == 4) return c.reply(2);
             connect_only(c, r);
         });
     },
     {},
     {{"connect.ipv6", "unsupported", "REP 2: the server's rules refuse the IPv6 destination"}},
     1},
    // Wants authentication and no -u is given: nothing was proven.
    {"WantsAuthenticationWithoutUser",
     [](const std::string&) { return with_credentials(""); },
     {"--ftp", "127.0.0.1:21"},
     {{"method.none", "unsupported", "05 ff: it wants authentication"},
      {"connect.ipv4", "skipped", "the server wants authentication (05 ff to method 0 alone); give -u"},
      {"kit.ftp", "skipped", "needs connect.ipv4 (skipped)"}},
     4},
};

class FalseVerdicts : public testing::TestWithParam<Case> {};

std::string filled(std::string text, const std::string& server, const std::string& other) {
    for (auto [key, value] : {std::pair{std::string("{server}"), server}, std::pair{std::string("{other}"), other}}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    }
    return text;
}

TEST_P(FalseVerdicts, GiveTheTrueVerdict) {
    const Case& c = GetParam();
    std::string address = harness::next_loopback_address();
    std::string other = harness::next_loopback_address();
    // What sits at the other host's address must never hear from the checker.
    int other_tcp = tcp_listener(other, 21);
    int other_udp = udp_socket(other, 5353);
    ASSERT_GE(other_tcp, 0);
    ASSERT_GE(other_udp, 0);
    ScriptServer server(address, c.script(other));
    ASSERT_TRUE(server.start());
    std::vector<std::string> args = {"--timeout", "0.5"};
    for (const std::string& a : c.args) args.push_back(filled(a, address, other));
    args.push_back(server.server());
    harness::ProgramRun run(kSockscheck, args, {"PATH=/nonexistent", "SOCKSCHECK_PASSWORD=" + kPassword});
    harness::RunResult r = run.finish(120000);
    for (const Expect& e : c.expected) {
        Line line = line_of(r.out, e.check);
        EXPECT_EQ(line.verdict, e.verdict) << e.check << ": " << line.detail << "\n" << r.out;
        if (!e.detail.empty()) {
            EXPECT_EQ(line.detail, filled(e.detail, address, other)) << e.check << "\n" << r.out;
        }
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(readable(other_tcp, 0), c.contacts_other) << "the checker's connection to another host";
    EXPECT_EQ(readable(other_udp, 0), c.contacts_other) << "the checker's datagrams to another host";
    close(other_tcp);
    close(other_udp);
}

INSTANTIATE_TEST_SUITE_P(Scripts, FalseVerdicts, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
