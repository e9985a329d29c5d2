// The expected-failures file: one check id per line; "#" begins a comment.
#pragma once

#include <cstddef>

namespace check {

constexpr size_t kMaxExpectedFile = 65536;

// Sets listed[i] for every id of `names` that a line holds. False with
// `error` ("line 3: no check is called \"x\"") at the first line that is
// neither blank, a comment, nor one known id.
bool parse_expected_failures(const char* text, size_t length, const char* const* names, int count, bool* listed,
                             char* error, size_t size);

}  // namespace check
