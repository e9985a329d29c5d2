// Prompts and console lines, shared by the programs that talk to the user.
#pragma once

#include <cstddef>

constexpr size_t kOutputBufferSize = 8192;
constexpr size_t kConsoleLineSize = 80;

// The console items that each program keeps in its own state record.
struct ConsoleItems {
    char output[kOutputBufferSize];
    char line[kConsoleLineSize + 1];
    bool too_long;   // the last line had more than 79 characters: it holds the first 79
    bool holds_nul;  // the last line held a NUL byte: its words would end there
};

// Writes exactly `count` bytes of the text (composed in the output buffer).
void write_prompt(ConsoleItems& console, const char* text, size_t count);

// A prompt literal and how many of its bytes show, counted by the compiler:
// prompt_whole("enter user name: "), or prompt_less_last("ftp>  ") for the
// prompts of which only one of two trailing blanks shows.
struct PromptText {
    const char* text;
    size_t count;
};
template <size_t N>
constexpr PromptText prompt_whole(const char (&text)[N]) {
    return {text, N - 1};
}
template <size_t N>
constexpr PromptText prompt_less_last(const char (&text)[N]) {
    static_assert(N >= 2, "no last byte to leave out");
    return {text, N - 2};
}
inline void write_prompt(ConsoleItems& console, PromptText prompt) { write_prompt(console, prompt.text, prompt.count); }

// Reads one line (at most 80 bytes) into the console line; the count read,
// 0 at the end of input. Of a longer line the first 79 characters are kept
// and the rest is read and dropped, so that it is never taken as the next
// line.
long read_console_line(ConsoleItems& console);

// The rule of read_console_line over any reader of lines (at most `max`
// bytes, up to and including the first LF; 0 at the end).
long take_console_line(ConsoleItems& console, long (*read_line)(char* buffer, unsigned long max));

// The command line: as read_console_line, but where standard input and
// standard output are both terminals the line is edited, with a history for
// the session; the prompt already written on the line stays as it is. A NUL
// byte typed into an edited line marks it as holding one, as a read line is.
long read_command_line(ConsoleItems& console);

// As read_console_line, without echo when the console is a terminal.
long read_secret_line(ConsoleItems& console);

// Prompt, line, first word: the answer is the first word of the line.
void ask_word(ConsoleItems& console, const char* prompt, size_t count, char* destination, size_t size);

// As ask_word, without echo when the console is a terminal.
void ask_secret_word(ConsoleItems& console, const char* prompt, size_t count, char* destination, size_t size);

inline void ask_word(ConsoleItems& console, PromptText prompt, char* destination, size_t size) {
    ask_word(console, prompt.text, prompt.count, destination, size);
}
inline void ask_secret_word(ConsoleItems& console, PromptText prompt, char* destination, size_t size) {
    ask_secret_word(console, prompt.text, prompt.count, destination, size);
}
