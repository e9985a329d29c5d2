/*
 * Opens, binds and connects TCP and UDP sockets of both IP versions, moves data through them, and
 * converts between names, text and Endpoint values. Socket addresses go to the kernel through
 * to_sockaddr and come back through from_sockaddr, with the family field choosing the domain. The
 * handles given to callers are non-blocking, so a transfer returns at once with a NetResult that
 * result_of_errno derives from errno. A failed open closes its socket before returning -1. No
 * state is shared between calls, and the caller owns a handle until close_handle.
 */
#include "platform/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sockaddr_posix.h"

namespace platform {
namespace {

// An Endpoint without a family counts as IPv4 here.
int domain_of(const Endpoint& e) { return e.family == 6 ? AF_INET6 : AF_INET; }

Handle open_socket(const Endpoint& e, int type) {
    int s = socket(domain_of(e), type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s >= 0 && e.family == 6) {
        // Without this an IPv6 socket on the unspecified address could also claim the IPv4 port,
        // and a separate IPv4 socket on that port would clash with it. It has to be set before the
        // bind.
        int one = 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    return s;
}

// A socket of the type bound to the endpoint; -1 with the error number.
Handle bound_socket(const Endpoint& at, int type, int* error) {
    Handle s = open_socket(at, type);
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(at, &sa);
    // bind runs only on a real socket, and errno is copied before close can change it.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
        *error = errno;
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

}  // namespace

// Ports are not compared. Two endpoints without a family are not equal, since neither holds an
// address.
bool same_address(const Endpoint& a, const Endpoint& b) {
    if (a.family != b.family || a.family == 0) return false;
    return std::memcmp(a.address, b.address, a.family == 6 ? 16 : 4) == 0;
}

bool is_loopback(const Endpoint& e) {
    if (e.family == 4) return e.address[0] == 127;
    static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return e.family == 6 && std::memcmp(e.address, loopback6, 16) == 0;
}

bool is_unspecified(const Endpoint& e) {
    static const uint8_t zeros[16] = {};
    // A missing family counts as unspecified, and for IPv4 only the first four bytes matter.
    return e.family == 0 || std::memcmp(e.address, zeros, e.family == 6 ? 16 : 4) == 0;
}

bool parse_numeric_address(const char* text, Endpoint* out) {
    *out = Endpoint{};
    in_addr a4;
    in6_addr a6;
    // inet_pton takes only the four dotted decimal parts.
    if (inet_pton(AF_INET, text, &a4) == 1) {
        out->family = 4;
        std::memcpy(out->address, &a4, 4);
        return true;
    }
    if (inet_pton(AF_INET6, text, &a6) == 1) {
        out->family = 6;
        std::memcpy(out->address, &a6, 16);
        return true;
    }
    return false;
}

void address_text(const Endpoint& e, char* buffer, size_t size) {
    // An endpoint without a family prints as "-", so endpoint_text gives "-:0" for an empty one.
    char text[INET6_ADDRSTRLEN] = "-";
    if (e.family != 0) inet_ntop(domain_of(e), e.address, text, sizeof text);
    std::snprintf(buffer, size, "%s", text);
}

void endpoint_text(const Endpoint& e, char* buffer, size_t size) {
    char text[INET6_ADDRSTRLEN];
    address_text(e, text, sizeof text);
    std::snprintf(buffer, size, e.family == 6 ? "[%s]:%u" : "%s:%u", text, static_cast<unsigned>(e.port));
}

int resolve_name(const char* name, Endpoint* out, int max, char* reason, size_t reason_size) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type, which would use
    // up slots in `out`.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &list);
    if (r != 0) {
        std::snprintf(reason, reason_size, "%s", gai_strerror(r));
        return 0;
    }
    int count = 0;
    for (addrinfo* i = list; i != nullptr && count < max; i = i->ai_next) {
        // The count moves on only for an accepted entry, so the next one overwrites a slot that
        // from_sockaddr turned down.
        if (from_sockaddr(i->ai_addr, &out[count])) ++count;
    }
    freeaddrinfo(list);
    if (count == 0) std::snprintf(reason, reason_size, "no IPv4 or IPv6 address");
    return count;
}

// Connecting a UDP socket sends no packet: the kernel only picks a route and a source address,
// which getsockname then reads back.
bool route_source(const Endpoint& toward, Endpoint* source) {
    int s = socket(domain_of(toward), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(toward, &sa);
    // The port sits at the same offset in the IPv4 and IPv6 structures, so the IPv4 view serves
    // both. The nonzero port only completes the destination; nothing is sent to it.
    if (reinterpret_cast<sockaddr_in*>(&sa)->sin_port == 0) reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(9);
    bool found = false;
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), length) == 0) {
        sockaddr_storage local;
        socklen_t local_length = sizeof local;
        found = getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
                from_sockaddr(reinterpret_cast<sockaddr*>(&local), source);
        // The port belonged to the temporary socket and means nothing once that is closed.
        source->port = 0;
    }
    close(s);
    return found && !is_unspecified(*source);
}

