// socksload's own far end: a TCP echo peer and a UDP echo peer, each a
// thread per worker on a shared port (SO_REUSEPORT). What the TCP peer does
// with what comes follows the mode: it echoes, or in stream mode it takes
// (up) or gives (down) without end.
#pragma once

#include <cstddef>

#include "load/load_state.h"

namespace load {

bool start_peers(LoadState& s, int threads, char* error, size_t size);
void stop_peers(LoadState& s);

}  // namespace load
