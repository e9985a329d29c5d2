#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

termios saved_mode;  // the terminal as the user had it
termios quiet_mode;  // the same without echo
volatile sig_atomic_t echo_off = 0;
// The signals that end the process: the echo comes back first.
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kEndingCount = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_ending[kEndingCount];
struct sigaction previous_stop;
struct sigaction previous_continue;
struct sigaction stop_action;

void restore_echo_and_reraise(int sig) {
    if (echo_off) {
        tcsetattr(0, TCSANOW, &saved_mode);
        echo_off = 0;
    }
    for (size_t i = 0; i < kEndingCount; ++i) {
        if (ending_signals[i] == sig) sigaction(sig, &previous_ending[i], nullptr);
    }
    raise(sig);
}

// Ctrl+Z: the shell gets the terminal back with its echo while we are stopped.
// The prompt still waits, so echo_off stays set for the continue.
void restore_echo_and_stop(int sig) {
    tcsetattr(0, TCSANOW, &saved_mode);
    sigaction(sig, &previous_stop, nullptr);
    raise(sig);  // held until this handler returns, then it stops the process
}

// fg: the hidden prompt is still waiting, so the echo goes off again, and
// the next Ctrl+Z is caught again.
void hide_echo_again(int) {
    if (!echo_off) return;
    tcsetattr(0, TCSANOW, &quiet_mode);
    sigaction(SIGTSTP, &stop_action, nullptr);
}

}  // namespace

void console_init() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

long console_read_line(char* buffer, unsigned long max) {
    // The Enter that ends the line moves the cursor to a new one.
    console_note_read();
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
    console_note_written(p, done);
    return static_cast<long>(done);
}

bool console_is_terminal() { return isatty(0) == 1; }

void console_set_echo(bool on) {
    if (!console_is_terminal()) return;
    if (!on && !echo_off) {
        if (tcgetattr(0, &saved_mode) != 0) return;
        quiet_mode = saved_mode;
        quiet_mode.c_lflag &= static_cast<tcflag_t>(~ECHO);
        struct sigaction act = {};
        act.sa_handler = restore_echo_and_reraise;
        sigemptyset(&act.sa_mask);
        for (size_t i = 0; i < kEndingCount; ++i) sigaction(ending_signals[i], &act, &previous_ending[i]);
        stop_action = {};
        stop_action.sa_handler = restore_echo_and_stop;
        sigemptyset(&stop_action.sa_mask);
        sigaddset(&stop_action.sa_mask, SIGCONT);
        sigaction(SIGTSTP, &stop_action, &previous_stop);
        struct sigaction cont = {};
        cont.sa_handler = hide_echo_again;
        sigemptyset(&cont.sa_mask);
        sigaddset(&cont.sa_mask, SIGTSTP);
        sigaction(SIGCONT, &cont, &previous_continue);
        echo_off = 1;
        tcsetattr(0, TCSANOW, &quiet_mode);
    } else if (on && echo_off) {
        echo_off = 0;
        tcsetattr(0, TCSANOW, &saved_mode);
        for (size_t i = 0; i < kEndingCount; ++i) sigaction(ending_signals[i], &previous_ending[i], nullptr);
        sigaction(SIGTSTP, &previous_stop, nullptr);
        sigaction(SIGCONT, &previous_continue, nullptr);
    }
}

bool error_is_terminal() { return isatty(2) == 1; }

long error_write(const void* bytes, unsigned long count) { return static_cast<long>(write(2, bytes, count)); }

}  // namespace platform
