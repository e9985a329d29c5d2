// Relays a client connection and a remote connection both ways.
#pragma once

#include <cstdint>

namespace lab {

struct RelayTotals {
    uint64_t from_client = 0;
    uint64_t to_client = 0;
};

enum class RelayEnd { BothFinished, ConnectionFailed, Stopped, NoPipe };

// The bytes go socket to pipe to socket by splice, one pipe per direction.
// When one side has finished sending, everything it sent is delivered and the
// other side gets an end of stream; the relay ends when both sides have finished.
RelayEnd relay_both_ways(int client, int remote, RelayTotals& totals);

const char* relay_end_text(RelayEnd end);

}  // namespace lab
