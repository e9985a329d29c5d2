// Shell-style patterns over check ids ("udp.*", "kit.*", "connect.ipv[46]").
#pragma once

#include <cstddef>

namespace check {

// "*" any run of characters, "?" one, "[...]" one of a set ("[a-z]", "[!0-9]"),
// "\" takes the next character as it is; a "[" without its "]" is itself.
bool pattern_matches(const char* pattern, const char* text);

// A comma-separated list of patterns: sets chosen[i] for every name that one
// matches. False when a pattern is empty or matches no name; `bad` gets it.
bool select_names(const char* list, const char* const* names, int count, bool* chosen, char* bad, size_t size);

}  // namespace check
