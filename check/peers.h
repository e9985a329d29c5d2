// The checker's own far end: a TCP echo peer and a UDP echo peer, served
// between the steps of every check, and the transfers that checks drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check/check_state.h"

namespace check {

// What follows the echo of a connection's data once its end has come.
constexpr char kEndMarker[] = "sockscheck: the end came\n";
constexpr size_t kEndMarkerLength = sizeof kEndMarker - 1;
// What the sink answers once it has taken kSinkBytes.
constexpr char kSinkMarker[] = "sockscheck: all of it in\n";
static_assert(sizeof kSinkMarker == sizeof kEndMarker);

// Listens on the checker's addresses (one port for all of them: a name may
// resolve to any); false with the reason.
bool start_peers(CheckState& s, char* error, size_t size);
void stop_peers(CheckState& s);

// Serves the peers and the driven transfers until something happened or
// timeout_ms passed; *watch_ready tells whether `watch` became readable.
void pump(CheckState& s, int timeout_ms, platform::Handle watch = -1, bool* watch_ready = nullptr);

// Makes an echo connection of the peer's from a connection of the checker's
// (with its record), or null when every slot is taken.
EchoConnection* adopt_echo(CheckState& s, platform::Handle h, const platform::Endpoint& peer);

// Clears the peers' record for the check that begins.
void begin_record(CheckState& s);
// The checker's own sockets: what comes from them never counts as the server's.
// `to`: where a stream socket connected.
void note_own(CheckState& s, platform::Handle h, const platform::Endpoint* to = nullptr);
bool is_own(const CheckState& s, const platform::Endpoint& e);
// Whether a connection that `listener` accepted from `peer` is one of the
// checker's own: the same address and port and connected there. The server's
// outgoing connections share ports with the checker's to other hosts.
bool is_own_connection(const CheckState& s, const platform::Endpoint& peer, platform::Handle listener);
// A connection of this check's that the TCP echo peer accepted from another
// socket than the checker's and echoed at least `at_least` bytes on, or null.
const Accepted* served_connection(const CheckState& s, uint64_t at_least);
// The echo connection whose peer is `peer`, or null.
EchoConnection* find_echo(CheckState& s, const platform::Endpoint& peer);

// The bytes that transfers and datagrams carry, from any offset.
uint8_t pattern_byte(uint64_t offset, uint32_t seed);
void fill_pattern(uint64_t offset, uint32_t seed, uint8_t* out, size_t count);

enum class TransferEnd { Done, Closed, Stalled, Failed };
// Moves the transfer to its end; every wait is bounded by the time-out since
// the last byte that moved.
TransferEnd drive(CheckState& s, Transfer& t);
// A detail for a transfer that did not end Done (or that differs).
void transfer_detail(const CheckState& s, const Transfer& t, TransferEnd end, char* out, size_t size);
// "1 MiB", "64 MiB", "4096 bytes".
void size_text(uint64_t bytes, char* out, size_t size);

// The UDP echo peer's record of a tag's first datagram in this check, or null.
const Seen* find_seen(const CheckState& s, uint8_t tag);
// A tag for this check: the UDP echo peer answers no other.
uint8_t next_tag(CheckState& s);

}  // namespace check
