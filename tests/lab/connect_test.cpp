// CONNECT: the reply, the relay in both directions, and the refusals.
#include <thread>

#include <gtest/gtest.h>

#include "tests/lab/lab_client.h"

namespace labtest {
namespace {

class LabConnect : public LabIsolated {
  protected:
    void SetUp() override {
        LabIsolated::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(server.start());
        }
    }
};

// The client sends its first data right behind the request, and later ends its side
// while the remote still has to answer: nothing may be lost either way.
TEST_F(LabConnect, RelaysBothWaysAndDeliversTheTailAfterAHalfClose) {
    for (bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "destination localhost" : "destination 127.0.0.1");
        Listener remote("127.0.0.1");
        const auto port = static_cast<uint16_t>(remote.port());
        const std::string request = by_name ? request_name(1, "localhost", port) : request_ipv4(1, "127.0.0.1", port);
        const std::string early = "early bytes right behind the request";
        const std::string upload = harness::pattern_bytes(1 << 20, 1);
        const std::string download = harness::pattern_bytes(512 * 1024, 2);

        std::string far_got;
        sockaddr_in far_peer{};
        std::thread far_side([&] {
            Socket far = remote.accept();
            if (!far.valid()) return;
            far_peer = far.peer();
            far_got = far.receive_all(20000);
            far.send(download);
        });
        Socket s = connect_tcp(server.address(), LabServer::kPort);
        ASSERT_TRUE(s.valid());
        s.send(bytes({5, 1, 0}) + request + early);
        const std::string replies = s.receive(12);
        s.send(upload);
        s.shutdown_write();
        const std::string got = s.receive_all(20000);
        far_side.join();

        ASSERT_EQ(replies.size(), 12u);
        // The remote sees the server's own address, as a BIND's FTP server does.
        EXPECT_EQ(hex(endpoint_field(far_peer).substr(0, 4)), hex(ipv4_field(server.address())));
        EXPECT_EQ(hex(replies), hex(bytes({5, 0, 5, 0, 0, 1}) + endpoint_field(far_peer)));
        EXPECT_EQ(far_got.size(), early.size() + upload.size());
        EXPECT_TRUE(far_got == early + upload);
        EXPECT_EQ(got.size(), download.size());
        EXPECT_TRUE(got == download);
    }
}

TEST_F(LabConnect, RefusesWithTheMatchingReplyCode) {
    Listener not_listening("127.0.0.1", false);
    struct Case {
        const char* what;
        std::string request;
        int rep;
    } cases[] = {
        {"connection refused", request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(not_listening.port())), 5},
        {"IPv6 destination", bytes({5, 1, 0, 4}) + std::string(16, '\0') + port_field(21), 8},
        {"unknown address type", bytes({5, 1, 0, 9}), 8},
        {"unknown command", request_ipv4(9, "127.0.0.1", 21), 7},
        {"empty name", request_name(1, "", 21), 4},
        {"name with a zero byte", request_name(1, std::string("local\0host", 10), 21), 4},
        // Only loopback is up here: a connect() would fail with REP 3, so REP 2
        // shows that the rule was applied before any.
        {"destination outside loopback", request_ipv4(1, "192.0.2.1", 21), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s = server.negotiated();
        ASSERT_TRUE(s.valid());
        s.send(c.request);
        EXPECT_EQ(hex(s.receive(10)), hex(bytes({5, c.rep, 0, 1, 0, 0, 0, 0, 0, 0})));
        EXPECT_TRUE(s.ends());
    }
    EXPECT_TRUE(server.wait_for_log(
        "] CONNECT 192.0.2.1:21 refused: not loopback, not this host's, not in an --allow network\n"));
    EXPECT_EQ(server.log().find("connect to 192.0.2.1"), std::string::npos);
}

