// sockscheck over check_world: each fault that once drew a false verdict is a
// small script here, and every verdict branch it reaches is asserted with its
// exact detail, the same in every run.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "check/checks.h"
#include "check/peers.h"
#include "tests/check/world_script.h"

using namespace checktest;
using check::CheckId;
using check::Verdict;

namespace {

// Holds the state of one run, so that the outcomes can still be read after run_checks has ended
// the world. Each run takes a fresh one, or earlier outcomes and selections would carry over.
struct WorldRun {
    std::unique_ptr<check::CheckState> state = std::make_unique<check::CheckState>();
    check::CheckState& s() { return *state; }
    const check::Outcome& operator[](CheckId id) const { return state->outcomes[id]; }
};

// The checker against `script` at 127.0.0.2:1080, from 127.0.0.1, with a
// time-out of 0.5 s; `options` changes what the command line would.
void run_checks(WorldScript& script, WorldRun& run, const std::function<void(check::CheckState&)>& options = {},
                const std::map<std::string, world::Program>& programs = {}) {
    check::CheckState& s = run.s();
    std::snprintf(s.options.server, sizeof s.options.server, "127.0.0.2");
    s.options.timeout_ms = 500;
    // The text has to agree with timeout_ms: the details quote it, as in "nothing relayed 0.5 s
    // after it".
    std::snprintf(s.options.timeout_text, sizeof s.options.timeout_text, "0.5");
    s.options.json = true;  // no table on standard output
    s.server = at("127.0.0.2", 1080);
    std::snprintf(s.server_text, sizeof s.server_text, "127.0.0.2:1080");
    s.listen = at("127.0.0.1", 0);
    s.name_usable = true;
    std::snprintf(s.options.name, sizeof s.options.name, "localhost");
    // The measures move hundreds of MiB: their own tests are the real servers'.
    s.selection[check::kLatencyConnect] = check::Selection::LeftOutBySkip;
    s.selection[check::kThroughputConnect] = check::Selection::LeftOutBySkip;
    // Called after all the defaults and before the world begins, so a test can override any of
    // them, even the two selections just above.
    if (options) options(s);
    // The order is fixed: the world first, then its programs and the checker's peers, then the
    // checks. The peers are stopped before the world ends, the reverse of how they were started.
    world::begin(&script, s.server, s.listen);
    for (const auto& [name, program] : programs) world::set_program(name, program);
    char error[256];
    ASSERT_TRUE(check::start_peers(s, error, sizeof error)) << error;
    check::run_checks(s);
    check::stop_peers(s);
    world::end();
}

// Prints the id with each failure, because the line googletest reports is the one in here and is
// the same for every caller.
void expect(const WorldRun& run, CheckId id, Verdict verdict, const std::string& detail) {
    EXPECT_EQ(run[id].verdict, verdict) << id << ": " << run[id].detail;
    EXPECT_EQ(std::string(run[id].detail), detail) << id;
}

// Answers BIND, UDP ASSOCIATE and unknown commands by repeating the request
// with REP 0, as simple-socks 3.6 does; CONNECT works.
struct EchoesRequests : WorldScript {
    void request(world::Conn c, const WorldRequest& r) override {
        // CONNECT has to work, or connect.ipv4 would fail and hide the later verdicts behind
        // skips.
        if (r.command == 1) return relay(c, r);
        std::string echoed = r.raw;
        // Byte 1 is the command in a request and REP in a reply, so this one change turns the
        // request into a grant. The address and port stay those the checker sent.
        echoed[1] = 0;
        world::send(c, echoed);
    }
};

TEST(World, RepeatedRequestsAndTheCheckersOwnRelayFail) {
    EchoesRequests script;
    WorldRun run;
    run_checks(script, run);
    expect(run, check::kConnectIpv4, Verdict::Pass, "REP 0, 1 MiB each way byte-identical");
    expect(run, check::kRequestUnknownCommand, Verdict::Fail, "the reply repeats the request");
    expect(run, check::kBindAccept, Verdict::Fail, "the reply repeats the request");
    // A repeated UDP ASSOCIATE is caught by its address: the relay it names is the socket the
    // checker itself had put in the request.
    expect(run, check::kUdpEcho, Verdict::Fail, "the server named the checker's own socket as its relay");
    for (CheckId id : {check::kUdpFragmentDropped, check::kUdpForeignSourceDropped, check::kUdpEndsWithTcp}) {
        // The checks that need udp.echo are skipped with its verdict in brackets, so one fault
        // does not show as four fails.
        expect(run, id, Verdict::Skipped, "needs udp.echo (fail)");
    }
    EXPECT_TRUE(world::strays().empty());
}

// RFC 1929 with 255 bytes of user and 255 of password, which microsocks
// takes; 01 00 to the kit's form too; a refusal followed by two bytes.
struct LongCredentials : WorldScript {
    std::vector<std::string> users, passwords;
    // Without method 2 in the offer the answer is 255, so each connection that gets further has
    // been through credentials.
    uint8_t choose(const std::string& methods) override { return methods.find('\x02') != std::string::npos ? 2 : 0xFF; }
    void credentials(world::Conn c, uint8_t, const std::string& user, const std::string& password) override {
        // Every attempt is kept in the order it came, whatever its version byte, so the test can
        // see what the checker really sent.
        users.push_back(user);
        passwords.push_back(password);
        // Both have to be exactly 255 bytes long, the most a one-byte length can state; a value
        // cut short anywhere on the way is refused.
        if (user == std::string(255, 'u') && password == std::string(255, 'p')) {
            world::send(c, std::string("\x01\x00", 2));
        } else {
            // A non-zero status refuses, and de ad are the two extra bytes the expected detail
            // quotes. There is no zero byte here, so the plain literal is sent whole.
            world::send(c, "\x01\x01\xde\xad");
            world::close(c);
        }
    }
};

TEST(World, LongCredentialsTheKitsFormAndBytesAfterARefusal) {
    LongCredentials script;
    WorldRun run;
    run_checks(script, run, [](check::CheckState& s) {
        s.options.user_given = true;
        s.options.kit_auth = true;
        // snprintf cuts what does not fit, so the field must hold 255 characters and the closing
        // zero; a shorter user would be refused by the script.
        std::snprintf(s.options.user, sizeof s.options.user, "%s", std::string(255, 'u').c_str());
        std::snprintf(s.options.password, sizeof s.options.password, "%s", std::string(255, 'p').c_str());
    });
    expect(run, check::kAuthRfc1929, Verdict::Pass, "01 00, then CONNECT REP 0 and the echo came back");
    expect(run, check::kAuthRfc1929WrongPassword, Verdict::Pass, "01 01, then 2 more bytes (de ad), then closed");
    // Well within the time-out: the close came at once.
    EXPECT_LT(run[check::kAuthRfc1929WrongPassword].ms, 500);
    expect(run, check::kAuthKitForm, Verdict::Pass,
           "01 00: the kit's form was accepted, then CONNECT REP 0 and the echo came back");
    expect(run, check::kConnectIpv4, Verdict::Pass, "REP 0, 1 MiB each way byte-identical");
    // Without this the loop below would pass with no attempt recorded at all.
    ASSERT_FALSE(script.users.empty());
    for (const std::string& user : script.users) EXPECT_EQ(user, std::string(255, 'u'));
    // The wrong password: the same length, its last byte changed.
    EXPECT_EQ(script.passwords[1], std::string(254, 'p') + "x");
}

// The two blocks leave checks out in different ways. With --only the login still runs, because the
// server lets nobody through without it; with --skip it does not, yet the check after it runs all
// the same.
TEST(World, OnlyKeepsTheGateAndLeftOutPrerequisitesHoldNothingUp) {
    auto with_user = [](check::CheckState& s) {
        s.options.user_given = true;
        std::snprintf(s.options.user, sizeof s.options.user, "%s", std::string(255, 'u').c_str());
        std::snprintf(s.options.password, sizeof s.options.password, "%s", std::string(255, 'p').c_str());
    };
    {
        LongCredentials script;
        WorldRun run;
        run_checks(script, run, [&](check::CheckState& s) {
            with_user(s);
            // Covers the measures too, replacing the selection run_checks had given them, since
            // this function is called after the defaults are set.
            for (auto& selection : s.selection) selection = check::Selection::LeftOutByOnly;
            s.selection[check::kConnectHalfClose] = check::Selection::Run;
        });
        expect(run, check::kAuthRfc1929, Verdict::Pass, "01 00, then CONNECT REP 0 and the echo came back");
        expect(run, check::kConnectIpv4, Verdict::Skipped, "--only");
        // connect.half-close normally needs connect.ipv4, but one left out on purpose does not
        // hold it up; only a prerequisite that ran without passing does.
        expect(run, check::kConnectHalfClose, Verdict::Pass,
               "the echo peer saw the end and its 25 bytes after it arrived");
        expect(run, check::kUdpEcho, Verdict::Skipped, "--only");
        // connect.ipv4 did not run, but by choice, so the result still counts as conclusive.
        EXPECT_FALSE(run.s().inconclusive);
    }
    {
        LongCredentials script;
        WorldRun run;
        run_checks(script, run, [&](check::CheckState& s) {
            with_user(s);
            s.selection[check::kAuthRfc1929] = check::Selection::LeftOutBySkip;
        });
        expect(run, check::kAuthRfc1929, Verdict::Skipped, "--skip");
        expect(run, check::kAuthRfc1929WrongPassword, Verdict::Pass, "01 01, then 2 more bytes (de ad), then closed");
    }
}

// Every CONNECT refused, as tor does for a loopback destination.
struct RefusesConnect : WorldScript {
    // The command is not looked at: BIND and UDP ASSOCIATE get REP 1 as well. The greeting is the
    // inherited one, so method 0 still works.
    void request(world::Conn c, const WorldRequest&) override { reply(c, 1); }
};

TEST(World, OneCauseIsCountedOnce) {
    RefusesConnect script;
    WorldRun run;
    run_checks(script, run);
    // The bytes are the whole reply: version 05, REP 01, 00, address type 01, then the six zero
    // bytes of address and port that reply sends when no endpoint is given.
    expect(run, check::kConnectIpv4, Verdict::Fail,
           "REP 1 (general SOCKS server failure): 05 01 00 01 00 00 00 00 00 00");
    // The REP that decided, as a figure for the JSON.
    ASSERT_EQ(run[check::kConnectIpv4].value_count, 1);
    EXPECT_STREQ(run[check::kConnectIpv4].values[0].key, "rep");
    EXPECT_EQ(run[check::kConnectIpv4].values[0].number, 1);
    // A skipped check had no reply of its own, so it must not carry the figure of the one it
    // depends on.
    EXPECT_EQ(run[check::kConnectHalfClose].value_count, 0);
    for (CheckId id : {check::kConnectHalfClose, check::kConnectDomain, check::kConnectIpv6, check::kConnectRefused}) {
        expect(run, id, Verdict::Skipped, "needs connect.ipv4 (fail)");
    }
    // A refused CONNECT is a finding about the server, so the run is conclusive although much was
    // skipped.
    EXPECT_FALSE(run.s().inconclusive);
}

// kit.*: what the other checks found decides before the programs run.
struct KitCauses : WorldScript {
    bool bind_refused_with_1 = false;
    void request(world::Conn c, const WorldRequest& r) override {
        if (r.command == 1) return relay(c, r);
        reply(c, r.command == 2 && bind_refused_with_1 ? 1 : 7);
    }
};

// The first block refuses BIND and UDP with REP 7, which settles both kit checks before a program
// starts. The cases after it refuse BIND with REP 1, so tovarek does run and its output decides.
TEST(World, KitChecksFollowTheCauses) {
    {
        KitCauses script;
        WorldRun run;
        run_checks(script, run, [](check::CheckState& s) { std::snprintf(s.options.ftp, 32, "127.0.0.1:21"); },
                   {{"tovarek", {"ftp> 221 Goodbye.\n", 0, false}}, {"pelmint", {"", 1, false}}});
        expect(run, check::kKitFtp, Verdict::Unsupported, "BIND refused (see bind.accept)");
        expect(run, check::kKitPing, Verdict::Unsupported, "no relay (see udp.echo)");
        EXPECT_TRUE(world::runs().empty()) << "neither program ran";
    }
    struct Case {
        std::string output;
        Verdict verdict;
        std::string detail;
    };
    // The first output shows only the refusal, the second also the change to RFC 1929 before it,
    // which turns unsupported into a fail. The details quote the last line without its trailing
    // space.
    const Case cases[] = {
        {"Socks V5 incorrect authentication negotiation \n", Verdict::Unsupported,
         "the kit's form refused (see auth.kit-form); last output: Socks V5 incorrect authentication negotiation"},
        {"The SOCKS server refused the kit's authentication form; trying RFC 1929's\n"
         "Socks V5 incorrect authentication negotiation \n",
         Verdict::Fail,
         "the kit's form and RFC 1929's refused (see auth.rfc1929); last output: Socks V5 incorrect authentication "
         "negotiation"},
        {"220 ready\nftp> 150 Here comes the directory listing.\n226 Directory send OK.\nftp> 221 Goodbye.\n",
         Verdict::Pass, "login, dir with 150 and 226, bye through the server; last output: ftp> 221 Goodbye."},
    };
    for (const Case& c : cases) {
        KitCauses script;
        // REP 1 is a general failure and does not say that BIND is unsupported, so kit.ftp is not
        // decided in advance.
        script.bind_refused_with_1 = true;
        WorldRun run;
        // The exit status goes with the output: 0 for the session that worked, 4 for the refused
        // ones.
        run_checks(script, run, [](check::CheckState& s) { std::snprintf(s.options.ftp, 32, "127.0.0.1:21"); },
                   {{"tovarek", {c.output, c.verdict == Verdict::Pass ? 0 : 4, false}}});
        expect(run, check::kKitFtp, c.verdict, c.detail);
        // Exactly one run, and fatal, because the arguments of the first are read next.
        ASSERT_EQ(world::runs().at("tovarek").size(), 1u);
        EXPECT_EQ(world::runs().at("tovarek")[0],
                  (std::vector<std::string>{"tovarek", "127.0.0.1:21", "127.0.0.2:1080"}));
    }
}

// A UDP relay done right: it ends with the association's TCP connection, so
// pelmint, which closes that connection, can get no reply.
struct Relay : WorldScript {
    // The family of client stays 0 until a first datagram shows where the checker sends from.
    struct Association {
        world::Conn socket = -1;
        platform::Endpoint client;
    };
    std::map<world::Conn, Association> by_tcp;
    std::map<world::Conn, world::Conn> tcp_of;  // by the relay's socket
    void request(world::Conn c, const WorldRequest& r) override {
        // CONNECT is still relayed and BIND still refused with REP 7 by the base class.
        if (r.command != 3) return WorldScript::request(c, r);
        uint16_t port = 0;
        world::Conn socket = world::udp_open("127.0.0.2", &port);
        by_tcp[c].socket = socket;
        tcp_of[socket] = c;
        reply(c, 0, at("127.0.0.2", port));
    }
    void ended(world::Conn c) override {
        if (auto a = by_tcp.find(c); a != by_tcp.end()) {
            world::udp_close(a->second.socket);
            tcp_of.erase(a->second.socket);
            // Erased last, because the two lines above still read the socket through this
            // iterator. Both maps have to lose the association together, or udp would look up one
            // that is gone.
            by_tcp.erase(a);
        }
        // The connection may instead be one side of a relayed CONNECT, whose end the base class
        // passes on.
        WorldScript::ended(c);
    }
    void udp(world::Conn s, const platform::Endpoint& from, const std::string& d) override {
        // Drops what arrives on a socket with no association, and keeps the lookups below from
        // creating empty entries.
        if (tcp_of.count(s) == 0) return;
        platform::Endpoint& client = by_tcp[tcp_of[s]].client;
        // The first sender is taken as the client if its datagram has the 10-byte header with
        // address type 1: two reserved bytes, FRAG, type, four of address, two of port. After that
        // only the same address and port count as the client.
        bool from_client = client.family == 0 ? d.size() >= 10 && d[3] == 1
                                              : platform::same_address(from, client) && from.port == client.port;
        if (from_client) {
            client = from;
            // A non-zero FRAG is dropped, which udp.fragment-dropped looks for. The length is
            // tested again because a known client's datagram has not been measured yet.
            if (d.size() < 10 || d[2] != 0) return;
            platform::Endpoint to;
            to.family = 4;
            std::memcpy(to.address, d.data() + 4, 4);
            // The inner casts keep a byte of 128 or more from turning negative: 04 d2 gives 4 *
            // 256 + 210 = 1234.
            to.port = static_cast<uint16_t>(static_cast<uint8_t>(d[8]) << 8 | static_cast<uint8_t>(d[9]));
            world::udp_send(s, to, d.substr(10));
        } else if (client.family != 0) {
            // A datagram from elsewhere goes back to the client behind a header of the same form,
            // with FRAG 0 and the sender's address and port.
            std::string back = {0, 0, 0, 1};
            back.append(reinterpret_cast<const char*>(from.address), 4);
            back += static_cast<char>(from.port >> 8);
            back += static_cast<char>(from.port & 0xFF);
            world::udp_send(s, client, back + d);
        }
    }
};

TEST(World, KitPingSaysWhatTheRelayChecksFound) {
    Relay script;
    WorldRun run;
    run_checks(
        script, run, {},
        {{"pelmint", {"PING 127.0.0.1: 56 data bytes\nno echo reply from 127.0.0.1: 1 requests sent\n", 1, false}}});
    EXPECT_EQ(run[check::kUdpEcho].verdict, Verdict::Pass) << run[check::kUdpEcho].detail;
    expect(run, check::kUdpFragmentDropped, Verdict::Pass,
           "the FRAG 1 datagram was dropped, the FRAG 0 one after it came through");
    expect(run, check::kUdpEndsWithTcp, Verdict::Pass, "relayed before the close; nothing relayed 0.5 s after it");
    // Here udp.echo passed, so pelmint does run and fails; the cause found by udp.ends-with-tcp
    // makes that unsupported and not a fail.
    expect(run, check::kKitPing, Verdict::Unsupported,
           "the association ends with its TCP connection (see udp.ends-with-tcp), which pelmint closes once it has "
           "the relay; last output: no echo reply from 127.0.0.1: 1 requests sent");
    ASSERT_EQ(world::runs().at("pelmint").size(), 1u);
    EXPECT_EQ(world::runs().at("pelmint")[0],
              (std::vector<std::string>{"pelmint", "127.0.0.1", "127.0.0.2:1080", "56", "1"}));
}

// Echoes the bytes of a CONNECT itself, end marker and all, and names a host
// by name for BIND: neither is taken.
struct EchoesItselfAndNamesAHost : WorldScript {
    std::map<world::Conn, bool> echoing;
    void request(world::Conn c, const WorldRequest& r) override {
        if (r.command == 2) {
            // 0d is the length of the 13-character name and 04 d2 is port 1234. The array's size
            // less the closing zero gives the length, since the bytes contain zeros.
            const char named[] = "\x05\x00\x00\x03\x0dproxy.example\x04\xd2";
            world::send(c, std::string(named, sizeof named - 1));
            return;
        }
        if (r.command != 1) return reply(c, 7);
        // Set before the reply, so that whatever the checker sends next is echoed and not parsed.
        echoing[c] = true;
        reply(c, 0, at("127.0.0.2", 4000));
    }
    void received(world::Conn c, const std::string& bytes) override {
        // Until a CONNECT is answered the base class has to parse the greeting and the request.
        if (echoing.count(c) == 0) return WorldScript::received(c, bytes);
        world::send(c, bytes);
    }
    void ended(world::Conn c) override {
        if (echoing.count(c) == 0) return WorldScript::ended(c);
        // Imitates the echo peer's 25-byte end marker, so a checker that looked only at the bytes
        // would take it for a real half-close.
        world::send(c, "sockscheck: the end came\n");
        world::close(c);
    }
};

TEST(World, BytesThatNeverReachedTheEchoPeerAndANamedHostAreNotTaken) {
    EchoesItselfAndNamesAHost script;
    WorldRun run;
    run_checks(script, run);
    // The bytes are the right ones, but the checker's own echo peer never saw the connection, and
    // that decides.
    expect(run, check::kConnectIpv4, Verdict::Fail, "the bytes came back, but not through the echo peer");
    expect(run, check::kConnectHalfClose, Verdict::Skipped, "needs connect.ipv4 (fail)");
    expect(run, check::kBindAccept, Verdict::Fail,
           "the server named the host name proxy.example:1234 as its BIND address; not contacted");
    EXPECT_TRUE(world::strays().empty());
}

// Relays from the address and port of the client's own connection to it, as a
// loopback server's kernel may: that connection is the server's, not the
// checker's.
struct SharesTheClientsPort : WorldScript {
    // The base class then connects out from the client's own address and port, so the echo peer
    // sees a connection that looks like the checker's.
    SharesTheClientsPort() { share_client_port_ = true; }
};

TEST(World, AServerConnectionOnTheCheckersPortCountsAsTheServers) {
    SharesTheClientsPort script;
    WorldRun run;
    run_checks(script, run);
    expect(run, check::kConnectIpv4, Verdict::Pass, "REP 0, 1 MiB each way byte-identical");
    expect(run, check::kConnectHalfClose, Verdict::Pass, "the echo peer saw the end and its 25 bytes after it arrived");
}

// Wants authentication; no -u: a run of skips proves nothing.
struct WantsAuthentication : WorldScript {
    // Refuses whatever is offered, so no connection gets as far as a request.
    uint8_t choose(const std::string&) override { return 0xFF; }
};

TEST(World, NoConnectWithoutUserIsInconclusive) {
    WantsAuthentication script;
    WorldRun run;
    run_checks(script, run);
    expect(run, check::kMethodNone, Verdict::Unsupported, "05 ff: it wants authentication");
    expect(run, check::kConnectIpv4, Verdict::Skipped,
           "the server wants authentication (05 ff to method 0 alone); give -u");
    EXPECT_TRUE(run.s().inconclusive);
    // The reason is the name of the check, its verdict and its detail joined, so the text repeats
    // the one expected for connect.ipv4 above.
    EXPECT_STREQ(run.s().inconclusive_why,
                 "connect.ipv4 skipped: the server wants authentication (05 ff to method 0 alone); give -u");
    // Left out on purpose, connect.ipv4 makes nothing inconclusive.
    WorldRun only;
    // The script is used again, which works because accepted gives each new connection a fresh
    // Client; the state of the run is a new one.
    run_checks(script, only,
               [](check::CheckState& s) { s.selection[check::kConnectIpv4] = check::Selection::LeftOutByOnly; });
    expect(only, check::kConnectIpv4, Verdict::Skipped, "--only");
    EXPECT_FALSE(only.s().inconclusive);
}

}  // namespace
