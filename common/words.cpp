/*
 * Finds words by scanning the line in place, without changing it. Both functions skip leading
 * blanks, then alternate between a word and the separators after it, so their numbering agrees: in
 * "\nabc" word 1 is empty, word 2 is "abc" and the count is 2.
 */
#include "common/words.h"

namespace {

bool separates(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool ends_word(char c) { return c == '\0' || separates(c); }

}  // namespace

char* extract_word(const char* line, char* destination, size_t size, int n, bool* cut) {
    if (cut != nullptr) *cut = false;
    if (size == 0) return destination;
    destination[0] = '\0';
    if (n < 1) return destination;
    const char* p = line;
    while (*p == ' ') ++p;
    if (*p == '\0') return destination;
    // A line end right after the leading blanks is the place of word 1.
    for (int counter = 1;; ++counter) {
        if (counter == n) {
            size_t length = 0;
            while (!ends_word(p[length])) {
                // Keeps one byte for the zero: with size 4, "abcdef" is stored as "abc", while
                // length runs on to 6.
                if (length + 1 < size) {
                    destination[length] = p[length];
                } else if (cut != nullptr) {
                    *cut = true;
                }
                ++length;
            }
            destination[length + 1 < size ? length : size - 1] = '\0';
            return destination;
        }
        while (!ends_word(*p)) ++p;
        while (separates(*p)) ++p;
        // The line ended before word n; the destination stays empty.
        if (*p == '\0') return destination;
    }
}

int count_words(const char* line) {
    const char* p = line;
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    int count = 0;
    while (*p != '\0') {
        ++count;
        while (!ends_word(*p)) ++p;
        while (separates(*p)) ++p;
    }
    return count;
}
