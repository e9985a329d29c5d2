/*
 * Writes prompts and reads the answers through one console record, whose buffers are used again by
 * later calls. The reads go through take_console_line, which fills the line, cuts it at the limit
 * and sets the two flags; the word functions then take the first word from that line.
 */
#include "common/prompts.h"

#include <cstring>

#include "common/words.h"
#include "platform/console.h"

// The whole text is copied, but only `count` bytes are shown; a count beyond the text is lowered
// to its length.
void write_prompt(ConsoleItems& console, const char* text, size_t count) {
    size_t length = std::strlen(text);
    if (length > sizeof console.output) length = sizeof console.output;
    if (count > length) count = length;
    std::memcpy(console.output, text, length);
    platform::console_write(console.output, count);
}

long take_console_line(ConsoleItems& console, long (*read_line)(char* buffer, unsigned long max)) {
    std::memset(console.line, 0, sizeof console.line);
    console.too_long = false;
    console.holds_nul = false;
    long count = read_line(console.line, kConsoleLineSize);
    if (count < 0) count = 0;
    // A full buffer without LF needs one more byte to tell the cases apart. After 79 characters
    // and CR, an LF completes the line and the count stays 80. After 80 letters, an LF still means
    // too long, and the 80th letter gives way to the NUL.
    if (count == static_cast<long>(kConsoleLineSize) && console.line[count - 1] != '\n') {
        char c = 0;
        long got = read_line(&c, 1);
        // 79 characters and CR LF is a whole line.
        bool whole = got == 1 && c == '\n' && console.line[count - 1] == '\r';
        if (!whole) {
            console.too_long = true;
            while (got == 1 && c != '\n') got = read_line(&c, 1);
            count = static_cast<long>(kConsoleLineSize) - 1;
        }
    }
    console.line[count] = '\0';
    console.holds_nul = std::memchr(console.line, '\0', static_cast<size_t>(count)) != nullptr;
    return count;
}

long read_console_line(ConsoleItems& console) { return take_console_line(console, platform::console_read_line); }

long read_secret_line(ConsoleItems& console) {
    // Usually off already since before the prompt, so that nothing typed early shows.
    platform::console_set_echo(false);
    long count = read_console_line(console);
    platform::console_set_echo(true);
    // The user's Enter was not echoed either.
    if (platform::console_is_terminal()) platform::console_write("\n", 1);
    return count;
}

namespace {

void take_first_word(ConsoleItems& console, long count, char* destination, size_t size) {
    // With a count of 0 there is no last byte to look at.
    if (count > 0 && console.line[count - 1] == '\n') console.line[count - 1] = '\0';
    extract_word(console.line, destination, size, 1);
}

}  // namespace

void ask_word(ConsoleItems& console, const char* prompt, size_t count, char* destination, size_t size) {
    write_prompt(console, prompt, count);
    take_first_word(console, read_console_line(console), destination, size);
}

// The echo goes off before the prompt, and read_secret_line turns it on again, so nothing may
// return between the two.
void ask_secret_word(ConsoleItems& console, const char* prompt, size_t count, char* destination, size_t size) {
    platform::console_set_echo(false);
    write_prompt(console, prompt, count);
    take_first_word(console, read_secret_line(console), destination, size);
}
