/*
 * Takes one client connection from the greeting to its close. run_session chains the negotiation
 * steps and the request, stops at the first that fails, and passes a good request to the handler
 * of its command. The reads of the negotiation share one deadline kept in the session, while
 * replies sent by send_reply have their own timeout. CONNECT and BIND both turn the request into
 * addresses, filter these through keep_allowed, answer the client and then relay until the relay
 * ends. Each handler sends its own failure replies, so run_session has only the client socket left
 * to close.
 */
#include "lab/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lab/config.h"
#include "lab/lab_state.h"
#include "lab/log.h"
#include "lab/relay.h"
#include "lab/udp_relay.h"

namespace lab {

namespace {

constexpr int kConnectTimeoutMs = 30000;

const char* io_text(Io io) {
    switch (io) {
    case Io::Done: return "done";
    case Io::Closed: return "client closed the connection";
    case Io::TimedOut: return "client too slow";
    case Io::Stopped: return "server stopping";
    case Io::Failed: return "receive failed";
    }
    return "?";
}

// Each step gets what the earlier ones have left: of 10 s in all, a greeting that took 3 s leaves
// 7 for the rest. A deadline already passed gives 0, not a negative number.
int negotiation_left_ms(const Session& s) {
    int64_t left = s.negotiation_deadline_ms - monotonic_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool read_step(Session& s, void* buffer, size_t count, const char* step) {
    Io io = read_exact(s.client.get(), buffer, count, negotiation_left_ms(s));
    // The time that ran out is that of the whole negotiation, so the line names that limit; `step`
    // only tells how far the client had come.
    if (io == Io::TimedOut) {
        log_line("[%lu] %s: negotiation not finished within %d s: closed", s.id, step, kNegotiationSeconds);
        return false;
    }
    if (io != Io::Done) {
        log_line("[%lu] %s: %s", s.id, step, io_text(io));
        return false;
    }
    return true;
}

// Reads a message as far as its scan asks, one field at a time, never past
// its end: what follows belongs to the next step. False when the connection
// ended first; else `scan` tells what came.
template <typename Scanner>
bool read_message(Session& s, uint8_t (&buffer)[kMaxClientMessage], const char* step, Scanner scanner, Scan& scan) {
    size_t have = 0;
    for (;;) {
        // The first call sees 0 bytes, and each later one sees the message again from its first
        // byte. If a scan over 2 bytes answers NeedMore with size 4, exactly 2 more are read and
        // all 4 are scanned.
        scan = scanner(buffer, have);
        if (scan.status != ScanStatus::NeedMore) {
            return true;
        }
        // Each round must make progress within the buffer. A size equal to `have` would repeat the
        // same scan without end, a smaller one would wrap the unsigned subtraction below, and one
        // above 513 would write past the buffer.
        if (scan.size <= have || scan.size > sizeof buffer) {
            log_line("[%lu] %s: message of %zu bytes not taken", s.id, step, scan.size);
            return false;
        }
        if (!read_step(s, buffer + have, scan.size - have, step)) {
            return false;
        }
        have = scan.size;
    }
}

bool negotiate_method(Session& s, uint8_t& method) {
    uint8_t buffer[kMaxClientMessage];
    // Its method pointer leads into `buffer`, so it may be used only while that buffer lives, here
    // to the end of the function.
    Greeting greeting;
    Scan scan{};
    if (!read_message(
            s, buffer, "greeting",
            [&](const uint8_t* data, size_t size) { return scan_greeting(data, size, greeting); }, scan)) {
        return false;
    }
    if (scan.status == ScanStatus::BadVersion) {
        log_line("[%lu] greeting: version %u, not 5: closed", s.id, buffer[0]);
        return false;
    }
    log_line("[%lu] greeting from %s: methods %s", s.id, endpoint_text(s.peer).c_str(), method_list(greeting).c_str());

    // The configuration leaves one acceptable method. With user_password set, a client that offers
    // only 0 gets 255; without it, so does a client that offers only 2.
    uint8_t wanted = g_lab.config.user_password ? kUserPassword : kNoAuthentication;
    method = choose_method(greeting, wanted);
    uint8_t reply[2] = {kSocksVersion, method};
    // Sent before the check for 255, so that a refused client is told so before the connection
    // ends.
    if (write_all(s.client.get(), reply, sizeof reply, negotiation_left_ms(s)) != Io::Done) {
        log_line("[%lu] method reply could not be sent", s.id);
        return false;
    }
    if (method == kNoAcceptableMethod) {
        log_line("[%lu] method chosen: 255 (no acceptable method; method %u needed)", s.id, wanted);
        return false;
    }
    log_line("[%lu] method chosen: %u", s.id, method);
    return true;
}

bool negotiate_user_password(Session& s) {
    uint8_t buffer[kMaxClientMessage];
    UserPassword given;
    Scan scan{};
    if (!read_message(
            s, buffer, "sub-negotiation",
            [&](const uint8_t* data, size_t size) { return scan_user_password(data, size, given); }, scan)) {
        return false;
    }
    if (scan.status == ScanStatus::BadVersion) {
        // The refusal repeats the client's own version byte, followed by status 1. The result of
        // the write is not looked at, as the connection ends either way.
        uint8_t version = buffer[0];
        log_line("[%lu] sub-negotiation: version %u, neither 1 nor 5: refused", s.id, version);
        uint8_t reply[2] = {version, 1};
        write_all(s.client.get(), reply, sizeof reply, negotiation_left_ms(s));
        return false;
    }
    Credentials expected = current_credentials();
    bool accepted = credentials_match(given, expected.user, expected.password);
    // The version goes back as the client sent it, 1 or 5, since clients of both kinds are served;
    // status 0 means accepted.
    uint8_t reply[2] = {given.version, static_cast<uint8_t>(accepted ? 0 : 1)};
    Io sent = write_all(s.client.get(), reply, sizeof reply, negotiation_left_ms(s));
    // The client chose the bytes of the user name, so they pass through printable; of the password
    // only the length is logged.
    log_line("[%lu] sub-negotiation (version %u): user %s, password of %zu bytes: %s", s.id, given.version,
             printable(reinterpret_cast<const uint8_t*>(given.user.data()), given.user.size()).c_str(),
             given.password.size(), accepted ? "accepted" : "refused");
    return accepted && sent == Io::Done;
}

// Reads the request; false when the connection is to end (a reply was sent where one is due).
bool read_request(Session& s, Request& r) {
    uint8_t buffer[kMaxClientMessage];
    Scan scan{};
    if (!read_message(
            s, buffer, "request", [&](const uint8_t* data, size_t size) { return scan_request(data, size, r); },
            scan)) {
        return false;
    }
    if (scan.status == ScanStatus::BadVersion) {
        log_line("[%lu] request: version %u, not 5: closed", s.id, buffer[0]);
        return false;
    }
    // Judged before the command, so a request with both an unsupported address type and an unknown
    // command is answered with 8, not 7. The scan has filled in both fields by then, as the log
    // lines use them.
    if (scan.status == ScanStatus::BadAddress) {
        if (r.address_type == kIpv6) {
            log_line("[%lu] request: %s with an IPv6 address", s.id, command_name(r.command));
        } else {
            log_line("[%lu] request: %s with address type %u", s.id, command_name(r.command), r.address_type);
        }
        send_reply(s, kAddressTypeNotSupported, in_addr{}, 0, "address type not supported");
        return false;
    }
    log_line("[%lu] request: %s %s", s.id, command_name(r.command), r.destination_text().c_str());
    // The scan leaves the command unjudged. It has to be settled here, because the switch in
    // run_session has no default and would end the session without a reply.
    if (!known_command(r.command)) {
        send_reply(s, kCommandNotSupported, in_addr{}, 0, "command not supported");
        return false;
    }
    return true;
}

// ETIMEDOUT may come from the kernel or from connect_to's own limit, and both give 4. Whatever is
// not listed gives 1, including the EINTR that connect_to sets when its wait ends for another
// reason than time.
uint8_t rep_for_errno(int error) {
    switch (error) {
    case ECONNREFUSED: return kConnectionRefused;
    case ENETUNREACH: return kNetworkUnreachable;
    case EHOSTUNREACH:
    case ETIMEDOUT: return kHostUnreachable;
    }
    return kGeneralFailure;
}

bool is_loopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

// Connects with a bounded wait; on failure, error holds the reason. The connection
// leaves from `source`, the server's own address, so that an FTP server sees one peer
// for the control connection and for BIND's data connections; not where a loopback
// source could not reach the destination.
Fd connect_to(in_addr source, in_addr address, uint16_t port, int& error) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait below sets the
    // limit, not the kernel's own retries.
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        error = errno;
        return Fd();
    }
    if (!is_loopback(source) || is_loopback(address)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = source;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            error = errno;
            return Fd();
        }
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = port;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        error = errno;
        return Fd();
    }
    // The socket turns writable when the attempt is over, whether it succeeded or failed. Only
    // SO_ERROR, read below, tells which, so a finished wait alone is no proof of a connection.
    Io waited = wait_for(fd.get(), POLLOUT, monotonic_ms() + kConnectTimeoutMs);
    if (waited != Io::Done) {
        error = waited == Io::TimedOut ? ETIMEDOUT : EINTR;
        return Fd();
    }
    int result = 0;
    socklen_t length = sizeof result;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
        result = errno;
    }
    if (result != 0) {
        error = result;
        return Fd();
    }
    return fd;
}

