// Start-up of the ping client: command line, both modes, the send-and-wait loop.
#pragma once

// Runs the whole program; the process status (an end by signal does not return).
int run_pelmint(int argc, char** argv);

// The command line; false when the process must end with `status`.
bool read_ping_command_line(int argc, char** argv, int* status);
void print_ping_usage();

// A number read the way atoi reads it, held to the 32-bit range.
int read_number(const char* text);

void apply_socket_options();

// "program: " and the standard error report for "socket", on standard error.
void report_socket_failure();

// Sends, waits and hands over what arrives until the packet count is reached
// or an end signal came; the status to end with.
int ping_loop(int wait_seconds);
