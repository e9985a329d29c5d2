// A secret for the kit's own tools (sockscheck, socksload): from the
// environment, else typed at the terminal without echo; never from the
// command line, where anyone on the host can read it.
#pragma once

#include <cstddef>

// `prompt` is a printf format with one %s, the user; the secret goes to
// `out` (1 to 255 bytes); false when there is none to be had.
bool read_secret(const char* environment, const char* prompt, const char* user, char* out, size_t size);
