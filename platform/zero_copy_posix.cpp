#include "platform/zero_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform {

int memory_file(const uint8_t* bytes, size_t count, size_t size) {
    if (count == 0 || size % count != 0) return -1;
    int file = memfd_create("sockscheck-pattern", MFD_CLOEXEC);
    if (file < 0) return -1;
    for (size_t done = 0; done < size;) {
        ssize_t put = write(file, bytes + done % count, count - done % count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            close(file);
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return file;
}

NetResult send_file_bytes(Handle socket, int file, uint64_t offset, size_t count, size_t* moved, int* error) {
    *moved = 0;
    off_t at = static_cast<off_t>(offset);
    for (;;) {
        ssize_t sent = sendfile(socket, file, &at, count);
        if (sent >= 0) {
            *moved = static_cast<size_t>(sent);
            return NetResult::Done;
        }
        if (errno == EINTR) continue;
        *error = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return NetResult::WouldBlock;
        return errno == EPIPE || errno == ECONNRESET ? NetResult::Closed : NetResult::Failed;
    }
}

bool open_discard(Discard* d) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    d->pipe_read = ends[0];
    d->pipe_write = ends[1];
    d->null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (d->null_device < 0) {
        close_discard(d);
        return false;
    }
    return true;
}

void close_discard(Discard* d) {
    for (int* fd : {&d->pipe_read, &d->pipe_write, &d->null_device}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

NetResult discard_received(const Discard& d, Handle socket, size_t max, size_t* moved, int* error) {
    *moved = 0;
    ssize_t taken;
    do {
        taken = splice(socket, nullptr, d.pipe_write, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (taken < 0 && errno == EINTR);
    if (taken == 0) return NetResult::Closed;
    if (taken < 0) {
        *error = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return NetResult::WouldBlock;
        return errno == ECONNRESET ? NetResult::Closed : NetResult::Failed;
    }
    // The pipe goes empty before the next use: /dev/null takes all at once.
    for (ssize_t left = taken; left > 0;) {
        ssize_t put = splice(d.pipe_read, nullptr, d.null_device, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *error = errno;
            return NetResult::Failed;
        }
        left -= put;
    }
    *moved = static_cast<size_t>(taken);
    return NetResult::Done;
}

}  // namespace platform
