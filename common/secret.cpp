/*
 * Fetches a secret from the environment or, if the variable is not set, from the terminal with the
 * echo off. A variable that is set decides alone: when it is empty or too long, the call fails
 * without a prompt.
 */
#include "common/secret.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace {

// A text that does not fit is refused, not cut, and `out` stays as it was.
bool take(const char* text, size_t length, char* out, size_t size) {
    if (length == 0 || length > 255 || length >= size) return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

}  // namespace

bool read_secret(const char* environment, const char* prompt, const char* user, char* out, size_t size) {
    if (const char* given = std::getenv(environment)) return take(given, std::strlen(given), out, size);
    if (!platform::console_is_terminal()) return false;
    // The echo goes off before the prompt shows, so that nothing typed after it is echoed.
    platform::console_set_echo(false);
    std::fprintf(stderr, prompt, user);
    std::fflush(stderr);
    // Room for 255 characters, CR LF and the NUL.
    char line[258];
    long got = platform::console_read_line(line, sizeof line - 1);
    // Comes before the check of `got`, so that a failed read also leaves the echo on.
    platform::console_set_echo(true);
    std::fputc('\n', stderr);
    if (got <= 0) return false;
    line[got] = '\0';
    bool taken = take(line, std::strcspn(line, "\r\n"), out, size);
    std::memset(line, 0, sizeof line);
    return taken;
}
