/*
 * Speaks the server side of SOCKS v5 over plain blocking sockets, one thread per client.
 * ScriptServer::start binds port 1080 and starts serve, which accepts connections and runs the
 * script on a Client for each. The Client's reads take bytes off the stream, so a script has to
 * call them in the protocol's order: greeting, credentials where that method was chosen, request,
 * then a reply or relay. The destructor waits for the accept thread and every script before it
 * closes the listener.
 */
#include "tests/check/script_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace checktest {
namespace {

constexpr int kWaitMs = 4000;

int bound(int type, const std::string& address, uint16_t port) {
    sockaddr_storage at = endpoint(address, port);
    int fd = socket(at.ss_family, type | SOCK_CLOEXEC, 0);
    int one = 1;
    // Without SO_REUSEADDR, a connection of the test before that is still in TIME_WAIT could keep
    // port 1080 from being bound again.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t length = at.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Text that is neither IPv4 nor IPv6 leaves the family 0, which relay takes as no destination.
sockaddr_storage endpoint(const std::string& address, uint16_t port) {
    sockaddr_storage at{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    }
    return at;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// A count of 0 returns true without touching the socket, which an empty password needs.
bool read_exact(int fd, uint8_t* buffer, size_t count) {
    size_t have = 0;
    for (int round = 0; round < 1000 && have < count; ++round) {
        if (!readable(fd, kWaitMs)) return false;
        ssize_t got = recv(fd, buffer + have, count - have, 0);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    return have == count;
}

int udp_socket(const std::string& address, uint16_t port) { return bound(SOCK_DGRAM, address, port); }

int tcp_listener(const std::string& address, uint16_t port) {
    int fd = bound(SOCK_STREAM, address, port);
    if (fd >= 0 && listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t local_port(int fd) {
    sockaddr_storage at{};
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return at.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);
}

std::string text_of(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return std::string("[") + text + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

void send_to(int fd, const std::string& bytes, const sockaddr_storage& to) {
    socklen_t length = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    (void)sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
}

bool Client::read_greeting(std::vector<uint8_t>* offered) const {
    uint8_t m[257];
    if (!read_exact(fd, m, 2) || !read_exact(fd, m + 2, m[1])) return false;
    offered->assign(m + 2, m + 2 + m[1]);
    return true;
}

bool Client::greet(uint8_t method) const {
    std::vector<uint8_t> offered;
    if (!read_greeting(&offered)) return false;
    bool chosen = false;
    for (uint8_t m : offered) chosen = chosen || m == method;
    // Built from a list of characters, since method 0 is a zero byte that would end a C string.
    send(std::string{'\x05', static_cast<char>(chosen ? method : 0xFF)});
    return chosen;
}

bool Client::read_credentials(uint8_t* version, std::string* user, std::string* password) const {
    uint8_t m[260];
    if (!read_exact(fd, m, 2) || !read_exact(fd, m + 2, m[1])) return false;
    *version = m[0];
    // User and password share m, so the user is copied out before the password overwrites it.
    user->assign(reinterpret_cast<char*>(m + 2), m[1]);
    uint8_t length = 0;
    if (!read_exact(fd, &length, 1) || !read_exact(fd, m, length)) return false;
    password->assign(reinterpret_cast<char*>(m), length);
    return true;
}

bool Client::read_request(Request* r) const {
    uint8_t m[300];
    if (!read_exact(fd, m, 4)) return false;
    r->command = m[1];
    r->atyp = m[3];
    // The bytes still to read: address and port, 4 + 2 or 16 + 2. A name brings its own length:
    // for "localhost" m[4] is 9, rest 11 and at 5, so the port lies in m[14] and m[15]. An ATYP
    // other than 1, 3 and 4 keeps 0 and ends in false, with command and atyp already set.
    size_t rest = m[3] == 1 ? 6 : m[3] == 4 ? 18 : 0;
    size_t at = 4;
    if (m[3] == 3) {
        if (!read_exact(fd, m + 4, 1)) return false;
        rest = m[4] + 2u;
        at = 5;
    }
    if (rest == 0 || !read_exact(fd, m + at, rest)) return false;
    r->raw.assign(m, m + at + rest);
    r->port = static_cast<uint16_t>(m[at + rest - 2] << 8 | m[at + rest - 1]);
    if (m[3] == 1) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&r->destination);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, m + 4, 4);
        v4->sin_port = htons(r->port);
    } else if (m[3] == 4) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&r->destination);
        v6->sin6_family = AF_INET6;
        std::memcpy(&v6->sin6_addr, m + 4, 16);
        v6->sin6_port = htons(r->port);
    } else {
        r->name.assign(reinterpret_cast<char*>(m + 5), m[4]);
        if (r->name == "localhost") r->destination = endpoint("127.0.0.1", r->port);
    }
    return true;
}

// MSG_NOSIGNAL: a client that is gone must not end the test program with SIGPIPE.
void Client::send(const std::string& bytes) const { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

void Client::reply(uint8_t rep, const std::string& bound, uint16_t port) const {
    std::string r = {'\x05', static_cast<char>(rep), '\x00', '\x01'};
    in_addr a{};
    inet_pton(AF_INET, bound.c_str(), &a);
    r.append(reinterpret_cast<char*>(&a), 4);
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xFF);
    send(r);
}

void Client::relay(const Request& r) const {
    if (r.destination.ss_family == 0) {
        reply(4);
        return;
    }
    int out = socket(r.destination.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = r.destination.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (connect(out, reinterpret_cast<const sockaddr*>(&r.destination), length) != 0) {
        close(out);
        reply(5);
        return;
    }
    reply(0, address, local_port(out));
    bool ended[2] = {false, false};
    const int fds[2] = {fd, out};
    char buffer[65536];
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 1000000 && !(ended[0] && ended[1]); ++round) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
        // An ended side asks for no more input, or its end of file would wake poll in every round.
        pollfd p[2] = {{fd, static_cast<short>(ended[0] ? 0 : POLLIN), 0},
                       {out, static_cast<short>(ended[1] ? 0 : POLLIN), 0}};
        if (poll(p, 2, kWaitMs) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t got = recv(fds[i], buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended[i] = true;
                // Passes on just the half-close: the other direction keeps flowing until it ends
                // too.
                shutdown(fds[1 - i], SHUT_WR);
                continue;
            }
            (void)::send(fds[1 - i], buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
        }
    }
    // fd is left open; the thread that serve started closes it after the script.
    close(out);
}

void Client::hold() const {
    uint8_t sink[512];
    // Silence of 4 s ends the hold too, as do 100 reads.
    for (int round = 0; round < 100 && readable(fd, kWaitMs); ++round) {
        if (recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

ScriptServer::ScriptServer(const std::string& address, Script script) : address_(address), script_(std::move(script)) {}

ScriptServer::~ScriptServer() {
    // The order matters: once the accept thread is joined no client is added, and only then can
    // the list be walked. Running scripts are waited for, not interrupted.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : clients_) t.join();
    if (listener_ >= 0) close(listener_);
}

bool ScriptServer::start() {
    // Listens before the thread starts, so a client may connect as soon as start returns true. The
    // port is fixed, so servers running at the same time need different addresses.
    listener_ = tcp_listener(address_, 1080);
    if (listener_ < 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ScriptServer::serve() {
    for (int round = 0; round < 100000 && !stop_; ++round) {
        if (!readable(listener_, 100)) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Threads that have finished stay in the list until the destructor, so this limits the
        // connections over the server's life, not those open at once.
        if (clients_.size() >= 200) {
            close(fd);
            continue;
        }
        // fd is copied because the loop's variable ends with its round. Scripts run side by side,
        // so what they share needs its own lock.
        clients_.emplace_back([this, fd] {
            Client c{fd, address_};
            script_(c);
            close(fd);
        });
    }
}

}  // namespace checktest