// 10.200.0.0/24 is routed to loopback but is no address of an interface;
// 10.201.0.1 is an address of this host.
TEST_F(LabIsolated, RelaysOnlyToLoopbackTheHostAndTheAllowedNetworks) {
    ASSERT_TRUE(network.ip({"route", "add", "local", "10.200.0.0/24", "dev", "lo"}));
    ASSERT_TRUE(network.ip({"addr", "add", "10.201.0.1/32", "dev", "lo"}));
    const std::vector<std::string> none;
    const std::vector<std::string> allow_routed = {"--allow", "10.200.0.0/24"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int command;
        std::string destination;
        int rep;
    } cases[] = {
        {"CONNECT to a network not allowed", none, 1, "10.200.0.1", 2},
        {"CONNECT to an --allow network", allow_routed, 1, "10.200.0.1", 0},
        {"CONNECT beside the --allow networks",
         {"--allow", "10.200.0.128/25", "--allow", "10.9.0.0/16"},
         1,
         "10.200.0.1",
         2},
        {"CONNECT, an --allow network written with host bits", {"--allow", "10.200.0.77/24"}, 1, "10.200.0.1", 0},
        {"CONNECT to an address of this host", none, 1, "10.201.0.1", 0},
        {"CONNECT to 0.0.0.0", none, 1, "0.0.0.0", 2},
        {"CONNECT outside, with --allow for another network", allow_routed, 1, "192.0.2.1", 2},
        {"BIND naming a network not allowed", none, 2, "10.200.0.1", 2},
        {"BIND naming an --allow network", allow_routed, 2, "10.200.0.1", 0},
        {"UDP ASSOCIATE naming a network not allowed", none, 3, "10.200.0.1", 2},
        {"UDP ASSOCIATE naming a destination outside", none, 3, "192.0.2.1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LabServer lab;
        ASSERT_TRUE(lab.start(c.args));
        Listener remote(c.destination == "192.0.2.1" ? "127.0.0.1" : c.destination);
        const auto port = static_cast<uint16_t>(remote.port());
        Socket s = lab.negotiated();
        ASSERT_TRUE(s.valid());
        s.send(request_ipv4(c.command, c.destination, port) + (c.command == 1 ? "ping" : ""));
        const std::string reply = s.receive(10);
        if (c.rep != 0) {
            EXPECT_EQ(hex(reply), hex(bytes({5, c.rep, 0, 1, 0, 0, 0, 0, 0, 0})));
            EXPECT_TRUE(s.ends());
            EXPECT_FALSE(remote.accept(300).valid());
            EXPECT_TRUE(lab.wait_for_log(std::string("[1] ") +
                                         (c.command == 1   ? "CONNECT"
                                          : c.command == 2 ? "BIND"
                                                           : "UDP ASSOCIATE") +
                                         " " + c.destination + ":" + std::to_string(port) +
                                         " refused: not loopback, not this host's, not in an --allow network\n"));
        } else {
            EXPECT_EQ(hex(reply.substr(0, 2)), hex(bytes({5, 0})));
            if (c.command == 1) {
                Socket far = remote.accept();
                ASSERT_TRUE(far.valid());
                EXPECT_EQ(far.receive(4), "ping");
            }
        }
        s.close();
        harness::RunResult end = lab.stop();
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.err, "");
    }
}

// The connections are counted by the descriptors they may need, not by a
// small fixed number: idle clients cannot lock others out.
TEST_F(LabConnect, TwoHundredFiftySixIdleClientsLeaveRoomForAnother) {
    std::vector<Socket> idle;
    for (int i = 0; i < 256; ++i) {
        idle.push_back(connect_tcp(server.address(), LabServer::kPort));
        ASSERT_TRUE(idle.back().valid()) << i;
    }
    ASSERT_TRUE(server.wait_for_log("[256] connection from "));

    Listener remote("127.0.0.1");
    Socket s = server.negotiated();
    ASSERT_TRUE(s.valid());
    s.send(request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(remote.port())) + "ping");
    Socket far = remote.accept();
    ASSERT_TRUE(far.valid());
    EXPECT_EQ(hex(s.receive(10).substr(0, 2)), hex(bytes({5, 0})));
    EXPECT_EQ(far.receive(4), "ping");
    EXPECT_EQ(server.log().find("refused"), std::string::npos);
}

TEST_F(LabConnect, AStalledClientDoesNotHoldUpOthers) {
    Socket stalled = connect_tcp(server.address(), LabServer::kPort);
    ASSERT_TRUE(stalled.valid());
    stalled.send(bytes({5}));

    Listener remote("127.0.0.1");
    Socket s = server.negotiated();
    ASSERT_TRUE(s.valid());
    s.send(request_ipv4(1, "127.0.0.1", static_cast<uint16_t>(remote.port())) + "ping");
    Socket far = remote.accept();
    ASSERT_TRUE(far.valid());
    EXPECT_EQ(s.receive(10).substr(0, 2), bytes({5, 0}));
    EXPECT_EQ(far.receive(4), "ping");

    stalled.send(bytes({1, 0}));
    EXPECT_EQ(hex(stalled.receive(2)), hex(bytes({5, 0})));
}

}  // namespace
}  // namespace labtest
