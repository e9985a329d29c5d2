// A fake of the socket layer for the fuzz targets: every receive, peek, send
// and readiness wait is decided by the fuzzer's input, so a peer can deliver
// a message in pieces or several messages at once, accept part of a send,
// fail with EINTR, or end the connection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Starts a new run on this input; forgets every fake socket.
void fake_net_begin(const uint8_t* data, size_t size);
// Whether the input is used up (the peer has nothing more to say).
bool fake_net_exhausted();
// Takes up to `max` bytes of the input as a console line (up to an LF); the
// fake console reads through this.
long fake_take_line(char* buffer, unsigned long max);

}  // namespace platform
