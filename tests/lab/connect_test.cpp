// CONNECT: the reply, the relay in both directions, and the refusals.
#include <thread>

#include <gtest/gtest.h>

#include "tests/lab/lab_client.h"

namespace labtest {
namespace {

class LabConnect : public LabTest {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s = server.negotiated();
        ASSERT_TRUE(s.valid());
        s.send(c.request);
        EXPECT_EQ(hex(s.receive(10)), hex(bytes({5, c.rep, 0, 1, 0, 0, 0, 0, 0, 0})));
        EXPECT_TRUE(s.ends());
    }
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
