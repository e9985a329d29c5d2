// Running another program with its output and its errors kept apart, from
// any thread: the fleet and the probe endpoint run their checks so.
#pragma once

#include <cstddef>

namespace platform {

struct ChildResult {
    bool started = false;
    bool timed_out = false;  // it and its process group were killed at the time limit
    int status = -1;         // its exit status, or -1 when a signal ended it
    size_t output_size = 0;  // standard output, cut to its buffer
    size_t error_size = 0;   // standard error, cut to its buffer
};

// argv and extra_environment ("NAME=value", beside this process's own) end
// with a null pointer; standard input is /dev/null.
void run_child(const char* path, const char* const* argv, const char* const* extra_environment, char* output,
               size_t output_max, char* error, size_t error_max, int timeout_ms, ChildResult* result);

// The running program's own path; false when it cannot be told.
bool own_program_path(char* path, size_t size);

}  // namespace platform
