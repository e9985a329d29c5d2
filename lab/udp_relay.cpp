/*
 * Relays ICMP echo requests that a client sends inside UDP datagrams out through a raw socket, and
 * carries the matching echo replies back to it. serve_udp_association judges the destination,
 * opens both sockets, answers the request and then runs a poll loop that hands a ready socket to
 * its handler. The handlers share one Association: a request records its target and the client's
 * endpoint, and a reply goes back only when it finds both. All of this runs on the calling thread,
 * so the shared fields need no lock.
 */
#include "lab/udp_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lab/lab_state.h"
#include "lab/log.h"
#include "lab/parse.h"

namespace lab {

namespace {

constexpr size_t kUdpHeader = kUdpHeaderSize;
constexpr size_t kDatagramMax = 65536;
constexpr size_t kTargets = 8;
constexpr int64_t kForeignLogIntervalMs = 1000;

// Where echo requests went, so that only their replies go back.
struct Target {
    bool used = false;
    in_addr host{};
    // Kept as the bytes stand in the packet, since it is only compared and copied.
    uint8_t identifier[2] = {0, 0};
    uint8_t port[2] = {0, 0};  // of the request's header, returned in the reply's
};

// Holds the session by reference, so the session must outlive it.
struct Association {
    explicit Association(Session& s) : session(s) {}
    Session& session;
    in_addr client_address{};
    in_addr named{};                // the destination when a header carries 0.0.0.0
    sockaddr_in client_endpoint{};  // where replies go: the source of the latest request
    bool have_client_endpoint = false;
    Fd udp, raw;
    Target targets[kTargets];
    // The slot that the next new target overwrites; it runs round the table, so the oldest entry
    // goes first.
    size_t next_target = 0;
    // Moved on only by datagrams from the client's address. Echo replies and foreign datagrams do
    // not keep the association alive.
    int64_t last_datagram_ms = 0;
    // Foreign datagrams are logged at most once a second: the first at once,
    // the rest as a count when the second is over.
    int64_t foreign_logged_ms = -kForeignLogIntervalMs;
    unsigned long foreign_held = 0;
    sockaddr_in foreign_latest{};
    // One buffer serves both directions, because the handlers run one after the other. The extra
    // header's length lets a reply of full size be received behind the room for its header.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kDatagramMax + kUdpHeader);
};

unsigned field16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// A known pair of host and identifier only has its port refreshed, so a long ping keeps one slot.
// With eight slots, the ninth distinct pair lands in slot 0 and evicts the first, whose later
// replies then find no target.
void remember(Association& a, in_addr host, const uint8_t* identifier, const uint8_t* port) {
    for (Target& t : a.targets) {
        if (t.used && t.host.s_addr == host.s_addr && std::memcmp(t.identifier, identifier, 2) == 0) {
            std::memcpy(t.port, port, 2);
            return;
        }
    }
    Target& t = a.targets[a.next_target];
    a.next_target = (a.next_target + 1) % kTargets;
    t.used = true;
    t.host = host;
    std::memcpy(t.identifier, identifier, 2);
    std::memcpy(t.port, port, 2);
}

// Returns nullptr for a pair that was not asked for or has been evicted since.
const Target* find_target(const Association& a, in_addr host, const uint8_t* identifier) {
    for (const Target& t : a.targets) {
        if (t.used && t.host.s_addr == host.s_addr && std::memcmp(t.identifier, identifier, 2) == 0) {
            return &t;
        }
    }
    return nullptr;
}

void drop(Association& a, size_t length, const char* why) {
    log_line("[%lu] datagram of %zu bytes dropped: %s", a.session.id, length, why);
}

void log_foreign_held(Association& a) {
    if (a.foreign_held == 0) {
        return;
    }
    log_line("[%lu] %lu more foreign datagrams dropped, the latest from %s: not the association's client", a.session.id,
             a.foreign_held, endpoint_text(a.foreign_latest).c_str());
    // Both resets matter: the zero stops the loop from finding the count due again, and the new
    // time starts the next quiet second.
    a.foreign_held = 0;
    a.foreign_logged_ms = monotonic_ms();
}

// How long the poll may sleep before held foreign datagrams are due in the log.
int64_t foreign_log_due_ms(const Association& a) {
    // -1 means that nothing is held, as distinct from 0, which means due now.
    if (a.foreign_held == 0) {
        return -1;
    }
    // With the last log line at 5000 ms and the clock at 5300, 700 ms are left.
    int64_t left = a.foreign_logged_ms + kForeignLogIntervalMs - monotonic_ms();
    return left > 0 ? left : 0;
}

void foreign_datagram(Association& a, size_t length, const sockaddr_in& from) {
    int64_t now = monotonic_ms();
    // A count still held sends the datagram to the count even when the second is over, so that the
    // held ones are logged first.
    if (a.foreign_held == 0 && now - a.foreign_logged_ms >= kForeignLogIntervalMs) {
        log_line("[%lu] datagram of %zu bytes from %s dropped: not the association's client", a.session.id, length,
                 endpoint_text(from).c_str());
        a.foreign_logged_ms = now;
        return;
    }
    ++a.foreign_held;
    a.foreign_latest = from;
}

void datagram_from_client(Association& a) {
    uint8_t* d = a.buffer.data();
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    // MSG_DONTWAIT, because a datagram that poll announced can be gone by now, and a blocking read
    // would hold up the whole loop.
    ssize_t got =
        recvfrom(a.udp.get(), d, kDatagramMax, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0) {
        return;
    }
    size_t n = static_cast<size_t>(got);
    // Only the address is compared. The client may send from another port, and replies then follow
    // it there.
    if (from.sin_addr.s_addr != a.client_address.s_addr) {
        foreign_datagram(a, n, from);
        return;
    }
    // Set before the checks below, so a datagram that they drop still counts as activity.
    a.last_datagram_ms = monotonic_ms();
    ClientDatagram datagram;
    if (const char* why = check_client_datagram(d, n, a.named, datagram)) {
        drop(a, n, why);
        return;
    }
    in_addr host = datagram.host;
    // Judged for each datagram, since its header can name another host than the request did.
    if (!destination_allowed(host)) {
        std::string why = "destination " + address_text(host) + " not allowed";
        drop(a, n, why.c_str());
        return;
    }
    const uint8_t* icmp = datagram.icmp;
    size_t icmp_length = datagram.icmp_length;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = host;
    // Recorded before the send, so that the target is known when the reply is read. The identifier
    // is at offset 4 of an ICMP echo header and the sequence number at offset 6.
    remember(a, host, icmp + 4, datagram.port);
    a.client_endpoint = from;
    a.have_client_endpoint = true;
    ssize_t sent = sendto(a.raw.get(), icmp, icmp_length, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    log_line("[%lu] echo request from %s: identifier %u, sequence %u, %zu bytes to %s%s%s", a.session.id,
             endpoint_text(from).c_str(), field16(icmp + 4), field16(icmp + 6), icmp_length, address_text(host).c_str(),
             sent < 0 ? ": " : "", sent < 0 ? std::strerror(errno) : "");
}

void datagram_from_host(Association& a) {
    uint8_t* out = a.buffer.data();
    uint8_t* packet = out + kUdpHeader;  // the reply is built in place behind its header
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t got =
        recvfrom(a.raw.get(), packet, kDatagramMax, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0) {
        return;
    }
    HostReply reply;
    // A raw ICMP socket also receives messages meant for other programs on this machine, so what
    // does not match is passed over without a log line.
    if (!find_echo_reply(packet, static_cast<size_t>(got), reply)) {
        return;
    }
    const Target* t = find_target(a, from.sin_addr, reply.icmp + 4);
    if (t == nullptr || !a.have_client_endpoint) {
        return;
    }
    // The port stored with the target goes into the header, so the client sees the one it used in
    // its request.
    size_t length = wrap_echo_reply(out, reply, from.sin_addr, t->port);
    ssize_t sent =
        sendto(a.udp.get(), out, length, 0, reinterpret_cast<sockaddr*>(&a.client_endpoint), sizeof a.client_endpoint);
    log_line("[%lu] echo reply from %s: identifier %u, sequence %u, %zu bytes to %s%s%s", a.session.id,
             address_text(from.sin_addr).c_str(), field16(out + kUdpHeader + 4), field16(out + kUdpHeader + 6), length,
             endpoint_text(a.client_endpoint).c_str(), sent < 0 ? ": " : "", sent < 0 ? std::strerror(errno) : "");
}

void stream_input(Association& a) {
    uint8_t discard[512];
    ssize_t n = recv(a.session.client.get(), discard, sizeof discard, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n > 0) {
        log_line("[%lu] %zd bytes on the association's stream connection ignored", a.session.id, n);
        return;
    }
    log_line("[%lu] the client closed the stream connection; the association stays until idle for %d s", a.session.id,
             g_lab.config.udp_idle_seconds);
    // With the descriptor gone the loop gives poll -1, which poll ignores. A closed connection
    // left in the set would stay readable and keep the loop spinning.
    a.session.client.reset();
}

}  // namespace

void serve_udp_association(Session& s, const Request& r) {
    Association a(s);
    a.client_address = s.peer.sin_addr;
    if (r.address_type == 3) {
        std::vector<in_addr> found;
        // A name with a NUL inside is refused, because C functions would read it only up to that
        // byte.
        if (r.name.empty() || r.name.find('\0') != std::string::npos || !resolve_ipv4(r.name, found)) {
            log_line("[%lu] %s does not resolve to an IPv4 address", s.id, r.destination_text().c_str());
            send_reply(s, kHostUnreachable, in_addr{}, 0, "name not resolved");
            return;
        }
        a.named = found.front();
    } else {
        a.named = r.address;
    }
    // 0.0.0.0 names no destination: each datagram's header does, and is judged then.
    if (a.named.s_addr != INADDR_ANY) {
        std::vector<in_addr> named(1, a.named);
        if (!keep_allowed(s, r, named)) {
            return;
        }
    }

    sockaddr_in own{};
    if (!local_endpoint(s.client.get(), own)) {
        send_reply(s, kGeneralFailure, in_addr{}, 0, "own address unknown");
        return;
    }
    // The relay binds to the local address that the client reached, with port 0 so that the kernel
    // picks a free one. local_endpoint then reads the chosen port back for the reply.
    own.sin_port = 0;
    a.udp = Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!a.udp.valid() || bind(a.udp.get(), reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        !local_endpoint(a.udp.get(), own)) {
        log_line("[%lu] cannot open the relay's datagram socket: %s", s.id, std::strerror(errno));
        send_reply(s, kGeneralFailure, in_addr{}, 0, "no datagram socket");
        return;
    }
    // Opened before the success reply, so that a process without the privilege for raw sockets
    // answers with a failure instead.
    a.raw = Fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!a.raw.valid()) {
        log_line("[%lu] cannot open a raw ICMP socket: %s", s.id, std::strerror(errno));
        send_reply(s, kGeneralFailure, in_addr{}, 0, "no raw ICMP socket");
        return;
    }
    if (!send_reply(s, kSucceeded, own.sin_addr, own.sin_port, "relay")) {
        return;
    }

