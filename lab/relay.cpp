#include "lab/relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "lab/lab_state.h"

namespace lab {

namespace {

constexpr size_t kBlock = 64 * 1024;

struct Direction {
    int from, to;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kBlock);
    size_t length = 0, offset = 0;  // pending bytes are buffer[offset, length)
    bool source_ended = false;
    bool finished = false;  // source ended, everything delivered, end passed on
    uint64_t total = 0;

    bool pending() const { return offset < length; }
    short wants_from() const { return !finished && !source_ended && !pending() ? POLLIN : 0; }
    short wants_to() const { return !finished && pending() ? POLLOUT : 0; }
};

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Moves what it can; false when a connection has failed.
bool step(Direction& d, short from_events, short to_events) {
    if (d.pending() && to_events != 0) {
        ssize_t n = send(d.to, d.buffer.data() + d.offset, d.length - d.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && !transient(errno)) {
            return false;
        }
        if (n > 0) {
            d.offset += static_cast<size_t>(n);
            d.total += static_cast<uint64_t>(n);
        }
    }
    if (!d.pending() && !d.source_ended && from_events != 0) {
        ssize_t n = recv(d.from, d.buffer.data(), d.buffer.size(), MSG_DONTWAIT);
        if (n < 0 && !transient(errno)) {
            return false;
        }
        if (n == 0) {
            d.source_ended = true;
        } else if (n > 0) {
            d.length = static_cast<size_t>(n);
            d.offset = 0;
        }
    }
    if (d.source_ended && !d.pending() && !d.finished) {
        shutdown(d.to, SHUT_WR);
        d.finished = true;
    }
    return true;
}

}  // namespace

RelayEnd relay_both_ways(int client, int remote, RelayTotals& totals) {
    Direction up{client, remote};
    Direction down{remote, client};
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
    }
    return "?";
}

}  // namespace lab
