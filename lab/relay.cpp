#include "lab/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lab/lab_state.h"
#include "lab/net.h"

namespace lab {

namespace {

constexpr int kPipeBytes = 1 << 20;

// One direction: the source socket spliced into a pipe, the pipe spliced into
// the destination socket; the bytes never come up to the server.
struct Direction {
    Direction(int source, int destination) : from(source), to(destination) {}
    int from, to;
    Fd pipe_out, pipe_in;  // read and write ends
    size_t capacity = 0;
    size_t in_pipe = 0;  // spliced in and not yet out
    // The pipe took nothing more although it had bytes: its slots hold small
    // segments. Reading waits until some went out, or poll would spin.
    bool pipe_full = false;
    bool source_ended = false;
    bool finished = false;  // source ended, everything delivered, end passed on
    uint64_t total = 0;

    bool pending() const { return in_pipe > 0; }
    short wants_from() const { return !finished && !source_ended && !pipe_full && in_pipe < capacity ? POLLIN : 0; }
    short wants_to() const { return !finished && pending() ? POLLOUT : 0; }
};

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool open_pipe(Direction& d) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    d.pipe_out = Fd(ends[0]);
    d.pipe_in = Fd(ends[1]);
    // Larger where the limits allow (pipe-max-size, the user's pipe pages); else the default.
    fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
    int size = fcntl(ends[1], F_GETPIPE_SZ);
    d.capacity = size > 0 ? static_cast<size_t>(size) : 4096;
    return true;
}

// Moves what it can; false when a connection has failed.
bool step(Direction& d, short from_events, short to_events) {
    if (d.pending() && to_events != 0) {
        ssize_t n = splice(d.pipe_out.get(), nullptr, d.to, nullptr, d.in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && !transient(errno)) {
            return false;
        }
        if (n > 0) {
            d.in_pipe -= static_cast<size_t>(n);
            d.total += static_cast<uint64_t>(n);
            d.pipe_full = false;
        }
    }
    if (d.wants_from() != 0 && from_events != 0) {
        ssize_t n = splice(d.from, nullptr, d.pipe_in.get(), nullptr, d.capacity - d.in_pipe,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && !transient(errno)) {
            return false;
        }
        if (n == 0) {
            d.source_ended = true;
        } else if (n > 0) {
            d.in_pipe += static_cast<size_t>(n);
        } else if (errno == EAGAIN && d.pending()) {
            d.pipe_full = true;
        }
    }
    if (d.source_ended && !d.pending() && !d.finished) {
        shutdown(d.to, SHUT_WR);
        d.finished = true;
    }
    return true;
}

// Splice reads a socket without blocking only when the socket itself does not block.
bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

RelayEnd relay_both_ways(int client, int remote, RelayTotals& totals) {
    Direction up(client, remote);
    Direction down(remote, client);
    if (!set_nonblocking(client) || !set_nonblocking(remote) || !open_pipe(up) || !open_pipe(down)) {
        return RelayEnd::NoPipe;
    }
    RelayEnd end = RelayEnd::BothFinished;
    while (!up.finished || !down.finished) {
        short client_events = static_cast<short>(up.wants_from() | down.wants_to());
        short remote_events = static_cast<short>(down.wants_from() | up.wants_to());
        // A side with nothing to wait for is left out, so its hang-up cannot spin the loop.
        pollfd p[3] = {{client_events != 0 ? client : -1, client_events, 0},
                       {remote_events != 0 ? remote : -1, remote_events, 0},
                       {g_lab.stop_fd, POLLIN, 0}};
        int ready = poll(p, 3, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            end = RelayEnd::ConnectionFailed;
            break;
        }
        if (p[2].revents != 0) {
            end = RelayEnd::Stopped;
            break;
        }
        // Hang-up and error count as readiness: the call that follows reports them.
        const short failed = POLLHUP | POLLERR;
        auto readable = [&](const pollfd& q) { return static_cast<short>(q.revents & (POLLIN | failed)); };
        auto writable = [&](const pollfd& q) { return static_cast<short>(q.revents & (POLLOUT | failed)); };
        if (!step(up, readable(p[0]), writable(p[1])) || !step(down, readable(p[1]), writable(p[0]))) {
            end = RelayEnd::ConnectionFailed;
            break;
        }
    }
    totals.from_client = up.total;
    totals.to_client = down.total;
    return end;
}

const char* relay_end_text(RelayEnd end) {
    switch (end) {
    case RelayEnd::BothFinished: return "both sides finished";
    case RelayEnd::ConnectionFailed: return "a connection failed";
    case RelayEnd::Stopped: return "server stopping";
    case RelayEnd::NoPipe: return "no pipe for the relay";
    }
    return "?";
}

}  // namespace lab
