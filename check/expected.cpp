/*
 * Turns the text of an expected-failures file into marks on the caller's list of check ids. Size
 * and NUL bytes are tested first; then one pass cuts the text into lines, strips comments and
 * blanks, and looks each word up among the names. The first bad line ends the pass with a message
 * in the caller's buffer.
 */
#include "check/expected.h"

#include <cstdio>
#include <cstring>

namespace check {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// listed is only ever set to true here, so the caller must clear it beforehand; on false, marks
// from earlier lines stay.
bool parse_expected_failures(const char* text, size_t length, const char* const* names, int count, bool* listed,
                             char* error, size_t size) {
    if (length > kMaxExpectedFile) {
        std::snprintf(error, size, "it has more than %zu bytes", kMaxExpectedFile);
        return false;
    }
    if (std::memchr(text, '\0', length) != nullptr) {
        std::snprintf(error, size, "it is no text file (it holds a NUL byte)");
        return false;
    }
    size_t at = 0;
    for (int line = 1; at < length; ++line) {
        const char* begin = text + at;
        const char* newline = static_cast<const char*>(std::memchr(begin, '\n', length - at));
        size_t line_length = newline != nullptr ? static_cast<size_t>(newline - begin) : length - at;
        // Steps over the newline too. After a last line without one, at ends one past length,
        // which the loop test takes as the end.
        at += line_length + 1;
        const char* hash = static_cast<const char*>(std::memchr(begin, '#', line_length));
        size_t end = hash != nullptr ? static_cast<size_t>(hash - begin) : line_length;
        size_t start = 0;
        while (start < end && blank(begin[start])) ++start;
        while (end > start && blank(begin[end - 1])) --end;
        if (start == end) continue;
        const char* word = begin + start;
        size_t word_length = end - start;
        int shown = word_length > 64 ? 64 : static_cast<int>(word_length);
        for (size_t i = 0; i < word_length; ++i) {
            if (blank(word[i])) {
                std::snprintf(error, size, "line %d: one check id per line, not \"%.*s\"", line, shown, word);
                return false;
            }
        }
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i) {
            if (std::strlen(names[i]) == word_length && std::memcmp(names[i], word, word_length) == 0) found = i;
        }
        if (found < 0) {
            std::snprintf(error, size, "line %d: no check is called \"%.*s\"", line, shown, word);
            return false;
        }
        listed[found] = true;
    }
    return true;
}

}  // namespace check
