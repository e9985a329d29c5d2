// get: one remote file into a local file or onto the console.
#pragma once

#include <cstdint>

// Takes its names from the console line: get [remote [local | con...]].
void retrieve_file();

// The size a "150" reply announces in its ninth word, "(750" or "750";
// 0 without digits (`has_digits` tells which), saturated at the largest
// 64-bit value.
int64_t announced_size_of(const char* word, bool* has_digits = nullptr);
