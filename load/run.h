// The run as a whole: where the server and the echo peers are, the probe
// that tells a SOCKS v5 server, the workers segment by segment (one, or a
// ramp's steps), the second-by-second series and the sums at the end.
#pragma once

#include <cstddef>

#include "load/load_state.h"

namespace load {

// Where the server is and the echo peers' address; a usage error's or an
// unreachable server's text in `error`, with the status.
ExitStatus place(LoadState& s, char* error, size_t size);

// Whether SERVER answers as a SOCKS v5 server and takes the method (and the
// user name and password): kExitOk, kExitUnreachable or kExitFailed with
// the text.
ExitStatus probe(LoadState& s, char* error, size_t size);

// Runs the load; false with the text when the workers cannot start.
bool run_load(LoadState& s, char* error, size_t size);

}  // namespace load
