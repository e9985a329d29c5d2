#include "platform/process.h"
#include "platform/splice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kPipeSize = 1 << 20;

// Empties the pipe into the file by read and write; false when the file
// failed (the rest is dropped, so that the pipe is empty for the next use).
bool drain_by_copy(const SplicePipe& pipe, int file, unsigned long left, void* bounce, unsigned long bounce_size,
                   unsigned long* written) {
    bool file_ok = true;
    while (left > 0) {
        ssize_t got = read(pipe.read_end, bounce, left < bounce_size ? left : bounce_size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        left -= static_cast<unsigned long>(got);
        ssize_t done = 0;
        while (file_ok && done < got) {
            ssize_t put = write(file, static_cast<char*>(bounce) + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                file_ok = false;
                break;
            }
            done += put;
            *written += static_cast<unsigned long>(put);
        }
    }
    return file_ok;
}

}  // namespace

bool open_splice_pipe(SplicePipe* pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    // A smaller pipe still works, only in more steps.
    fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);
    pipe->read_end = ends[0];
    pipe->write_end = ends[1];
    return true;
}

Spliced splice_to_file(const SplicePipe& pipe, int socket, int file, unsigned long max, void* bounce,
                       unsigned long bounce_size, unsigned long* written) {
    *written = 0;
    ssize_t taken;
    do {
        taken = splice(socket, nullptr, pipe.write_end, nullptr, max, SPLICE_F_MOVE);
    } while (taken < 0 && errno == EINTR && !interrupt_noted());
    if (taken == 0) return Spliced::Ended;
    if (taken < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Spliced::TimedOut;
        if (errno == EINVAL) return Spliced::Unsupported;
        return Spliced::SocketFailed;
    }
    unsigned long left = static_cast<unsigned long>(taken);
    while (left > 0) {
        ssize_t put = splice(pipe.read_end, nullptr, file, nullptr, left, SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EINVAL) {
            return drain_by_copy(pipe, file, left, bounce, bounce_size, written) ? Spliced::Unsupported
                                                                                 : Spliced::FileFailed;
        }
        if (put <= 0) {
            drain_by_copy(pipe, -1, left, bounce, bounce_size, written);
            return Spliced::FileFailed;
        }
        left -= static_cast<unsigned long>(put);
        *written += static_cast<unsigned long>(put);
    }
    return Spliced::Moved;
}

}  // namespace platform
