// A detail that fits its record: cut only between words, and marked when cut.
#pragma once

#include <cstddef>

namespace check {

// Copies `text` into `out`; a text too long for `size` ends at the last blank
// that leaves room for " ...", never inside a word.
void fit_detail(const char* text, char* out, size_t size);

}  // namespace check
