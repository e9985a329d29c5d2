// The progress meter of a transfer: one line on standard error, when it is a
// terminal and the transfer lasts more than a second; standard output never
// changes for it.
#pragma once

#include <cstdint>

// `expected`: the size announced or sent, 0 when it is not known.
void start_progress(uint64_t expected);
// At most four times a second, the line is written anew.
void show_progress(uint64_t done);
// Erases the line, before the report or a message.
void end_progress();
