#include "check/patterns.h"

#include <cstring>

namespace check {
namespace {

constexpr size_t kMaxPattern = 255;

// One character of a set; a backslash takes the next as it is.
unsigned char take(const char*& p) {
    if (*p == '\\' && p[1] != '\0') ++p;
    return static_cast<unsigned char>(*p++);
}

// Whether `c` is in the set that begins after "[" at `p`; `end` gets the
// character after its "]", or null when the set is not closed.
bool in_set(const char* p, char c, const char** end) {
    bool negate = *p == '!' || *p == '^';
    if (negate) ++p;
    bool found = false;
    auto u = static_cast<unsigned char>(c);
    for (bool first = true; *p != '\0'; first = false) {
        if (*p == ']' && !first) {
            *end = p + 1;
            return found != negate;
        }
        unsigned char low = take(p);
        unsigned char high = low;
        if (*p == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            high = take(p);
        }
        if (u >= low && u <= high) found = true;
    }
    *end = nullptr;
    return false;
}

// One character of the pattern at `p` against `c`; `next` gets where the
// pattern goes on.
bool one_matches(const char* p, char c, const char** next) {
    if (*p == '?') {
        *next = p + 1;
        return true;
    }
    if (*p == '[') {
        const char* end = nullptr;
        bool found = in_set(p + 1, c, &end);
        if (end != nullptr) {
            *next = end;
            return found;
        }
    }
    if (*p == '\\' && p[1] != '\0') ++p;
    *next = p + 1;
    return *p == c;
}

}  // namespace

bool pattern_matches(const char* pattern, const char* text) {
    // A star backtracks only to the last star: linear in the pattern for each
    // character of the text, whatever the input.
    const char* p = pattern;
    const char* t = text;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*t != '\0') {
        const char* next = nullptr;
        if (*p == '*') {
            while (*p == '*') ++p;
            star = p;
            resume = t;
        } else if (*p != '\0' && one_matches(p, *t, &next)) {
            p = next;
            ++t;
        } else if (star != nullptr) {
            p = star;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

bool select_names(const char* list, const char* const* names, int count, bool* chosen, char* bad, size_t size) {
    char pattern[kMaxPattern + 1];
    const char* p = list;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        size_t kept = length < kMaxPattern ? length : kMaxPattern;
        std::memcpy(pattern, p, kept);
        pattern[kept] = '\0';
        bool any = false;
        if (length > 0 && length <= kMaxPattern) {
            for (int i = 0; i < count; ++i) {
                if (pattern_matches(pattern, names[i])) {
                    chosen[i] = true;
                    any = true;
                }
            }
        }
        if (!any) {
            if (size > 0) {
                size_t shown = kept < size - 1 ? kept : size - 1;
                std::memcpy(bad, pattern, shown);
                bad[shown] = '\0';
            }
            return false;
        }
        if (comma == nullptr) return true;
        p = comma + 1;
    }
}

}  // namespace check
