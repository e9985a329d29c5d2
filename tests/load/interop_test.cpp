// Short runs against real servers: the lab server, microsocks and Dante.
// Every session completes, the echo comes back whole, and the JSON is well
// formed; Dante also carries udp and bind sessions.
#include <gtest/gtest.h>

#include "tests/harness/servers.h"
#include "tests/load/support.h"

namespace {

using harness::SocksServer;
using loadtest::json_number;
using loadtest::run;

// Carries nothing but the kind of server, so the same test runs once for each of them.
class RealServers : public ::testing::TestWithParam<SocksServer::Kind> {};

TEST_P(RealServers, ConnectSessionsCompleteWithoutErrorInBothModels) {
    // A server that isn't installed skips the test, so a machine without it doesn't report a
    // failure.
    if (!SocksServer::available(GetParam())) GTEST_SKIP() << SocksServer::name(GetParam()) << " is not installed";
    SocksServer server(GetParam(), harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    struct Model {
        // The first is the closed model, 8 in flight until 400 are done; the second is the open
        // one, 200 a second for 1 s, about 200 sessions.
        std::vector<std::string> args;
    } models[] = {{{"-c", "8", "--sessions", "400"}}, {{"-r", "200", "--duration", "1"}}};
    for (const Model& m : models) {
        std::vector<std::string> args = {"--json", "--threads", "2", "--bytes", "1000"};
        args.insert(args.end(), m.args.begin(), m.args.end());
        args.push_back(server.address());
        harness::RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
        double completed = json_number(r.out, {"completed"});
        // One floor serves both models: it leaves the open one some ten sessions of slack on its
        // 200, and the closed one passes it easily.
        EXPECT_GE(completed, 190) << r.out;
        EXPECT_EQ(json_number(r.out, {"failed", "total"}), 0) << r.out;
        // Tied to the number completed and not to a constant, so it holds for either model: 400
        // sessions must bring back exactly 400000 bytes.
        EXPECT_EQ(json_number(r.out, {"bytes_received"}), completed * 1000) << r.out;
        EXPECT_EQ(json_number(r.out, {"phases", "session", "count"}), completed) << r.out;
        // A zero median would mean that the wait for the server's reply was never really timed.
        EXPECT_GT(json_number(r.out, {"phases", "reply", "p50"}), 0) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServers,
                         ::testing::Values(SocksServer::Lab, SocksServer::Microsocks, SocksServer::Dante),
                         [](const ::testing::TestParamInfo<SocksServer::Kind>& param) {
                             return SocksServer::name(param.param);
                         });

TEST(RealServer, UserAndPasswordWithTheLabServer) {
    if (!SocksServer::available(SocksServer::Lab)) GTEST_SKIP() << "no lab server";
    SocksServer server(SocksServer::Lab, harness::next_loopback_address(), "alice", "s3cret");
    ASSERT_TRUE(server.start());
    // The user name is an argument, but the password goes in through the environment.
    harness::RunResult r =
        run({"--json", "-u", "alice", "-c", "4", "--sessions", "40", "--threads", "1", server.address()},
            {"SOCKSLOAD_PASSWORD=s3cret"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(json_number(r.out, {"completed"}), 40) << r.out;
    // One sign-in for each session: the one made by the probe isn't in the count, or this would be
    // 41.
    EXPECT_EQ(json_number(r.out, {"phases", "auth", "count"}), 40) << r.out;
    // The wrong password: refused before any load.
    r = run({"-u", "alice", server.address()}, {"SOCKSLOAD_PASSWORD=wrong"});
    EXPECT_EQ(r.status, 1);
    // Compares the start of the message alone, as the status number after it is the server's
    // choice.
    EXPECT_EQ(r.err.rfind("socksload: " + server.address() + ":1080 refused the user name and password (status ", 0),
              0u)
        << r.err;
}

TEST(RealServer, DanteCarriesUdpAndBindSessions) {
    if (!SocksServer::available(SocksServer::Dante)) GTEST_SKIP() << "Dante is not installed";
    SocksServer server(SocksServer::Dante, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    harness::RunResult r =
        run({"--json", "--mode", "udp", "-c", "2", "-r", "100", "--duration", "1", "--bytes", "200", server.address()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
    // In this mode the two sessions are the associations. The rate applies to each of them, so 2
    // sessions at 100 datagrams a second for 1 s send the 200 expected below.
    EXPECT_EQ(json_number(r.out, {"completed"}), 2) << r.out;
    EXPECT_EQ(json_number(r.out, {"datagrams", "sent"}), 200) << r.out;
    EXPECT_EQ(json_number(r.out, {"datagrams", "received"}), 200) << r.out;
    EXPECT_EQ(json_number(r.out, {"datagrams", "bad"}), 0) << r.out;
    // One round trip is measured for each datagram that came back.
    EXPECT_EQ(json_number(r.out, {"phases", "rtt", "count"}), 200) << r.out;

    r = run({"--json", "--mode", "bind", "-c", "4", "--sessions", "100", "--threads", "2", server.address()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(loadtest::well_formed_json(r.out)) << r.out;
    EXPECT_EQ(json_number(r.out, {"completed"}), 100) << r.out;
    // BIND is answered twice, first with the address the server listens on and again when the peer
    // has connected. A count of 100 shows that each session got as far as the second answer.
    EXPECT_EQ(json_number(r.out, {"phases", "second_reply", "count"}), 100) << r.out;
    // 100 sessions with the default payload of 64 bytes.
    EXPECT_EQ(json_number(r.out, {"bytes_received"}), 6400) << r.out;
}

TEST(RealServer, HoldAndStreamThroughDante) {
    if (!SocksServer::available(SocksServer::Dante)) GTEST_SKIP() << "Dante is not installed";
    SocksServer server(SocksServer::Dante, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    // At 500 a second the 200 sessions take 0.4 s to open, and all of them must be held together.
    harness::RunResult r =
        run({"--json", "--mode", "hold", "-r", "500", "--sessions", "200", "--duration", "0.5", server.address()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(json_number(r.out, {"held"}), 200) << r.out;
    for (const char* direction : {"up", "down", "both"}) {
        r = run(
            {"--json", "--mode", "stream", "-c", "2", "--duration", "0.5", "--direction", direction, server.address()});
        EXPECT_EQ(r.status, 0) << direction << r.out << r.err;
        EXPECT_EQ(json_number(r.out, {"completed"}), 2) << direction << r.out;
        double sent = json_number(r.out, {"bytes_sent"}), received = json_number(r.out, {"bytes_received"});
        // Each volume is checked only when its direction was asked for; "both" passes through the
        // two checks. The floor of a million bytes in half a second, over two streams, is there to
        // catch a stream that stalls and not to measure speed.
        if (std::string(direction) != "down") {
            EXPECT_GT(sent, 1e6) << direction;
        }
        if (std::string(direction) != "up") {
            EXPECT_GT(received, 1e6) << direction;
        }
        // The minimum is taken over the streams, so one idle stream would fail this even with a
        // good total.
        EXPECT_GT(json_number(r.out, {"stream_mbps", "min"}), 0) << direction;
    }
}

}  // namespace

namespace {

TEST(RealServer, ARelayThatCarriesNoDatagramFailsTheRun) {
    // The lab server's relay carries the kit's ICMP only: every datagram is lost.
    if (!SocksServer::available(SocksServer::Lab)) GTEST_SKIP() << "no lab server";
    SocksServer server(SocksServer::Lab, harness::next_loopback_address());
    ASSERT_TRUE(server.start());
    // 40 datagrams a second for 0.5 s make the 20 in the expected line. The short time-out limits
    // the wait for echoes that never come.
    harness::RunResult r =
        run({"--mode", "udp", "-r", "40", "--duration", "0.5", "--timeout", "0.3", server.address()});
    // A relay that accepts the association but returns no datagram fails the run without any
    // --fail-if condition.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("datagrams: 20 sent, 0 back, 20 lost (100.00 %), 0 reordered, 0 bad\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nnot one datagram came back\n"), std::string::npos) << r.out;
}

}  // namespace
