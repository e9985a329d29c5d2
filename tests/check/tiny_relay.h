// A tiny SOCKS relay for the operators' checks: CONNECT to the destination
// and the bytes copied both ways, with the one behaviour a test changes
// given as a small function. Every wait is bounded.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/check/script_server.h"

namespace checktest {

// How a chunk from the client goes on to the far end; `send_whole` is the default.
using PassOn = void (*)(int to, const char* bytes, size_t count);
// What the relay does when side `ended` (0 the client, 1 the far end) ends;
// false stops the relay. `pass_end` is the default: the other side's sending
// side is shut, so the end reaches it.
using OnEnd = bool (*)(const int fds[2], int ended);
// The reply to a granted CONNECT; `reply_own_address` is the default.
using Granted = std::function<void(const Client& c, int out)>;

inline void send_whole(int to, const char* bytes, size_t count) { (void)::send(to, bytes, count, MSG_NOSIGNAL); }

inline bool pass_end(const int fds[2], int ended) {
    shutdown(fds[1 - ended], SHUT_WR);
    return true;
}

inline void reply_own_address(const Client& c, int out) { c.reply(0, c.address, local_port(out)); }

// Copies both ways until both sides ended (30 s at most).
inline void copy_both_ways(int client, int far, PassOn pass_on, OnEnd on_end) {
    const int fds[2] = {client, far};
    bool ended[2] = {false, false};
    char buffer[65536];
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 1000000 && !(ended[0] && ended[1]); ++round) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) return;
        pollfd p[2] = {{client, static_cast<short>(ended[0] ? 0 : POLLIN), 0},
                       {far, static_cast<short>(ended[1] ? 0 : POLLIN), 0}};
        if (poll(p, 2, 4000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || ended[i]) continue;
            ssize_t got = recv(fds[i], buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended[i] = true;
                if (!on_end(fds, i)) return;
                continue;
            }
            if (i == 0) {
                pass_on(far, buffer, static_cast<size_t>(got));
            } else {
                send_whole(client, buffer, static_cast<size_t>(got));
            }
        }
    }
}

// CONNECT to the request's destination (IPv4, IPv6 or "localhost"), then the copy.
inline void connect_and_copy(const Client& c, const Request& r, PassOn pass_on = send_whole, OnEnd on_end = pass_end,
                             Granted granted = reply_own_address) {
    if (r.command != 1) return c.reply(7);
    if (r.destination.ss_family == 0) return c.reply(4);
    int out = socket(r.destination.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = r.destination.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (connect(out, reinterpret_cast<const sockaddr*>(&r.destination), length) != 0) {
        close(out);
        return c.reply(5);
    }
    // No wait of the relay's own: what a test holds back is its PassOn's.
    int one = 1;
    setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    granted(c, out);
    copy_both_ways(c.fd, out, pass_on, on_end);
    close(out);
}

}  // namespace checktest