bool address_is_local(const Endpoint& e) {
    // Whatever a socket can be bound to is local: also all of 127.0.0.0/8.
    int s = socket(domain_of(e), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_storage sa;
    // With port 0 the kernel picks a free port. Keeping the caller's port would make a local
    // address look foreign whenever another socket already held that port.
    Endpoint any_port = e;
    any_port.port = 0;
    socklen_t length = to_sockaddr(any_port, &sa);
    bool bound = bind(s, reinterpret_cast<sockaddr*>(&sa), length) == 0;
    close(s);
    return bound;
}

// Starts the connect without blocking, waits in poll until the socket is writable or the time is
// up, then asks the socket how the attempt ended. Only Done comes with a handle.
Handle stream_connect(const Endpoint& to, const Endpoint& source, int timeout_ms, NetResult* result, int* error) {
    *error = 0;
    Handle s = open_socket(to, SOCK_STREAM);
    if (s < 0) {
        *error = errno;
        *result = NetResult::Failed;
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage sa;
    // Without a source family there is no bind, and the kernel chooses both address and port.
    if (source.family != 0) {
        Endpoint from = source;
        // The port is chosen at connect, by the whole four-tuple: a bind that
        // chose it alone would run out of ports beside many TIME_WAITs.
        if (from.port == 0) setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        socklen_t length = to_sockaddr(from, &sa);
        if (bind(s, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
            *error = errno;
            *result = NetResult::Failed;
            close(s);
            return -1;
        }
    }
    socklen_t length = to_sockaddr(to, &sa);
    // EINPROGRESS is the usual answer of a non-blocking connect and means the handshake is under
    // way. A connect that succeeds at once also goes on to poll, which then returns immediately.
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), length) != 0 && errno != EINPROGRESS) {
        *error = errno;
        *result = result_of_errno(errno);
        close(s);
        return -1;
    }
    pollfd p = {s, POLLOUT, 0};
    int r = poll(&p, 1, timeout_ms);
    // A time-out is no error to poll and leaves errno unset, so ETIMEDOUT is supplied for it.
    if (r <= 0) {
        *error = r == 0 ? ETIMEDOUT : errno;
        *result = NetResult::TimedOut;
        close(s);
        return -1;
    }
    // A failed connect makes the socket writable too, so poll alone does not prove success;
    // SO_ERROR holds the real outcome.
    int failure = 0;
    socklen_t failure_length = sizeof failure;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &failure, &failure_length);
    if (failure != 0) {
        *error = failure;
        *result = result_of_errno(failure);
        close(s);
        return -1;
    }
    *result = NetResult::Done;
    return s;
}

Handle stream_listen(const Endpoint& at, int backlog, int* error) {
    Handle s = open_socket(at, SOCK_STREAM);
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(at, &sa);
    // The steps run in order and stop at the first failure, whose errno is reported. With port 0
    // the kernel chooses the port, and local_endpoint tells which.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&sa), length) != 0 || listen(s, backlog) != 0) {
        *error = errno;
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

Handle stream_accept(Handle listener, Endpoint* peer) {
    sockaddr_storage sa;
    socklen_t length = sizeof sa;
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both
        // flags are asked for here.
        int s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s >= 0) {
            from_sockaddr(reinterpret_cast<sockaddr*>(&sa), peer);
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return s;
        }
        // With no connection waiting this also returns -1, and errno tells that apart from a
        // failure.
        if (errno != EINTR) return -1;
    }
}

