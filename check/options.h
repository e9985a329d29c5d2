// The command line, read into the state record's options.
#pragma once

#include <cstddef>

#include "check/check_state.h"
#include "check/url.h"

namespace check {

// The check ids in run order, as the patterns and the expected-failures file
// name them.
const char* const* check_names();

enum class ParseOutcome { Run, List, Help, Version, Usage };

// `error` gets the usage error's text.
ParseOutcome parse_command_line(int argc, const char* const* argv, Options& options, char* error, size_t size);

}  // namespace check
