// Interop: through the lab server's ICMP relay, and side by side with iputils' ping.
#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/harness/servers.h"
#include "tests/ping/support.h"

using namespace pingtest;

namespace {

// Runs the built program against real servers and the system's own ping, then checks its output
// and exit status. Where times occur, `matches` compares the text with a pattern in which {n}
// stands for a figure that varies. A test skips itself when its server, its privileges or the
// other program are not there. This constant is the text of an association made without
// credentials, which comes before the PING line.
const std::string kAssociated =
    "enter Y for userid/password authentication: "
    "sending Socks V5 UDP associate command \n"
    "UDP associate receiving 10 bytes in answer \n";

class LabRelay : public testing::Test {
  protected:
    // A skip or failed assertion here keeps the test body from running, so the tests can rely on a
    // started server.
    void SetUp() override {
        if (!harness::SocksServer::available(harness::SocksServer::Lab)) GTEST_SKIP() << "no labsocks";
        if (!raw_sockets_allowed()) GTEST_SKIP() << "the relay needs a raw ICMP socket (root or CAP_NET_RAW)";
        ASSERT_TRUE(server.start());
    }
    harness::SocksServer server{harness::SocksServer::Lab, harness::next_loopback_address()};
};

TEST_F(LabRelay, PingsThroughTheRelay) {
    // The arguments are destination, SOCKS server, data length and number of requests; the "n"
    // declines authentication. The last value limits the run.
    auto r = harness::run_program(kPelmint, {"127.0.0.1", server.address(), "56", "3"}, "n\n", 30000);
    std::string expected = kAssociated + "PING 127.0.0.1: 56 data bytes\n";
    for (int i = 0; i < 3; ++i) {
        // The relayed count is L + 8, as a direct reply shows.
        expected += "64 bytes from 127.0.0.1: icmp_seq=" + std::to_string(i) + ". time={n}. ms\n";
    }
    EXPECT_TRUE(matches(expected, r.out)) << "expected:\n" << expected << "\nshown:\n" << r.out << server.log();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(LabRelay, NameResolvedByTheServer) {
    // The program shows the name as given, not an address. The count is 100 + 8 = 108.
    auto r = harness::run_program(kPelmint, {"localhost", server.address(), "100", "1"}, "n\n", 30000);
    const std::string expected =
        kAssociated + "PING localhost: 100 data bytes\n108 bytes from localhost: icmp_seq=0. time={n}. ms\n";
    EXPECT_TRUE(matches(expected, r.out)) << r.out << server.log();
    EXPECT_EQ(r.status, 0);
}

// Dante with its "username" method, on a port of its own: the kit's form is
// refused, RFC 1929's taken, and the association made. Dante ends the
// association with the TCP connection, so no reply comes back: status 1.
TEST(DanteUsername, GetsPastTheSubNegotiationOnItsOwnPort) {
    if (!harness::SocksServer::available(harness::SocksServer::Dante)) GTEST_SKIP() << "no danted";
    harness::SystemUser user;
    if (!user.made()) GTEST_SKIP() << "no system user could be made (needs root)";
    // The port given to the server must be the one appended to its address in the program's
    // argument below.
    harness::SocksServer socks(harness::SocksServer::Dante, harness::next_loopback_address(), user.name(),
                               user.password(), 10800);
    ASSERT_TRUE(socks.start());
    auto r = harness::run_program(kPelmint, {"127.0.0.1", socks.address() + ":10800", "56", "1"},
                                  "y\n" + user.name() + "\n" + user.password() + "\n", 30000);
    // No reply means no varying time, so the text is compared exactly. The two prompts run
    // together because the answers come through a pipe and are not echoed.
    EXPECT_EQ(r.out,
              "enter Y for userid/password authentication: enter zelkd user name: enter zelkd password : "
              "The SOCKS server refused the kit's authentication form; trying RFC 1929's\n"
              "sending Socks V5 UDP associate command \n"
              "UDP associate receiving 10 bytes in answer \n"
              "PING 127.0.0.1: 56 data bytes\n"
              "no echo reply from 127.0.0.1: 1 requests sent\n")
        << socks.log();
    EXPECT_EQ(r.status, 1);
}

TEST(SideBySide, WithIputilsPingBothSeeEveryReply) {
    if (!harness::program_exists("/usr/bin/ping")) GTEST_SKIP() << "no iputils ping";
    if (!raw_sockets_allowed()) GTEST_SKIP() << "no raw ICMP socket here (needs root or CAP_NET_RAW)";
    // Both programs are started before either is waited for, so their echoes overlap. A raw ICMP
    // socket also receives replies meant for other processes, so ours must pick its own by
    // identifier to show exactly three lines.
    harness::ProgramRun ours(kPelmint, {"127.0.0.1", "56", "3"});
    harness::ProgramRun theirs("/usr/bin/ping", {"-c", "3", "-i", "0.5", "127.0.0.1"});
    auto mine = ours.finish(20000);
    auto other = theirs.finish(20000);
    std::string expected = "PING 127.0.0.1: 56 data bytes\n";
    for (int i = 0; i < 3; ++i) {
        expected += "64 bytes from 127.0.0.1: icmp_seq=" + std::to_string(i) + ". time={n}. ms\n";
    }
    expected +=
        "\n----127.0.0.1 PING Statistics----\n3 packets transmitted, 3 packets received, 0% packet loss\n"
        "round-trip (ms)  min/avg/max = {n}/{n}/{n}\n";
    EXPECT_TRUE(matches(expected, mine.out)) << mine.out;
    EXPECT_EQ(mine.status, 0);
    // Just this part of the other program's output is looked for, since the rest holds times and
    // wording that don't matter here.
    EXPECT_NE(other.out.find("3 packets transmitted, 3 received, 0% packet loss"), std::string::npos) << other.out;
    EXPECT_EQ(other.status, 0);
}

}  // namespace
