// The sends and receives of check/, each written to the running check's byte
// log when --log-dir asks for one (DIR/ID.log): a line per send or receive
// with the time since the check began, the direction, the socket, the bytes
// in hex and their printable form, so that a disputed verdict can be shown
// byte for byte without a capture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check/check_state.h"

namespace check {

// Opens the log of the check that begins (nothing without --log-dir), and
// closes the one before; false with the reason when the file cannot be made.
bool open_byte_log(CheckState& s, CheckId id, char* error, size_t size);
void close_byte_log(CheckState& s);

// A bulk line shows this many bytes and then the count.
constexpr size_t kLoggedWhole = 512;
constexpr size_t kLoggedShown = 64;

namespace logged {

platform::NetResult stream_send(CheckState& s, platform::Handle h, const void* bytes, size_t count, size_t* moved,
                                int* error);
platform::NetResult stream_receive(CheckState& s, platform::Handle h, void* buffer, size_t max, size_t* moved,
                                   int* error);
platform::NetResult datagram_send(CheckState& s, platform::Handle h, const void* bytes, size_t count,
                                  const platform::Endpoint& to, int* error);
platform::NetResult datagram_receive(CheckState& s, platform::Handle h, void* buffer, size_t max, size_t* moved,
                                     platform::Endpoint* from, int* error);
// What the kernel moves is logged as a count: its bytes never pass through here.
platform::NetResult send_file_bytes(CheckState& s, platform::Handle h, int file, uint64_t offset, size_t count,
                                    size_t* moved, int* error);
platform::NetResult discard_received(CheckState& s, platform::Handle h, size_t max, size_t* moved, int* error);

}  // namespace logged
}  // namespace check
