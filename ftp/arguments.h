// The names that the subcommands take from the console line.
#pragma once

#include <cstddef>

// Takes word 2 of the console line into the argument word; false (with a
// message) when it is longer than the word holds: such a name is never cut.
bool take_name_argument();

// How a transfer's line orders its two names: "get REMOTE LOCAL", where a
// LOCAL beginning with "con" is the console, or "put LOCAL REMOTE".
enum class NameOrder { RemoteFirst, LocalFirst };

// The remote name into the argument word, the local name into the local file
// name: with one name on the line (asked for when there is none) both are
// that name. False (with a message) when a name does not fit: it is never cut.
bool choose_names(NameOrder order);

// "/" + current directory + "/" + mask into the pattern; false when it does
// not fit.
bool compose_local_pattern(const char* mask, char* pattern, size_t size);
