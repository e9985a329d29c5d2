/*
 * Keeps socket waits bounded and decides which destinations may be reached. wait_for polls a
 * descriptor together with g_lab.stop_fd, and read_exact, write_all and close_gracefully call it
 * before each non-blocking transfer, so neither a silent peer nor a server stop can leave a thread
 * stuck in them. Deadlines are points on the monotonic clock in milliseconds, while read_exact and
 * write_all take a duration and turn it into one deadline.
 */
#include "lab/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "lab/lab_state.h"

namespace lab {

// The new descriptor must differ from the one held, which is closed first.
void Fd::reset(int fd) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock does not jump when the system time is set, so deadlines keep their
    // length.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool stopping() {
    pollfd p{g_lab.stop_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

Io wait_for(int fd, short events, int64_t deadline_ms) {
    for (int round = 0; round < 1000000; ++round) {
        int timeout = -1;
        if (deadline_ms >= 0) {
            // The remaining time is worked out afresh in each round, so interrupting signals
            // cannot stretch the wait. A deadline already past gives TimedOut without looking at
            // the descriptor.
            int64_t left = deadline_ms - monotonic_ms();
            if (left <= 0) {
                return Io::TimedOut;
            }
            timeout = static_cast<int>(left);
        }
        pollfd p[2] = {{fd, events, 0}, {g_lab.stop_fd, POLLIN, 0}};
        int ready = poll(p, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Io::Failed;
        }
        // The stop is tested first, so a peer that keeps sending cannot hide it. Any event counts,
        // because a closed stop pipe reports POLLHUP and not necessarily POLLIN.
        if (p[1].revents != 0) {
            return Io::Stopped;
        }
        // Errors and hang-ups also count as Done; the caller's next recv or send finds out which
        // it was.
        if (p[0].revents != 0) {
            return Io::Done;
        }
    }
    return Io::Failed;
}

// The deadline covers the whole count, so a peer that sends one byte at a time gains no extra
// time. On any result but Done, the buffer may hold part of the data, and how much is not
// reported.
Io read_exact(int fd, void* buffer, size_t count, int timeout_ms) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t deadline = monotonic_ms() + timeout_ms;
    size_t got = 0;
    while (got < count) {
        Io waited = wait_for(fd, POLLIN, deadline);
        if (waited != Io::Done) {
            return waited;
        }
        // poll can report input that is gone by the time of the read. MSG_DONTWAIT then gives
        // EAGAIN and another bounded wait, where a blocking recv could outlast the deadline.
        ssize_t n = recv(fd, bytes + got, count - got, MSG_DONTWAIT);
        if (n == 0) {
            return Io::Closed;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return Io::Failed;
        }
        got += static_cast<size_t>(n);
    }
    return Io::Done;
}

Io write_all(int fd, const void* buffer, size_t count, int timeout_ms) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t deadline = monotonic_ms() + timeout_ms;
    size_t done = 0;
    while (done < count) {
        Io waited = wait_for(fd, POLLOUT, deadline);
        if (waited != Io::Done) {
            return waited;
        }
        ssize_t n = send(fd, bytes + done, count - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return Io::Failed;
        }
        done += static_cast<size_t>(n);
    }
    return Io::Done;
}

void close_gracefully(Fd& fd) {
    if (!fd.valid()) {
        return;
    }
    // This sends the end of our data after what is already queued. Input is then read and thrown
    // away until the peer closes, 2 seconds pass, the server stops or 1000 rounds are done.
    shutdown(fd.get(), SHUT_WR);
    int64_t deadline = monotonic_ms() + 2000;
    for (int round = 0; round < 1000; ++round) {
        if (wait_for(fd.get(), POLLIN, deadline) != Io::Done) {
            break;
        }
        uint8_t discard[4096];
        ssize_t n = recv(fd.get(), discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    fd.reset();
}

bool local_endpoint(int fd, sockaddr_in& out) {
    socklen_t length = sizeof out;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&out), &length) == 0 && out.sin_family == AF_INET;
}

bool peer_endpoint(int fd, sockaddr_in& out) {
    socklen_t length = sizeof out;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&out), &length) == 0 && out.sin_family == AF_INET;
}

std::string address_text(in_addr address) {
    // The text stays "?" if the conversion fails.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string endpoint_text(const sockaddr_in& endpoint) {
    return address_text(endpoint.sin_addr) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

namespace {

// Read at each request: interfaces come and go while the server runs.
bool is_own_address(in_addr address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // If the interfaces cannot be listed, the address does not count as the host's own.
        return false;
    }
    bool own = false;
    for (ifaddrs* i = list; i != nullptr && !own; i = i->ifa_next) {
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
            own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
        }
    }
    freeifaddrs(list);
    return own;
}

}  // namespace

bool destination_allowed(in_addr address) {
    uint32_t host = ntohl(address.s_addr);
    if (host >> 24 == 127) {
        return true;
    }
    // Set at start-up and never changed after: no lock.
    for (const Network& n : g_lab.config.allowed) {
        if ((host & n.mask) == n.address) {
            return true;
        }
    }
    return is_own_address(address);
}

bool resolve_ipv4(const std::string& name, std::vector<in_addr>& out) {
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list each address once per type, which would put
    // duplicates in out.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        return false;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            out.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        }
    }
    freeaddrinfo(found);
    return !out.empty();
}

}  // namespace lab
