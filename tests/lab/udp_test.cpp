// UDP ASSOCIATE with the ICMP echo relay. Needs a raw ICMP socket (root or CAP_NET_RAW).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/lab/lab_client.h"

namespace labtest {
namespace {

// Sends ICMP echo requests, wrapped in SOCKS UDP datagrams, to a labsocks association and checks
// what comes back, or that nothing does. The free functions build the messages and the reply
// expected for them; the fixture's associate returns the relay endpoint that a test then sends to.
// The server must be started before associate is called. It takes datagrams from the address that
// asked for the association, so a test binds its UDP socket to that same client address.
void set_checksum(std::string& icmp) {
    // The checksum field counts as zero in the sum. This matters for echo_reply_to, whose message
    // still holds the request's checksum.
    icmp[2] = icmp[3] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < icmp.size(); i += 2) {
        uint32_t high = static_cast<unsigned char>(icmp[i]);
        // An odd last byte is the high half of a word whose low half is 0: 0x61 counts as 0x6100.
        uint32_t low = i + 1 < icmp.size() ? static_cast<unsigned char>(icmp[i + 1]) : 0;
        sum += high << 8 | low;
    }
    // Folds the carries back into 16 bits. The first fold can carry again: 0x2fffe becomes
    // 0x10000, the second fold makes that 0x10001, and its low 16 bits, 1, are inverted to 0xfffe.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    uint16_t value = static_cast<uint16_t>(~sum);
    icmp[2] = static_cast<char>(value >> 8);
    icmp[3] = static_cast<char>(value & 0xff);
}

// Identifiers differ between test processes: every relay on the machine sees every reply.
uint16_t next_identifier() {
    static unsigned counter = 0;
    // Neighbouring process ids start 31 apart, so a process can take 31 identifiers before it runs
    // into the next one's. The sum is cut to 16 bits: process 3000 starts at 93001 - 65536 =
    // 27465.
    return static_cast<uint16_t>(static_cast<unsigned>(getpid()) * 31u + ++counter);
}

// As the kit sends it: identifier and sequence least significant byte first, the data,
// then 28 zero bytes.
std::string echo_request(uint16_t identifier, uint16_t sequence, size_t data_length) {
    std::string m = bytes({8, 0, 0, 0, identifier & 0xff, identifier >> 8, sequence & 0xff, sequence >> 8});
    m += harness::pattern_bytes(data_length, identifier) + std::string(28, '\0');
    set_checksum(m);
    return m;
}

// Changes its own copy. The expected reply differs from the request in the type, 0 in place of 8,
// and therefore in the checksum; identifier, sequence and data must come back as sent.
std::string echo_reply_to(std::string request) {
    request[0] = 0;
    set_checksum(request);
    return request;
}

std::string header(const std::string& address, uint16_t port) {
    return bytes({0, 0, 0, 1}) + ipv4_field(address) + port_field(port);
}

class LabUdp : public LabIsolated {
  protected:
    void SetUp() override {
        LabIsolated::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone, so this one has to check
        // before it goes on.
        if (IsSkipped()) {
            return;
        }
        int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (raw < 0) {
            GTEST_SKIP() << "no raw ICMP socket here (needs root or CAP_NET_RAW)";
        }
        close(raw);
    }

    // Makes the association from `from` and closes the stream connection at once, as the kit does.
    sockaddr_in associate(const std::string& from, const std::string& request) {
        Socket s = server.negotiated(from);
        EXPECT_TRUE(s.valid());
        s.send(request);
        const std::string reply = s.receive(10);
        EXPECT_EQ(reply.size(), 10u);
        // ASSERT macros need a function that returns void. A short reply is reported by the EXPECT
        // above and ends here, before bytes 8 and 9 are read.
        if (reply.size() != 10) return {};
        EXPECT_EQ(hex(reply.substr(0, 8)), hex(bytes({5, 0, 0, 1}) + ipv4_field(server.address())));
        auto port =
            static_cast<uint16_t>(static_cast<unsigned char>(reply[8]) << 8 | static_cast<unsigned char>(reply[9]));
        EXPECT_NE(port, 0);
        return endpoint(server.address(), port);
    }

