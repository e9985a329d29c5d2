// Moving a socket's bytes into a file through a kernel pipe, so that they
// never pass through the program's buffers.
#pragma once

namespace platform {

struct SplicePipe {
    int read_end = -1;
    int write_end = -1;
};

// Makes the pipe (1 MiB where the system allows it); false when there is
// none, and the caller copies instead.
bool open_splice_pipe(SplicePipe* pipe);

enum class Spliced {
    Moved,        // some bytes went into the file
    Ended,        // the connection has ended: nothing more comes
    TimedOut,     // the socket's receive time-out passed first
    Unsupported,  // the file (or the socket) takes no splice: copy instead
    SocketFailed,
    FileFailed,  // the file took fewer bytes than came
};

// Moves what the socket has, up to `max` bytes, into the file. `written` is
// the count that reached the file, also when the result is FileFailed or
// Unsupported (a file that refuses splice gets the bytes already taken
// through `bounce`, a buffer of `bounce_size` bytes).
Spliced splice_to_file(const SplicePipe& pipe, int socket, int file, unsigned long max, void* bounce,
                       unsigned long bounce_size, unsigned long* written);

}  // namespace platform
