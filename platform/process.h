// The process: its identifier, and an end by signal that lets the program have
// the last word first.
#pragma once

#include <cstdint>

namespace platform {

int process_id();

// Opens /dev/null on each of handles 0, 1 and 2 that is closed, before any
// socket is made: a socket that took one of them would be read as typed input
// or be written the console's output.
void open_missing_standard_handles();

// A write to a pipe or socket whose reader has gone fails (EPIPE) instead of
// ending the process with SIGPIPE.
void ignore_broken_pipe();

// From here on SIGINT, SIGTERM, SIGHUP and SIGQUIT are only noted: they are
// held back except while wait_readable_or_end waits, so that wait is where
// they show.
void catch_end_signals();

// The noted signal, or 0.
int end_signal();

// Waits up to `milliseconds` until the socket is readable, or an end signal
// comes (also one that came while it was held back): 1 readable, 0 time-out,
// -1 a failure or a signal.
int wait_readable_or_end(int socket, int64_t milliseconds);

// While a data command runs, Ctrl+C ends the command, not the program: from
// catch_interrupt on SIGINT is only noted, and the blocking calls of the
// sockets, the splice and the waits return when it comes. release_interrupt
// forgets the note and gives SIGINT its default action back.
void catch_interrupt();
void release_interrupt();
bool interrupt_noted();

// Ends the process by the signal with its default action, so that the status
// is the system's.
[[noreturn]] void end_by_signal(int sig);

}  // namespace platform
