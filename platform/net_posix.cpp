/*
 * Wraps the system's IPv4 socket calls so that callers deal in handles, 32-bit addresses and port
 * numbers, with sockaddr_in kept inside. It holds no state of its own: a failure's reason stays in
 * errno, so net_errno must be asked before another call overwrites it. Calls that a signal cuts
 * short start again by themselves. Accepting, sending, receiving, peeking and wait_readable give
 * up instead when interrupt_noted tells that the user's interrupt has come.
 */
#include "platform/net.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

sockaddr_in ipv4(uint32_t address, uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // Only the port is converted; the address is in network order already.
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

}  // namespace

int net_errno() { return errno; }

uint16_t to_network16(uint16_t host) { return htons(host); }
uint16_t to_host16(uint16_t network) { return ntohs(network); }

uint32_t inet_address(const char* text) { return inet_addr(text); }

const char* dotted(uint32_t address) {
    in_addr a;
    a.s_addr = address;
    return inet_ntoa(a);
}

bool resolve_host(const char* name, uint32_t* address, int* error, int* resolver_error) {
    // The resolver reports through h_errno and need not set errno, so a stale value from an
    // earlier call would otherwise be handed out as this failure's error.
    errno = 0;
    hostent* host = gethostbyname(name);
    // The family check guards the copy below, which takes exactly four bytes.
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) {
        *error = errno;
        *resolver_error = h_errno;
        return false;
    }
    std::memcpy(address, host->h_addr_list[0], 4);
    return true;
}

uint32_t host_identifier(uint32_t toward) {
    uint32_t found = 0xFFFFFFFFu;
    if (toward == 0 || toward == 0xFFFFFFFFu) return found;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return found;
    sockaddr_in sa = ipv4(toward, 21);
    // Connecting a datagram socket sends nothing; it only makes the kernel choose a route and with
    // it the local address, which getsockname then reads.
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        sockaddr_in local;
        socklen_t len = sizeof local;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
            found = local.sin_addr.s_addr;
        }
    }
    close(s);
    return found;
}

int interface_addresses(uint32_t* addresses, int max) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    int count = 0;
    for (ifaddrs* i = list; i != nullptr && count < max; i = i->ifa_next) {
        // An interface without an address has a null pointer here, and one with several addresses
        // appears once for each.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        addresses[count++] = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    }
    freeifaddrs(list);
    return count;
}

Socket tcp_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int connect_ipv4(Socket s, uint32_t address, uint16_t port) {
    sockaddr_in sa = ipv4(address, port);
    for (;;) {
        int r = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int bind_any(Socket s) {
    sockaddr_in sa = ipv4(INADDR_ANY, 0);
    return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int local_name(Socket s, uint32_t* address, uint16_t* port) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    *address = sa.sin_addr.s_addr;
    *port = ntohs(sa.sin_port);
    return 0;
}

int listen_socket(Socket s, int backlog) { return listen(s, backlog); }

int bind_address(Socket s, uint32_t address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = 0;
    return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int peer_name(Socket s, uint32_t* address, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // An address of another family would not fit the four bytes, so it fails too, and the outputs
    // stay untouched.
    if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return -1;
    *address = sa.sin_addr.s_addr;
    *port = ntohs(sa.sin_port);
    return 0;
}

Socket accept_connection(Socket s, uint32_t* peer_address) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // SOCK_CLOEXEC marks the new handle in the same step that creates it, leaving no moment in
        // which a started program could inherit it.
        int r = accept4(s, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (r >= 0 && peer_address != nullptr) *peer_address = peer.sin_addr.s_addr;
        // Without a noted interrupt, EINTR came from some other signal and the wait for a
        // connection goes on.
        if (r >= 0 || errno != EINTR || interrupt_noted()) return r;
    }
}

long send_bytes(Socket s, const void* bytes, unsigned long count) {
    for (;;) {
        // The kernel may take only part of the bytes; that count is returned as it is, and sending
        // the rest is up to the caller.
        ssize_t r = send(s, bytes, count, MSG_NOSIGNAL);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kSendTimedOut;
        if (errno != EINTR || interrupt_noted()) return -1;
    }
}

long recv_bytes(Socket s, void* buffer, unsigned long max) {
    for (;;) {
        ssize_t r = recv(s, buffer, max, 0);
        if (r >= 0) return static_cast<long>(r);
        // A passed SO_RCVTIMEO shows up as EAGAIN. It gets its own value because 0 already means
        // the peer's end and -1 a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kReceiveTimedOut;
        if (errno != EINTR || interrupt_noted()) return -1;
    }
}

int set_receive_timeout(Socket s, int seconds) {
    timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int set_send_timeout(Socket s, int seconds) {
    timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

long peek_bytes(Socket s, void* buffer, unsigned long max) {
    for (;;) {
        // A time-out is a plain -1 here, with EAGAIN in errno, not kReceiveTimedOut.
        ssize_t r = recv(s, buffer, max, MSG_PEEK);
        if (r >= 0 || errno != EINTR || interrupt_noted()) return static_cast<long>(r);
    }
}

int shutdown_sending(Socket s) { return shutdown(s, SHUT_WR); }

int close_socket(Socket s) { return close(s); }

int reset_connection(Socket s) {
    // Linger on with zero seconds makes close drop unsent data and send a reset, so the option has
    // to be set before closing.
    linger l = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return close(s);
}

int wait_readable(const Socket* sockets, int count, int timeout_seconds, bool* readable) {
    pollfd fds[8];
    // More than eight sockets are refused, not cut to the first eight, as fds has no room for
    // them.
    if (count < 0 || count > 8) return -1;
    for (int i = 0; i < count; ++i) {
        fds[i].fd = sockets[i];
        fds[i].events = POLLIN;
        fds[i].revents = 0;
        readable[i] = false;
    }
    // A signal that the program notes or that stopped it (SIGCONT after
    // Ctrl+Z) does not end the wait; it goes on for what is left of it.
    timespec deadline;
    // The end is fixed once before the loop, so repeated signals cannot stretch the wait.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_seconds;
    int r = 0;
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 7.9 s to a deadline of 10.2 s it is 3000 - 700
        // = 2300 ms.
        long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        // A passed deadline becomes 0, because poll takes a negative time-out as waiting without
        // limit.
        r = poll(fds, static_cast<nfds_t>(count), left > 0 ? static_cast<int>(left) : 0);
        if (r >= 0 || errno != EINTR || interrupt_noted()) break;
    }
    if (r <= 0) return r;
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        // A hang-up or error is readable too: the receive then reports it.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            readable[i] = true;
            ++ready;
        }
    }
    return ready;
}

}  // namespace platform
