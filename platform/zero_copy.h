// Bytes moved with the kernel's help, for transfers that measure a relay: a
// file's bytes into a socket and a socket's bytes into nothing, neither
// passing through the program's buffers, so that the program is not the
// ceiling it measures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/endpoint.h"

namespace platform {

// An anonymous file holding `size` bytes (a multiple of `count`, repeated
// from `bytes`); -1 when there is none, and the caller sends by copy.
int memory_file(const uint8_t* bytes, size_t count, size_t size);

// Non-blocking: up to `count` bytes of the file from `offset` into the socket.
NetResult send_file_bytes(Handle socket, int file, uint64_t offset, size_t count, size_t* moved, int* error);

// Where received bytes go to be dropped: a kernel pipe and the null device.
struct Discard {
    int pipe_read = -1, pipe_write = -1, null_device = -1;
};
bool open_discard(Discard* d);
void close_discard(Discard* d);

// Non-blocking: up to `max` of the socket's bytes dropped; Closed at its end.
NetResult discard_received(const Discard& d, Handle socket, size_t max, size_t* moved, int* error);

}  // namespace platform
