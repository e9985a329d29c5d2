// The command line, read into the state record's options.
#pragma once

#include <cstddef>

#include "check/check_state.h"

namespace check {

enum class ParseOutcome { Run, Help, Version, Usage };

// `error` gets the usage error's text.
ParseOutcome parse_command_line(int argc, const char* const* argv, Options& options, char* error, size_t size);

// Splits SERVER[:PORT]: "host", "host:1080", "192.0.2.1:1080", "[::1]:1080".
bool split_server(const char* text, char* host, size_t size, uint16_t* port, bool* port_given);

}  // namespace check