// The addresses a request names: its own, or those its name resolves to.
bool request_addresses(Session& s, const Request& r, std::vector<in_addr>& out) {
    if (r.address_type == kIpv4) {
        out.assign(1, r.address);
        return true;
    }
    // A name may hold any byte the client sent. With a zero byte inside, it could be cut short
    // where it is read as a C string, and another name would be looked up than the one logged.
    if (r.name.empty() || r.name.find('\0') != std::string::npos || !resolve_ipv4(r.name, out)) {
        log_line("[%lu] %s does not resolve to an IPv4 address", s.id,
                 printable(reinterpret_cast<const uint8_t*>(r.name.data()), r.name.size()).c_str());
        return false;
    }
    return true;
}

void log_relay_end(Session& s, RelayEnd end, const RelayTotals& totals) {
    log_line("[%lu] relay end: %s; %llu bytes from the client, %llu bytes to the client", s.id, relay_end_text(end),
             static_cast<unsigned long long>(totals.from_client), static_cast<unsigned long long>(totals.to_client));
}

// Tries the allowed addresses in order and stops at the first that connects. The client gets one
// reply for all attempts, so on failure it carries the last error: one address refused and then
// one timed out gives 4, not 5.
void serve_connect(Session& s, const Request& r) {
    std::vector<in_addr> addresses;
    if (!request_addresses(s, r, addresses)) {
        send_reply(s, kHostUnreachable, in_addr{}, 0, "name not resolved");
        return;
    }
    if (!keep_allowed(s, r, addresses)) {
        return;
    }
    sockaddr_in own{};
    local_endpoint(s.client.get(), own);
    Fd remote;
    int error = 0;
    for (const in_addr& address : addresses) {
        remote = connect_to(own.sin_addr, address, r.port, error);
        if (remote.valid()) {
            break;
        }
        log_line("[%lu] connect to %s:%u: %s", s.id, address_text(address).c_str(), ntohs(r.port),
                 std::strerror(error));
        if (stopping()) {
            return;
        }
    }
    if (!remote.valid()) {
        send_reply(s, rep_for_errno(error), in_addr{}, 0, "connection failed");
        return;
    }
    sockaddr_in bound{};
    local_endpoint(remote.get(), bound);
    // Has to go out before the relay starts, or the remote's first bytes would reach the client
    // where it expects the reply. The address in it is the server's end of the remote connection.
    if (!send_reply(s, kSucceeded, bound.sin_addr, bound.sin_port, "connected")) {
        return;
    }
    RelayTotals totals;
    RelayEnd end = relay_both_ways(s.client.get(), remote.get(), totals);
    log_relay_end(s, end, totals);
}

