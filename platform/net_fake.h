// A fake of the socket layer for the fuzz targets: every receive, peek, send
// and readiness wait is decided by the fuzzer's input, so a peer can deliver
// a message in pieces or several messages at once, accept part of a send,
// fail with EINTR, or end the connection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Starts a new run on this input; forgets every fake socket, and puts the
// fake file tree back as it was (fake_files_reset).
void fake_net_begin(const uint8_t* data, size_t size);
// Whether the input is used up (the peer has nothing more to say).
bool fake_net_exhausted();
// Takes up to `max` bytes of the input as a console line (up to an LF); the
// fake console reads through this.
long fake_take_line(char* buffer, unsigned long max);
// A number in [low, high] that the input decides (low once it is used up):
// how the other fakes choose a short read or write.
unsigned long fake_choose(unsigned long low, unsigned long high);
// Up to `max` bytes of the input, as one datagram of a peer; the count.
unsigned long fake_take_bytes(void* buffer, unsigned long max);

}  // namespace platform
