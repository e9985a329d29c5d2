// The control connection: reading and showing replies, login.
#pragma once

#include <cstddef>

void run_dialogue();
void login();

// One receive from the control socket into the reply buffer.
void read_reply();
// Writes the bytes of the last receive to standard output.
void show_reply();
// Reads and shows a reply to its end (a multi-line reply of any code to its
// last block).
void take_reply();
// Sends `length` bytes of the command buffer, then reads and shows the reply
// to its end (a multi-line reply of any code is read to its last block).
void exchange_command(size_t length);
void exchange_command_multiline(size_t length);
void finish_multiline_reply(const char* terminator);
// Reads the rest of a multi-line reply whose first block is in the buffer.
void complete_reply();

// Whether the last reply (its first block) begins with the code or text.
bool reply_begins_with(const char* text);
// Whether the last receive begins with the text.
bool block_begins_with(const char* text);