// Waits for the one connection of a BIND; an invalid Fd when none came.
Fd await_bind_connection(Session& s, int listener, sockaddr_in& peer) {
    // Fixed once, before the loop, so that interrupted polls and early client data cannot lengthen
    // the wait; each round polls only for the time left.
    int64_t deadline = monotonic_ms() + static_cast<int64_t>(g_lab.config.bind_wait_seconds) * 1000;
    bool watch_client = true;
    for (int round = 0; round < 100000; ++round) {
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            log_line("[%lu] bind: no connection within %d s", s.id, g_lab.config.bind_wait_seconds);
            return Fd();
        }
        // poll skips an entry whose descriptor is -1, which is how the client drops out once it is
        // no longer watched.
        pollfd p[3] = {
            {listener, POLLIN, 0}, {g_lab.stop_fd, POLLIN, 0}, {watch_client ? s.client.get() : -1, POLLIN, 0}};
        if (poll(p, 3, static_cast<int>(left)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fd();
        }
        if (p[1].revents != 0) {
            return Fd();
        }
        // Readable can mean data or the end of the stream. The peek tells them apart without
        // taking a byte: 0 is the end, more is early data. After that the client is not watched,
        // as its unread data would make each later poll return at once.
        if (p[2].revents != 0) {
            uint8_t byte = 0;
            ssize_t n = recv(s.client.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                log_line("[%lu] bind: the client left before a connection came", s.id);
                return Fd();
            }
            // Early data waits in the socket for the relay.
            watch_client = n < 0;
        }
        if (p[0].revents != 0) {
            socklen_t length = sizeof peer;
            int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd >= 0) {
                return Fd(fd);
            }
        }
    }
    return Fd();
}

