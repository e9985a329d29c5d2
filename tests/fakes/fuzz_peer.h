// The fuzz targets' peer: every receive, send and readiness wait, every
// console line and every short file read or write is decided by the fuzzer's
// input, so a peer can deliver a message in pieces or several messages at
// once, accept part of a send, fail with EINTR, or end the connection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Starts a new run on this input (fake_begin with the fuzz peer).
void fake_net_begin(const uint8_t* data, size_t size);
// Whether the input is used up (the peer has nothing more to say).
bool fake_net_exhausted();

}  // namespace platform
