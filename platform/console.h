// The console: standard input (handle 0) and standard output (handle 1).
#pragma once

namespace platform {

// Makes formatted output line-buffered, so messages and counted writes
// reach standard output in program order also through a pipe. On a terminal
// it keeps the terminal's modes as found: whoever changes them later (the
// hidden prompt, the line editor) gives them back, and the end of the process
// sets them again.
void console_init();

// Reads at most one line: up to and including the first LF, at most `max`
// bytes. Returns the count, 0 at the end of input.
long console_read_line(char* buffer, unsigned long max);

// Writes exactly `count` bytes to standard output, after any formatted output.
long console_write(const void* bytes, unsigned long count);

bool console_is_terminal();

// Standard error (handle 2), for what only a person at a terminal needs.
bool error_is_terminal();
long error_write(const void* bytes, unsigned long count);

// Turns the echo of typed characters off or on (only on a terminal); the echo
// comes back also when the program is interrupted meanwhile, and while it is
// stopped (Ctrl+Z): when it continues with the echo still meant to be off, the
// echo goes off again.
void console_set_echo(bool on);

// Around the line editor's work: meanwhile it sets modes of its own, and a
// signal that ends or stops the program gives the terminal back as it was
// found first (after fg the editor's modes come back); at the end the modes
// are the found ones again.
void console_editing(bool on);

// What console_write has written since the last line end (CR or LF) or the
// last console read: the text on the line where the cursor stands. Copies it
// into `text` and forgets it; false (and an empty text) when it does not fit.
bool console_take_line_tail(char* text, unsigned long size);
// How console_write and console_read_line keep that text.
void console_note_written(const char* bytes, unsigned long count);
void console_note_read();

}  // namespace platform