    const std::string client = harness::next_loopback_address();
};

TEST_F(LabUdp, AnEchoOfLoopbackComesBackBehindTheHeader) {
    ASSERT_TRUE(server.start());
    struct Case {
        const char* what;
        std::string request;
        std::string header_address;
        uint16_t header_port;
    } cases[] = {
        {"destination by address", request_ipv4(3, "127.0.0.1", 1), "127.0.0.1", 1},
        {"destination by name, 0.0.0.0 in the header", request_name(3, "localhost", 1), "0.0.0.0", 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sockaddr_in relay = associate(client, c.request);
        Socket udp = udp_socket(client);
        ASSERT_TRUE(udp.valid());
        const std::string request = echo_request(next_identifier(), 0, 56);
        ASSERT_TRUE(send_datagram(udp, relay, header(c.header_address, c.header_port) + request));

        const std::string got = receive_datagram(udp, 3000);
        EXPECT_EQ(got.size(), 10u + 8 + 56 + 28);
        EXPECT_EQ(hex(got), hex(header("127.0.0.1", c.header_port) + echo_reply_to(request)));
        // Loopback shows the relay its own request too; that one does not come back.
        EXPECT_EQ(hex(receive_datagram(udp, 300)), "");
    }
}

TEST_F(LabUdp, DatagramsFromAnotherAddressAreIgnored) {
    ASSERT_TRUE(server.start());
    const sockaddr_in relay = associate(client, request_ipv4(3, "127.0.0.1", 1));
    const std::string other = harness::next_loopback_address();
    Socket stranger = udp_socket(other);
    Socket own = udp_socket(client);
    ASSERT_TRUE(stranger.valid() && own.valid());

    // A burst: the first is logged at once, the rest as one count when the second is over.
    const std::string foreign = header("127.0.0.1", 1) + echo_request(next_identifier(), 0, 56);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(send_datagram(stranger, relay, foreign));
    }
    // Nothing may come back, and the wait also lets the second pass after which the server logs
    // its count: of 50 datagrams, one has a line of its own and 49 are summed up.
    EXPECT_EQ(hex(receive_datagram(stranger, 1000)), "");
    const std::string stranger_endpoint = other + ":" + std::to_string(ntohs(stranger.local().sin_port));
    EXPECT_TRUE(server.wait_for_log("[1] 49 more foreign datagrams dropped, the latest from " + stranger_endpoint +
                                    ": not the association's client\n"));
    const std::string log = server.log();
    const std::string first =
        "[1] datagram of 102 bytes from " + stranger_endpoint + " dropped: not the association's client\n";
    EXPECT_NE(log.find(first), std::string::npos);
    // Searches again from one character past the first hit: the line for a single datagram must
    // not appear twice.
    EXPECT_EQ(log.find(first, log.find(first) + 1), std::string::npos);

    const std::string request = echo_request(next_identifier(), 1, 56);
    ASSERT_TRUE(send_datagram(own, relay, header("127.0.0.1", 1) + request));
    EXPECT_EQ(hex(receive_datagram(own, 3000)), hex(header("127.0.0.1", 1) + echo_reply_to(request)));
    EXPECT_EQ(hex(receive_datagram(stranger, 0)), "");
}

TEST_F(LabUdp, MalformedDatagramsAreDroppedWithALogLine) {
    ASSERT_TRUE(server.start());
    const sockaddr_in relay = associate(client, request_ipv4(3, "127.0.0.1", 1));
    Socket udp = udp_socket(client);
    ASSERT_TRUE(udp.valid());
    const std::string echo = echo_request(next_identifier(), 0, 8);
    // The checksum is made anew after the type has changed, so that the type is the sole defect.
    std::string timestamp_request = echo;
    timestamp_request[0] = 13;
    set_checksum(timestamp_request);
    struct Case {
        const char* reason;
        std::string datagram;
    } cases[] = {
        {"shorter than the 10-byte header", header("127.0.0.1", 1).substr(0, 9)},
        {"reserved bytes not 0", bytes({0, 1, 0, 1}) + ipv4_field("127.0.0.1") + port_field(1) + echo},
        {"fragment number not 0", bytes({0, 0, 1, 1}) + ipv4_field("127.0.0.1") + port_field(1) + echo},
        {"address type not 1", bytes({0, 0, 0, 3}) + ipv4_field("127.0.0.1") + port_field(1) + echo},
        {"ICMP message shorter than 8 bytes", header("127.0.0.1", 1) + echo.substr(0, 7)},
        {"not an ICMP echo request", header("127.0.0.1", 1) + timestamp_request},
        {"destination 192.0.2.1 not allowed", header("192.0.2.1", 1) + echo},
        {"destination 10.1.2.3 not allowed", header("10.1.2.3", 1) + echo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(send_datagram(udp, relay, c.datagram));
        // Waiting for the line before the next datagram goes out ties each line to its case. The
        // size is that of the whole datagram: 9 for the cut header, 17 for the cut ICMP message,
        // 54 where the full echo follows the header.
        EXPECT_TRUE(server.wait_for_log("datagram of " + std::to_string(c.datagram.size()) +
                                        " bytes dropped: " + c.reason + "\n"));
    }
    EXPECT_EQ(hex(receive_datagram(udp, 300)), "");
    // The echo that sat inside the bad datagrams now passes on the same association, which has to
    // survive them all.
    ASSERT_TRUE(send_datagram(udp, relay, header("127.0.0.1", 1) + echo));
    EXPECT_EQ(hex(receive_datagram(udp, 3000)), hex(header("127.0.0.1", 1) + echo_reply_to(echo)));
}

TEST_F(LabUdp, TheAssociationOutlivesTheStreamConnectionUntilIdle) {
    ASSERT_TRUE(server.start({"--udp-idle", "1"}));
    const sockaddr_in relay = associate(client, request_ipv4(3, "127.0.0.1", 1));
    // Waits until the server has noticed the close, so that the echo below is relayed without the
    // stream connection.
    ASSERT_TRUE(
        server.wait_for_log("[1] the client closed the stream connection; the association stays until idle for 1 s\n"));
    Socket udp = udp_socket(client);
    ASSERT_TRUE(udp.valid());
    const std::string request = echo_request(next_identifier(), 0, 56);
    ASSERT_TRUE(send_datagram(udp, relay, header("127.0.0.1", 1) + request));
    EXPECT_EQ(hex(receive_datagram(udp, 3000)), hex(header("127.0.0.1", 1) + echo_reply_to(request)));

    ASSERT_TRUE(server.wait_for_log("[1] association end: no datagram for 1 s\n", 5000));
    // The same bytes were answered a moment ago; silence now shows that the association is gone.
    ASSERT_TRUE(send_datagram(udp, relay, header("127.0.0.1", 1) + request));
    EXPECT_EQ(hex(receive_datagram(udp, 1000)), "");
}

}  // namespace
}  // namespace labtest
