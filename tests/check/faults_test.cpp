// sockscheck against servers that get one thing wrong, against no server, and
// against one that is no SOCKS v5 server.
#include <gtest/gtest.h>

#include "tests/check/fake_server.h"
#include "tests/check/support.h"

using namespace checktest;

namespace {

struct FaultCase {
    const char* name;
    Fault fault;
    const char* check;
    const char* detail;  // "{relay}" stands for the relay's address and port
};

// GoogleTest finds this by the argument's namespace and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Each detail follows from what FakeServer sends. For GarbageReply it sends six bytes, of which
// the message shows the first four. For LongMethodReply the selection 05 00 is accepted, and the
// junk behind it is then read as the answer to CONNECT, hence ee ee ee ee. 1048576 bytes are the 1
// MiB of the echo.
const FaultCase kFaults[] = {
    {"RelayNeverForwards", Fault::RelayNeverForwards, "udp.echo",
     "the 1-byte datagram never reached the echo peer within 0.5 s (relay {relay})"},
    {"ConnectGrantedThenClosed", Fault::ConnectGrantedThenClosed, "connect.ipv4",
     "REP 0, but the connection closed after 0 of 1048576 bytes echoed"},
    {"SecondBindReplyRep1", Fault::SecondBindReplyRep1, "bind.accept",
     "second reply REP 1 (general SOCKS server failure): 05 01 00 01 00 00 00 00 00 00"},
    {"StallsAfterRequest", Fault::StallsAfterRequest, "connect.ipv4",
     "no answer within 0.5 s after the CONNECT request"},
    {"GarbageReply", Fault::GarbageReply, "connect.ipv4", "the CONNECT request is no reply: 05 00 00 07"},
    {"ShortReply", Fault::ShortReply, "connect.ipv4",
     "the server closed the connection after the CONNECT request (got only 05 00 00 01 7f)"},
    {"LongMethodReply", Fault::LongMethodReply, "connect.ipv4", "the CONNECT request is no reply: ee ee ee ee"},
};

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, FailWithTheBytesThatDecided) {
    const FaultCase& c = GetParam();
    std::string address = harness::next_loopback_address();
    FakeServer server(address, c.fault);
    ASSERT_TRUE(server.start());
    auto r = harness::run_program(kSockscheck, {"--timeout", "0.5", address}, "", 60000);
    Line line = line_of(r.out, c.check);
    std::string detail = c.detail;
    size_t relay = detail.find("{relay}");
    // The kernel picks the relay's port, so the expected text can be completed only after the run.
    // 7 is the length of "{relay}".
    if (relay != std::string::npos) detail.replace(relay, 7, address + ":" + std::to_string(server.relay_port()));
    EXPECT_EQ(line.verdict, "fail") << r.out;
    EXPECT_EQ(line.detail, detail) << r.out;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    // The program must end by itself; a crash would show here as a signal number.
    EXPECT_EQ(r.signal, 0);
}

// Names each test after its fault instead of its index. GoogleTest wants these names unique and
// without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Servers, Faults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// A server that only wants authentication fails nothing without -u: its
// checks are skipped, which --require turns into a failure.
TEST(Require, UnsupportedCountsAsAFailureOnlyWhenRequired) {
    std::string address = harness::next_loopback_address();
    FakeServer server(address, Fault::WantsAuthentication);
    ASSERT_TRUE(server.start());
    harness::ProgramRun plain(kSockscheck, {"--timeout", "0.5", address}, {"PATH=/nonexistent"});
    auto r = plain.finish(60000);
    EXPECT_EQ(line_of(r.out, "method.none").verdict, "unsupported");
    EXPECT_EQ(line_of(r.out, "method.none").detail, "05 ff: it wants authentication");
    EXPECT_EQ(line_of(r.out, "connect.ipv4").verdict, "skipped");
    EXPECT_EQ(line_of(r.out, "connect.ipv4").detail,
              "the server wants authentication (05 ff to method 0 alone); give -u");
    // The counts add up to 37 checks: 1 + 0 + 1 + 35. The newlines at both ends make the whole
    // line count, including the reason why the run is inconclusive.
    EXPECT_NE(r.out.find("\nsummary: 1 pass, 0 fail, 1 unsupported, 35 skipped — inconclusive: connect.ipv4 skipped: "
                         "the server wants authentication (05 ff to method 0 alone); give -u\n"),
              std::string::npos)
        << r.out;
    // Nothing was proven: a run of skips is no success.
    EXPECT_EQ(r.status, 4);

    // One required check was skipped and the other unsupported, so both move to the failures: 35
    // skipped become 34, 1 unsupported becomes 0, and 0 fail become 2, still 37 in all. The
    // earlier reason stays in the detail behind "required, but".
    harness::ProgramRun required(kSockscheck, {"--timeout", "0.5", "--require", "connect.ipv4,method.none", address},
                                 {"PATH=/nonexistent"});
    r = required.finish(60000);
    EXPECT_EQ(line_of(r.out, "method.none").verdict, "fail");
    EXPECT_EQ(line_of(r.out, "method.none").detail, "required, but unsupported: 05 ff: it wants authentication");
    EXPECT_EQ(line_of(r.out, "connect.ipv4").detail,
              "required, but skipped: the server wants authentication (05 ff to method 0 alone); give -u");
    EXPECT_NE(r.out.find("\nsummary: 1 pass, 2 fail, 0 unsupported, 34 skipped\n"), std::string::npos) << r.out;
    // With failures in the table the status is 1, no longer the 4 of an inconclusive run.
    EXPECT_EQ(r.status, 1);
}

// Status 3: nothing to check. The message says why, and no table follows.
TEST(Unreachable, NoServerNoAnswerAndNoSocks5AreStatus3) {
    struct Case {
        const char* name;
        int kind;  // 0 nothing listens, 1 a peer that says nothing, 2 an HTTP server
        std::string message;
    };
    const Case cases[] = {
        {"nothing listens", 0, "cannot connect to the server: Connection refused"},
        {"silent", 1, "does not answer as a SOCKS v5 server: no answer within 0.5 s after the greeting"},
        {"http", 2, "does not answer as a SOCKS v5 server: the greeting is no reply: 48 54"},
    };
    for (const Case& c : cases) {
        std::string address = harness::next_loopback_address();
        harness::ScriptedPeer peer(address, 1080);
        // The pause of 1500 ms outlasts the 0.5 s timeout, so the checker gives up on silence and
        // not on a closed connection.
        if (c.kind == 1) peer.receive(3).pause(1500);
        // A method selection is two bytes long, so the checker judges "HT", which is 48 54 in the
        // message.
        if (c.kind == 2) peer.receive(3).send("HTTP/1.0 400 Bad Request\r\n\r\n");
        // For kind 0 the peer is never started, and the connection is refused.
        if (c.kind != 0) peer.start();
        auto r = harness::run_program(kSockscheck, {"--timeout", "0.5", address}, "", 30000);
        // A failed connection is reported after a colon; the other messages continue the sentence
        // that starts with the address.
        std::string prefix = c.kind == 0 ? "sockscheck: " + address + ":1080: " : "sockscheck: " + address + ":1080 ";
        EXPECT_EQ(r.err, prefix + c.message + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 3) << c.name;
        if (c.kind != 0) {
            // The peer runs beside the program, so its script must end before what it received is
            // read.
            peer.join(5000);
            // The greeting offers one method, number 0. The explicit length 3 keeps the final zero
            // byte, at which a plain C string would end.
            EXPECT_EQ(peer.received().substr(0, 3), std::string("\x05\x01\x00", 3)) << c.name;
        }
    }
}

}  // namespace
