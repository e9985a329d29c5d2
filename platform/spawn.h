// Running another program to its end, with a given input and a time limit.
#pragma once

#include <cstddef>

namespace platform {

struct SpawnResult {
    bool started = false;
    int pid = -1;            // its process ID, once started
    bool timed_out = false;  // it was killed at the time limit
    int status = -1;         // its exit status, or -1 when a signal ended it
    size_t output_size = 0;  // standard output and error, together, cut to the buffer
};

// argv ends with a null pointer; the program's standard input is `input`.
void run_program(const char* path, const char* const* argv, const char* input, size_t input_size, char* output,
                 size_t output_max, int timeout_ms, SpawnResult* result);

// `name` in the directory of the running program, else on PATH: false when
// neither holds an executable file of that name.
bool find_program(const char* name, char* path, size_t size);

}  // namespace platform
