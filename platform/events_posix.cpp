/*
 * Wraps epoll, non-blocking stream and datagram sockets and a few process measurements behind
 * plain functions. A caller opens a poller, registers handles with a 64-bit tag and gets that tag
 * back from the wait, so no table from handle to owner is kept here. An outgoing connection takes
 * two steps: the begin call starts it, and once the poller reports the handle writable, the end
 * call reads the outcome. A socket that fails during set-up is closed before the error is
 * returned.
 */
#include "platform/events.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sockaddr_posix.h"

namespace platform {
namespace {

Handle shared_socket(const Endpoint& at, int type, int backlog, int* error) {
    int s = socket(at.family == 6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        *error = errno;
        return -1;
    }
    int one = 1;
    if (at.family == 6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Has to come before bind: several sockets can then hold the same address and port, and the
    // kernel spreads the incoming traffic among them.
    setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(at, &sa);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), length) != 0 || (type == SOCK_STREAM && listen(s, backlog) != 0)) {
        *error = errno;
        // errno is already saved, because close may overwrite it.
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

Handle events_open() { return epoll_create1(EPOLL_CLOEXEC); }

bool events_watch(Handle poller, Handle h, bool want_read, bool want_write, uint64_t tag) {
    epoll_event e;
    std::memset(&e, 0, sizeof e);
    // With neither direction wanted the mask is 0, yet epoll still reports EPOLLHUP and EPOLLERR.
    e.events = (want_read ? EPOLLIN | EPOLLRDHUP : 0u) | (want_write ? EPOLLOUT : 0u);
    e.data.u64 = tag;
    if (epoll_ctl(poller, EPOLL_CTL_MOD, h, &e) == 0) return true;
    // ENOENT means the handle is not registered yet, so it is added; another error gives false.
    return errno == ENOENT && epoll_ctl(poller, EPOLL_CTL_ADD, h, &e) == 0;
}

bool events_add(Handle poller, Handle h, bool want_read, bool want_write, uint64_t tag) {
    epoll_event e;
    std::memset(&e, 0, sizeof e);
    e.events = (want_read ? EPOLLIN | EPOLLRDHUP : 0u) | (want_write ? EPOLLOUT : 0u);
    e.data.u64 = tag;
    return epoll_ctl(poller, EPOLL_CTL_ADD, h, &e) == 0;
}

void events_forget(Handle poller, Handle h) { epoll_ctl(poller, EPOLL_CTL_DEL, h, nullptr); }

int events_wait(Handle poller, Event* events, int max, int timeout_ms) {
    constexpr int kBatch = 256;
    epoll_event got[kBatch];
    // One call gives at most 256 events; the rest stay pending for the next. A negative time-out
    // polls, where epoll itself would wait for ever.
    int r = epoll_wait(poller, got, max < kBatch ? max : kBatch, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < r; ++i) {
        uint32_t what = got[i].events;
        events[i].tag = got[i].data.u64;
        // A hangup or error sets both readable and writable, so a caller waiting for either
        // direction wakes and meets the failure in its next operation.
        events[i].readable = (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        events[i].writable = (what & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
        events[i].hangup = (what & (EPOLLHUP | EPOLLERR)) != 0;
    }
    return r;
}

LocalLimit local_limit_of(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE: return LocalLimit::Descriptors;
    case EADDRNOTAVAIL:
    case EADDRINUSE: return LocalLimit::Ports;
    case ENOBUFS:
    case ENOMEM: return LocalLimit::Memory;
    }
    return LocalLimit::None;
}

Handle stream_connect_begin(const Endpoint& to, const Endpoint& source, NetResult* result, int* error) {
    *error = 0;
    int s = socket(to.family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        *error = errno;
        *result = NetResult::Failed;
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage sa;
    if (source.family != 0) {
        // Without a fixed source port, the kernel picks one at connect, when the destination is
        // known, so one local port can serve several destinations.
        setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        socklen_t length = to_sockaddr(source, &sa);
        if (bind(s, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
            *error = errno;
            *result = NetResult::Failed;
            close(s);
            return -1;
        }
    }
    socklen_t length = to_sockaddr(to, &sa);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), length) == 0) {
        *result = NetResult::Done;
        return s;
    }
    if (errno == EINPROGRESS) {
        *result = NetResult::WouldBlock;
        return s;
    }
    *error = errno;
    *result = result_of_errno(errno);
    // WouldBlock promises a handle with a connection under way, which is not so here.
    if (*result == NetResult::WouldBlock) *result = NetResult::Failed;  // EAGAIN here: no local port left
    close(s);
    return -1;
}

NetResult stream_connect_end(Handle h, int* error) {
    int failure = 0;
    socklen_t length = sizeof failure;
    // Reading SO_ERROR also clears it, so a second call would not see the same failure again.
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
    *error = failure;
    return result_of_errno(failure);
}

Handle stream_listen_shared(const Endpoint& at, int backlog, int* error) {
    return shared_socket(at, SOCK_STREAM, backlog, error);
}

Handle datagram_open_shared(const Endpoint& at, int* error) { return shared_socket(at, SOCK_DGRAM, 0, error); }

void close_with_reset(Handle h) {
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
    // normal shutdown.
    linger l = {1, 0};
    setsockopt(h, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(h);
}

int64_t thread_cpu_microseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int processor_count() {
    cpu_set_t set;
    // Counts the processors this thread may run on: pinned to 2 of 8, it gives 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

long peak_resident_kib() {
    rusage u;
    return getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_maxrss : 0;
}

}  // namespace platform
