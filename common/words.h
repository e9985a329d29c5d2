// Words of a console line: runs of bytes separated by blanks, CRs and LFs.
#pragma once

#include <cstddef>

// Copies word n (counting from 1) of the line into the destination, which
// holds `size` bytes with the terminating zero. A word that does not fit is
// cut to the room there is, and `cut` (when given) tells so.
char* extract_word(const char* line, char* destination, size_t size, int n, bool* cut = nullptr);

int count_words(const char* line);