Handle stream_bound(const Endpoint& at, int* error) { return bound_socket(at, SOCK_STREAM, error); }

NetResult stream_send(Handle h, const void* bytes, size_t count, size_t* moved, int* error) {
    *moved = 0;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process. Done may cover only part of the bytes: with 1000 offered and
        // 600 taken, *moved is 600 and the caller must send the rest.
        ssize_t r = send(h, bytes, count, MSG_NOSIGNAL);
        if (r >= 0) {
            *moved = static_cast<size_t>(r);
            return NetResult::Done;
        }
        if (errno == EINTR) continue;
        *error = errno;
        return result_of_errno(errno);
    }
}

NetResult stream_receive(Handle h, void* buffer, size_t max, size_t* moved, int* error) {
    *moved = 0;
    for (;;) {
        ssize_t r = recv(h, buffer, max, 0);
        if (r > 0) {
            *moved = static_cast<size_t>(r);
            return NetResult::Done;
        }
        // Zero means the peer has finished sending, and *error stays untouched. A `max` of 0 would
        // look the same, so callers need room for at least one byte.
        if (r == 0) return NetResult::Closed;
        if (errno == EINTR) continue;
        *error = errno;
        NetResult result = result_of_errno(errno);
        // Refusal describes a connection attempt; on a stream that is being read it is reported as
        // the connection being gone.
        return result == NetResult::Refused ? NetResult::Closed : result;
    }
}

// Ends only the outgoing direction; data from the peer can still be received.
int stream_shutdown_sending(Handle h) { return shutdown(h, SHUT_WR); }

Handle datagram_open(const Endpoint& at, int* error) { return bound_socket(at, SOCK_DGRAM, error); }

Handle datagram_connected(const Endpoint& to, int* error) {
    Handle s = open_socket(to, SOCK_DGRAM);
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(to, &sa);
    // For a datagram socket connect sends nothing. It fixes the peer, drops datagrams from others
    // and lets the kernel report a closed port on later calls.
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
        *error = errno;
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

NetResult datagram_send(Handle h, const void* bytes, size_t count, const Endpoint& to, int* error) {
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(to, &sa);
    for (;;) {
        // A destination without a family means the handle is already connected, as from
        // datagram_connected, and `sa` is then not used.
        ssize_t r = to.family == 0 ? send(h, bytes, count, 0)
                                   : sendto(h, bytes, count, 0, reinterpret_cast<sockaddr*>(&sa), length);
        if (r >= 0) return NetResult::Done;
        if (errno == EINTR) continue;
        *error = errno;
        return result_of_errno(errno);
    }
}

NetResult datagram_receive(Handle h, void* buffer, size_t max, size_t* moved, Endpoint* from, int* error) {
    *moved = 0;
    sockaddr_storage sa;
    for (;;) {
        // recvfrom replaces this with the sender's address length, so each try starts from the
        // full size.
        socklen_t length = sizeof sa;
        ssize_t r = recvfrom(h, buffer, max, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &length);
        // An empty datagram is Done with *moved 0, unlike a stream, where zero means the end. A
        // datagram of 1500 bytes read with a `max` of 512 gives *moved 512, and its remainder is
        // discarded.
        if (r >= 0) {
            // MSG_TRUNC gives the datagram's whole length, which may exceed the buffer.
            *moved = static_cast<size_t>(r) < max ? static_cast<size_t>(r) : max;
            from_sockaddr(reinterpret_cast<sockaddr*>(&sa), from);
            return NetResult::Done;
        }
        if (errno == EINTR) continue;
        *error = errno;
        return result_of_errno(errno);
    }
}

bool local_endpoint(Handle h, Endpoint* out) {
    sockaddr_storage sa;
    socklen_t length = sizeof sa;
    return getsockname(h, reinterpret_cast<sockaddr*>(&sa), &length) == 0 &&
           from_sockaddr(reinterpret_cast<sockaddr*>(&sa), out);
}

void close_handle(Handle h) {
    // Negative handles are ignored, so the result of a failed open can be passed here.
    if (h >= 0) close(h);
}

// The text may be overwritten by a later call, so it should be used or copied right away.
const char* error_text(int error) { return std::strerror(error); }

bool address_in_use(int error) { return error == EADDRINUSE; }

}  // namespace platform
