// The names that the subcommands take from the console line.
#pragma once

#include <cstddef>

// Takes word 2 of the console line into the argument word; false (with a
// message) when it is longer than the word holds: such a name is never cut.
bool take_name_argument();

// "/" + current directory + "/" + mask into the pattern; false when it does
// not fit.
bool compose_local_pattern(const char* mask, char* pattern, size_t size);
