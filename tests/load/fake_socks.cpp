/*
 * Plays a scripted SOCKS server on port 1080: one thread accepts, and each accepted connection
 * gets a thread of its own that runs the test's script and then closes the socket. The script
 * drives a Connection, whose reads wait in slices of 50 ms and look at the shared stop flag
 * between them. Failures come back as false, so scripts chain steps with && and return early. The
 * destructor raises the flag and joins the threads, which keeps whatever the script captured in
 * use until then.
 */
#include "tests/load/fake_socks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace loadtest {

// Takes no more than n bytes, so what follows stays in the socket for the next step. A null `into`
// discards them, and n of 0 succeeds without touching the socket.
bool Connection::read_exact(size_t n, std::string* into) {
    char buffer[512];
    // At most 10 s in steps of 50 ms, so that a stopped fake lets go.
    for (int ticks = 0; ticks < 200 && n > 0 && !stop_.load(); ++ticks) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t got = recv(fd_, buffer, n < sizeof buffer ? n : sizeof buffer, 0);
        if (got <= 0) return false;
        if (into) into->append(buffer, static_cast<size_t>(got));
        n -= static_cast<size_t>(got);
        // Each arrival restarts the count, so the limit is on silence between bytes and not on the
        // whole read.
        ticks = 0;
    }
    return n == 0;
}

std::string Connection::peer_address() const {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

bool Connection::greet() {
    std::string head;
    if (!read_exact(2, &head) || head[0] != 5) return false;
    // Without the cast, a method count above 127 could turn negative as a char and become a huge
    // length.
    if (!read_exact(static_cast<unsigned char>(head[1]), nullptr)) return false;
    // The length is given because the second byte is zero, where a plain C string would end.
    return send(std::string("\x05\x00", 2));
}

bool Connection::read_request_after_bytewise_greeting() {
    std::string head;
    if (!read_exact(2, &head) || head[0] != 5) return false;
    if (!read_exact(static_cast<unsigned char>(head[1]), nullptr)) return false;
    return send_bytewise(std::string("\x05\x00", 2)) && read_request();
}

bool Connection::read_request(int* command) {
    std::string head;
    if (!read_exact(4, &head)) return false;
    if (command) *command = head[1];
    size_t rest = 0;
    // The address type decides what is left, with 2 bytes for the port. A name has its length in
    // front: "localhost" leaves 9 + 2 = 11 bytes.
    switch (head[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3: {
        std::string length;
        if (!read_exact(1, &length)) return false;
        rest = static_cast<unsigned char>(length[0]) + 2u;
        break;
    }
    default: return false;
    }
    return read_exact(rest, nullptr);
}

bool Connection::send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false return; SIGPIPE would end the
    // whole test program.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool Connection::send_bytewise(const std::string& bytes) {
    int one = 1;
    // With Nagle's algorithm on, small writes could be joined into one segment, which would defeat
    // the splitting.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : bytes) {
        if (!send(std::string(1, c))) return false;
        poll(nullptr, 0, 2);
    }
    return true;
}

bool Connection::reply(int rep) {
    return send(std::string("\x05", 1) + static_cast<char>(rep) + std::string("\x00\x01\x7f\x00\x00\x01\x00\x00", 8));
}

void Connection::echo() {
    char buffer[4096];
    for (int ticks = 0; ticks < 200 && !stop_.load(); ++ticks) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        if (::send(fd_, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
        ticks = 0;
    }
}

void Connection::until_closed() {
    char buffer[256];
    // Incoming bytes are dropped and don't restart the count, so this ends after 30 s at the
    // latest.
    for (int ticks = 0; ticks < 600 && !stop_.load(); ++ticks) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
}

void Connection::reset() {
    // Lingering for zero seconds makes the later close() send a reset. Nothing is sent here: it
    // happens when the script returns and serve() closes the socket.
    linger l = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

FakeSocks::~FakeSocks() {
    stop_ = true;
    // The accepting thread goes first, so that no client is added while the clients are joined.
    // Client threads never take the mutex, so holding it here can't block them.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : clients_) t.join();
    if (listener_ >= 0) close(listener_);
}

bool FakeSocks::start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(1080);
    if (inet_pton(AF_INET, address_.c_str(), &a.sin_addr) != 1) return false;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 512) != 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void FakeSocks::serve() {
    // Bounded: at most 5,000 connections, and the fake stops with its test.
    while (!stop_.load() && count_.load() < 5000) {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The index is the count before the increment, so the first connection gets 0.
        int index = count_++;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.emplace_back([this, fd, index] {
            Connection c(fd, index, stop_);
            script_(c);
            close(fd);
        });
    }
}

}  // namespace loadtest