void serve_bind(Session& s, const Request& r) {
    std::vector<in_addr> permitted;
    if (!request_addresses(s, r, permitted)) {
        send_reply(s, kHostUnreachable, in_addr{}, 0, "name not resolved");
        return;
    }
    if (!keep_allowed(s, r, permitted)) {
        return;
    }
    sockaddr_in own{};
    if (!local_endpoint(s.client.get(), own)) {
        send_reply(s, kGeneralFailure, in_addr{}, 0, "own address unknown");
        return;
    }
    // Port 0 lets the kernel choose. The listener sits on the address at which the client reached
    // the server, and local_endpoint, called after bind, puts the chosen port into `own` for the
    // first reply.
    own.sin_port = 0;
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid() || bind(listener.get(), reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        listen(listener.get(), 1) != 0 || !local_endpoint(listener.get(), own)) {
        log_line("[%lu] bind: cannot listen: %s", s.id, std::strerror(errno));
        send_reply(s, kGeneralFailure, in_addr{}, 0, "cannot listen");
        return;
    }
    // The first of two replies: it tells the client where the remote host is to connect. The
    // second, sent after the wait, tells who connected or that the BIND failed.
    if (!send_reply(s, kSucceeded, own.sin_addr, own.sin_port, "listening")) {
        return;
    }
    sockaddr_in peer{};
    Fd remote = await_bind_connection(s, listener.get(), peer);
    // One connection is all a BIND takes, so listening ends here, before the peer is checked. A
    // peer from elsewhere thus ends the BIND; there is no further wait for the right one.
    listener.reset();
    if (!remote.valid()) {
        if (!stopping()) {
            send_reply(s, kGeneralFailure, in_addr{}, 0, "second reply: no connection");
        }
        return;
    }
    bool allowed = false;
    for (const in_addr& address : permitted) {
        allowed = allowed || address.s_addr == peer.sin_addr.s_addr;
    }
    if (!allowed) {
        log_line("[%lu] bind: connection from %s, not from the named host", s.id, endpoint_text(peer).c_str());
        remote.reset();
        send_reply(s, kNotAllowed, peer.sin_addr, peer.sin_port, "second reply: refused");
        return;
    }
    log_line("[%lu] bind: connection from %s", s.id, endpoint_text(peer).c_str());
    if (!send_reply(s, kSucceeded, peer.sin_addr, peer.sin_port, "second reply")) {
        return;
    }
    RelayTotals totals;
    RelayEnd end = relay_both_ways(s.client.get(), remote.get(), totals);
    log_relay_end(s, end, totals);
}

}  // namespace

void run_session(Session& s) {
    uint8_t method = 0;
    Request request;
    // The order is that of the protocol, and && keeps a later step from reading after an earlier
    // one has failed. The sub-negotiation runs only when method 2 was chosen.
    bool ready = negotiate_method(s, method) && (method != kUserPassword || negotiate_user_password(s)) &&
                 read_request(s, request);
    if (ready) {
        switch (request.command) {
        case kConnect: serve_connect(s, request); break;
        case kBind: serve_bind(s, request); break;
        case kUdpAssociate: serve_udp_association(s, request); break;
        }
    }
    if (stopping()) {
        s.client.reset();
    } else {
        close_gracefully(s.client);
    }
    log_line("[%lu] connection closed", s.id);
}

}  // namespace lab
