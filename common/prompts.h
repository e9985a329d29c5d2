// Prompts and console lines, shared by the programs that talk to the user.
#pragma once

#include <cstddef>

constexpr size_t kOutputBufferSize = 8192;
constexpr size_t kConsoleLineSize = 80;

// The console items that each program keeps in its own state record.
struct ConsoleItems {
    char output[kOutputBufferSize];
    char line[kConsoleLineSize + 1];
    bool too_long;  // the last line had more than 79 characters: it holds the first 79
};

// Writes exactly `count` bytes of the text (composed in the output buffer).
void write_prompt(ConsoleItems& console, const char* text, size_t count);

// Reads one line (at most 80 bytes) into the console line; the count read,
// 0 at the end of input. Of a longer line the first 79 characters are kept
// and the rest is read and dropped, so that it is never taken as the next
// line.
long read_console_line(ConsoleItems& console);

// As read_console_line, without echo when the console is a terminal.
long read_secret_line(ConsoleItems& console);

// Prompt, line, first word: the answer is the first word of the line.
void ask_word(ConsoleItems& console, const char* prompt, size_t count, char* destination, size_t size);

// As ask_word, without echo when the console is a terminal.
void ask_secret_word(ConsoleItems& console, const char* prompt, size_t count, char* destination, size_t size);

// The same with the count taken from the literal: the whole text, or all of
// it but its last character (of a prompt's two trailing blanks one shows).
template <size_t N>
void write_text(ConsoleItems& console, const char (&text)[N]) {
    write_prompt(console, text, N - 1);
}
template <size_t N>
void write_text_but_last(ConsoleItems& console, const char (&text)[N]) {
    write_prompt(console, text, N - 2);
}
template <size_t N>
void ask_text(ConsoleItems& console, const char (&prompt)[N], char* destination, size_t size) {
    ask_word(console, prompt, N - 1, destination, size);
}
template <size_t N>
void ask_text_but_last(ConsoleItems& console, const char (&prompt)[N], char* destination, size_t size) {
    ask_word(console, prompt, N - 2, destination, size);
}
template <size_t N>
void ask_secret_text_but_last(ConsoleItems& console, const char (&prompt)[N], char* destination, size_t size) {
    ask_secret_word(console, prompt, N - 2, destination, size);
}
