#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

termios saved_mode;
volatile sig_atomic_t echo_off = 0;
const int restoring_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction previous_actions[sizeof restoring_signals / sizeof restoring_signals[0]];

void restore_echo_and_reraise(int sig) {
    if (echo_off) {
        tcsetattr(0, TCSANOW, &saved_mode);
        echo_off = 0;
    }
    for (size_t i = 0; i < sizeof restoring_signals / sizeof restoring_signals[0]; ++i) {
        if (restoring_signals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
    }
    raise(sig);
}

}  // namespace

void console_init() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

long console_read_line(char* buffer, unsigned long max) {
    // Byte by byte, so that the rest of the input stays for the next reader.
    unsigned long count = 0;
    while (count < max) {
        ssize_t got = read(0, buffer + count, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ++count;
        if (buffer[count - 1] == '\n') break;
    }
    return static_cast<long>(count);
}

long console_write(const void* bytes, unsigned long count) {
    fflush(stdout);
    const char* p = static_cast<const char*>(bytes);
    unsigned long done = 0;
    while (done < count) {
        ssize_t put = write(1, p + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<unsigned long>(put);
    }
    return static_cast<long>(done);
}

bool console_is_terminal() { return isatty(0) == 1; }

void console_set_echo(bool on) {
    if (!console_is_terminal()) return;
    const size_t n = sizeof restoring_signals / sizeof restoring_signals[0];
    if (!on && !echo_off) {
        if (tcgetattr(0, &saved_mode) != 0) return;
        termios quiet = saved_mode;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        struct sigaction act = {};
        act.sa_handler = restore_echo_and_reraise;
        sigemptyset(&act.sa_mask);
        for (size_t i = 0; i < n; ++i) sigaction(restoring_signals[i], &act, &previous_actions[i]);
        echo_off = 1;
        tcsetattr(0, TCSANOW, &quiet);
    } else if (on && echo_off) {
        tcsetattr(0, TCSANOW, &saved_mode);
        echo_off = 0;
        for (size_t i = 0; i < n; ++i) sigaction(restoring_signals[i], &previous_actions[i], nullptr);
    }
}

}  // namespace platform
