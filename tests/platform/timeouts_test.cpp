// The sockets' time-outs below the client: a peer that stops reading ends a
// send, a silent one ends a receive, each after the time set (the client
// sets 50 seconds; the tests over the fakes show what it then says).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/net.h"

namespace {

struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair() {
        for (int fd : ends) {
            if (fd >= 0) close(fd);
        }
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Timeouts, SendToAPeerThatStopsReadingTimesOut) {
    SocketPair p;
    ASSERT_EQ(platform::set_send_timeout(p.ends[0], 1), 0);
    const std::string block(64 * 1024, 'x');
    auto start = std::chrono::steady_clock::now();
    long put = 0;
    // The socket's buffers fill within a few blocks; then the send waits.
    for (int round = 0; round < 10000 && put >= 0; ++round) {
        put = platform::send_bytes(p.ends[0], block.data(), block.size());
    }
    EXPECT_EQ(put, platform::kSendTimedOut);
    EXPECT_GE(seconds_since(start), 0.9);
}

TEST(Timeouts, ReceiveFromASilentPeerTimesOut) {
    SocketPair p;
    ASSERT_EQ(platform::set_receive_timeout(p.ends[0], 1), 0);
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::recv_bytes(p.ends[0], buffer, sizeof buffer), platform::kReceiveTimedOut);
    EXPECT_GE(seconds_since(start), 0.9);
    // What comes before the time-out is taken at once.
    ASSERT_EQ(write(p.ends[1], "abc", 3), 3);
    EXPECT_EQ(platform::recv_bytes(p.ends[0], buffer, sizeof buffer), 3);
}

}  // namespace
