// The text on the console's current line, apart from the console itself: a
// fake console keeps none, and the line editor still finds it empty.
#include "platform/console.h"

namespace platform {
namespace {

char line_tail[128];
unsigned long tail_length = 0;
bool tail_lost = false;  // it outgrew the buffer

}  // namespace

void console_note_written(const char* bytes, unsigned long count) {
    unsigned long start = count;
    while (start > 0 && bytes[start - 1] != '\n' && bytes[start - 1] != '\r') --start;
    if (start > 0) console_note_read();
    unsigned long rest = count - start;
    if (rest > sizeof line_tail - tail_length) {
        tail_lost = true;
        return;
    }
    for (unsigned long i = 0; i < rest; ++i) line_tail[tail_length++] = bytes[start + i];
}

void console_note_read() {
    tail_length = 0;
    tail_lost = false;
}

bool console_take_line_tail(char* text, unsigned long size) {
    bool whole = !tail_lost && tail_length < size;
    unsigned long length = whole ? tail_length : 0;
    for (unsigned long i = 0; i < length; ++i) text[i] = line_tail[i];
    if (size > 0) text[length] = '\0';
    console_note_read();
    return whole;
}

}  // namespace platform