    const int64_t idle_ms = static_cast<int64_t>(g_lab.config.udp_idle_seconds) * 1000;
    // The idle time starts here, which gives the client a full period to send its first datagram.
    a.last_datagram_ms = monotonic_ms();
    for (;;) {
        int64_t left = a.last_datagram_ms + idle_ms - monotonic_ms();
        if (left <= 0) {
            log_foreign_held(a);
            log_line("[%lu] association end: no datagram for %d s", s.id, g_lab.config.udp_idle_seconds);
            return;
        }
        int64_t due = foreign_log_due_ms(a);
        if (due == 0) {
            log_foreign_held(a);
            continue;
        }
        // Sleep until the earlier of the two: the idle end or the held log line. A due time of -1
        // leaves the idle end.
        if (due > 0 && due < left) {
            left = due;
        }
        pollfd p[4] = {{a.udp.get(), POLLIN, 0},
                       {a.raw.get(), POLLIN, 0},
                       {s.client.valid() ? s.client.get() : -1, POLLIN, 0},
                       {g_lab.stop_fd, POLLIN, 0}};
        // A time-out returns 0 with no events set, so the pass falls through and the top of the
        // loop decides what was due.
        if (poll(p, 4, static_cast<int>(left)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_line("[%lu] association end: %s", s.id, std::strerror(errno));
            return;
        }
        if (p[3].revents != 0) {
            log_foreign_held(a);
            log_line("[%lu] association end: server stopping", s.id);
            return;
        }
        // Tests for more than POLLIN: an error pending on the socket is taken up by the read,
        // where otherwise poll would return at once again.
        if (p[0].revents != 0) {
            datagram_from_client(a);
        }
        if (p[1].revents != 0) {
            datagram_from_host(a);
        }
        if (p[2].revents != 0) {
            stream_input(a);
        }
    }
}

}  // namespace lab
