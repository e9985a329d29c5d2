/*
 * Answers SOCKS v5 clients on port 1080 of a given address from a thread of its own, misbehaving
 * in the one way chosen at construction. start() binds and listens before it launches the thread,
 * so a client may connect as soon as it returns true. The thread takes each client through
 * greeting, request and answer, then closes the connection, which is itself part of several
 * faults. The stop flag and the relay port are atomic because the test's thread uses them while
 * the server runs.
 */
#include "tests/check/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/check/script_server.h"

namespace checktest {
namespace {

// Every wait of the server is bounded: a test never hangs on it.
constexpr int kWaitMs = 4000;

// Without MSG_NOSIGNAL, a client that has already gone would raise SIGPIPE and end the whole test
// process.
void send_all(int fd, const void* bytes, size_t count) { (void)send(fd, bytes, count, MSG_NOSIGNAL); }

// Holds the connection until the client ends it (bounded).
void hold(int fd) {
    uint8_t sink[512];
    for (int round = 0; round < 100 && readable(fd, kWaitMs); ++round) {
        if (recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

void reply(int fd, uint8_t rep, in_addr address = {}, uint16_t port = 0) {
    uint8_t r[10] = {5, rep, 0, 1};
    std::memcpy(r + 4, &address, 4);
    std::memcpy(r + 8, &port, 2);
    send_all(fd, r, sizeof r);
}

// Port 0 lets the kernel choose a free port, and getsockname puts the choice in `at` for the
// reply. The caller owns the descriptor; on -1 it is already closed.
int bound_socket(int type, const std::string& address, sockaddr_in* at) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    socklen_t length = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(at), &length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FakeServer::FakeServer(const std::string& address, Fault fault) : address_(address), fault_(fault) {}

FakeServer::~FakeServer() {
    // The thread must be over before its listener is closed. When idle it sees the flag within
    // about 100 ms; a client being served is finished first.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

bool FakeServer::start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1080);
    inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener_, 16) != 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void FakeServer::serve() {
    // One client at a time, as the checker makes them.
    for (int round = 0; round < 100000 && !stop_; ++round) {
        if (!readable(listener_, 100)) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_client(fd);
        close(fd);
    }
}

void FakeServer::serve_client(int fd) {
    uint8_t m[600];
    if (!read_exact(fd, m, 2) || !read_exact(fd, m + 2, m[1])) return;
    // Looks for method 0 among the m[1] methods offered. An empty list finds nothing and is
    // refused.
    bool none_offered = std::memchr(m + 2, 0, m[1]) != nullptr;
    if (fault_ == Fault::WantsAuthentication || !none_offered) {
        send_all(fd, "\x05\xff", 2);
        return;
    }
    send_all(fd, "\x05\x00", 2);
    if (fault_ == Fault::LongMethodReply) {
        std::string junk(300, '\xee');
        send_all(fd, junk.data(), junk.size());
    }
    if (!read_exact(fd, m, 4)) return;
    uint8_t command = m[1];
    // Counts the address and the two port bytes: 4 + 2 for IPv4, 16 + 2 for IPv6. A name has its
    // length in m[4], so 11 characters give 13. Since a name gives at least 2, a rest of 0 means
    // an unknown address type.
    size_t rest = m[3] == 1 ? 6 : m[3] == 4 ? 18 : 0;
    if (m[3] == 3) {
        if (!read_exact(fd, m + 4, 1)) return;
        rest = m[4] + 2u;
    }
    if (rest == 0) {
        reply(fd, 8);
        return;
    }
    if (!read_exact(fd, m + 5, rest)) return;
    if (fault_ == Fault::StallsAfterRequest) {
        hold(fd);
        return;
    }
    sockaddr_in at{};
    if (command == 1 && fault_ == Fault::ConnectGrantedThenClosed) {
        reply(fd, 0);
    } else if (command == 1 && fault_ == Fault::ShortReply) {
        send_all(fd, "\x05\x00\x00\x01\x7f", 5);
    } else if (command == 1 && fault_ == Fault::GarbageReply) {
        send_all(fd, "\x05\x00\x00\x07\x01\x02", 6);
    } else if (command == 2 && fault_ == Fault::SecondBindReplyRep1) {
        int listener = bound_socket(SOCK_STREAM, address_, &at);
        if (listener < 0 || listen(listener, 1) != 0) return;
        reply(fd, 0, at.sin_addr, at.sin_port);
        // The second reply waits for a connection to the address just named; if none comes in
        // time, the client sees only the close.
        if (readable(listener, kWaitMs)) {
            int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            reply(fd, 1);
            if (peer >= 0) close(peer);
        }
        close(listener);
    } else if (command == 3 && fault_ == Fault::RelayNeverForwards) {
        int relay = bound_socket(SOCK_DGRAM, address_, &at);
        if (relay < 0) return;
        // Stored before the reply goes out, so it is set once the client knows the relay. Later
        // associations leave the first port in place.
        if (relay_port_ == 0) relay_port_ = ntohs(at.sin_port);
        reply(fd, 0, at.sin_addr, at.sin_port);
        hold(fd);
        close(relay);
    } else {
        reply(fd, 7);
    }
}

}  // namespace checktest
