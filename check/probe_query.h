// The query of a probe request, "target=HOST:PORT&module=NAME": pure, so
// that it can be fuzzed as it is.
#pragma once

#include <cstddef>

namespace check {

constexpr size_t kQueryField = 256;

enum class QueryResult { Ok, NoTarget, Malformed, Duplicate, TooLong };

// Percent-escapes and '+' undone; other parameters are ignored; `module`
// stays as it was when none is given.
QueryResult parse_probe_query(const char* query, size_t size, char* target, char* module);

}  // namespace check
