#include "check/detail.h"

#include <cstring>

namespace check {

void fit_detail(const char* text, char* out, size_t size) {
    if (size == 0) return;
    size_t length = std::strlen(text);
    if (length < size) {
        std::memmove(out, text, length + 1);
        return;
    }
    constexpr char kCut[] = " ...";
    constexpr size_t kCutLength = sizeof kCut - 1;
    if (size <= kCutLength + 1) {
        out[0] = '\0';
        return;
    }
    size_t end = size - 1 - kCutLength;
    // The cut falls on a blank, or the word that it would split goes whole.
    if (text[end] != ' ') {
        while (end > 0 && text[end - 1] != ' ') --end;
    }
    while (end > 0 && text[end - 1] == ' ') --end;
    std::memmove(out, text, end);
    // A first word too long for the record leaves the mark alone.
    const char* mark = end == 0 ? kCut + 1 : kCut;
    std::memcpy(out + end, mark, std::strlen(mark) + 1);
}

}  // namespace check
