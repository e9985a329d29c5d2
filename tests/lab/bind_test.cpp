// BIND: both replies, the relay, and the refusal of a connection from another host.
#include <thread>

#include <gtest/gtest.h>

#include "tests/lab/lab_client.h"

namespace labtest {
namespace {

class LabBind : public LabTest {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Sends the request and checks the first reply: the server's own address and a port.
    uint16_t bind_port(Socket& s, const std::string& request) {
        s.send(request);
        const std::string first = s.receive(10);
        EXPECT_EQ(first.size(), 10u);
        if (first.size() != 10) return 0;
        EXPECT_EQ(hex(first.substr(0, 8)), hex(bytes({5, 0, 0, 1}) + ipv4_field(server.address())));
        auto port =
            static_cast<uint16_t>(static_cast<unsigned char>(first[8]) << 8 | static_cast<unsigned char>(first[9]));
        EXPECT_NE(port, 0);
        return port;
    }
};

TEST_F(LabBind, RelaysTheConnectionFromTheNamedHost) {
    const std::string named = harness::next_loopback_address();
    struct Case {
        const char* what;
        std::string request;
        std::string from;
    } cases[] = {
        {"named by address", request_ipv4(2, named, 21), named},
        {"named by name", request_name(2, "localhost", 21), "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s = server.negotiated();
        ASSERT_TRUE(s.valid());
        const uint16_t port = bind_port(s, c.request);
        ASSERT_NE(port, 0);
        Socket ftp = connect_tcp(server.address(), port, c.from);
        ASSERT_TRUE(ftp.valid());
        EXPECT_EQ(hex(s.receive(10)), hex(bytes({5, 0, 0, 1}) + endpoint_field(ftp.local())));

        // As a retrieval, then a send: the FTP side ends first, the client's upload
        // must still arrive whole after it.
        const std::string download = harness::pattern_bytes(300000, 3);
        const std::string upload = harness::pattern_bytes(700000, 4);
        std::string ftp_got;
        std::thread ftp_side([&] {
            ftp.send(download);
            ftp.shutdown_write();
            ftp_got = ftp.receive_all(20000);
        });
        const std::string got = s.receive_all(20000);
        s.send(upload);
        s.shutdown_write();
        ftp_side.join();
        EXPECT_EQ(got.size(), download.size());
        EXPECT_TRUE(got == download);
        EXPECT_EQ(ftp_got.size(), upload.size());
        EXPECT_TRUE(ftp_got == upload);
    }
}

TEST_F(LabBind, AConnectionFromAnotherHostGetsRep2) {
    const std::string named = harness::next_loopback_address();
    const std::string other = harness::next_loopback_address();
    Socket s = server.negotiated();
    ASSERT_TRUE(s.valid());
    const uint16_t port = bind_port(s, request_ipv4(2, named, 21));
    ASSERT_NE(port, 0);
    Socket intruder = connect_tcp(server.address(), port, other);
    ASSERT_TRUE(intruder.valid());
    EXPECT_EQ(hex(s.receive(10)), hex(bytes({5, 2, 0, 1}) + endpoint_field(intruder.local())));
    EXPECT_TRUE(s.ends());
    EXPECT_TRUE(intruder.ends());
    // One connection per BIND: the named host comes too late.
    EXPECT_FALSE(connect_tcp(server.address(), port, named).valid());
    EXPECT_TRUE(server.wait_for_log("[1] bind: connection from " + other + ":"));
}

TEST_F(LabBind, TheListenerGoesWhenTheClientLeaves) {
    Socket s = server.negotiated();
    ASSERT_TRUE(s.valid());
    const uint16_t port = bind_port(s, request_ipv4(2, "127.0.0.1", 21));
    ASSERT_NE(port, 0);
    s.close();
    ASSERT_TRUE(server.wait_for_log("[1] bind: the client left before a connection came\n"));
    EXPECT_FALSE(connect_tcp(server.address(), port, "127.0.0.1").valid());
}

}  // namespace
}  // namespace labtest
