/*
 * Translates the wanted directions into one poll call and its answer back into flags; more than 64
 * items are refused before any flag is touched.
 */
#include "platform/readiness.h"

#include <poll.h>

#include <cerrno>

namespace platform {

int wait_ready(Readiness* items, int count, int timeout_ms) {
    pollfd fds[64];
    if (count < 0 || count > 64) return -1;
    for (int i = 0; i < count; ++i) {
        short events = 0;
        if (items[i].want_read) events |= POLLIN;
        if (items[i].want_write) events |= POLLOUT;
        fds[i] = {items[i].handle, events, 0};
        items[i].readable = items[i].writable = false;
    }
    // A negative time-out becomes no wait, where poll itself would wait without limit.
    int r = poll(fds, static_cast<nfds_t>(count), timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        short got = fds[i].revents;
        // poll reports hang-ups and errors unasked, hence the check of what was wanted.
        items[i].readable = items[i].want_read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        items[i].writable = items[i].want_write && (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
    }
    return r;
}

}  // namespace platform
