#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The terminal as the program found it: set again after every edited line,
// around every stop and at the end, however the end comes.
termios found_mode;
bool found = false;
bool changed = false;  // the modes were changed here since start
termios quiet_mode;    // the found modes without echo
termios held_mode;     // the modes in force when Ctrl+Z came
// Who holds the terminal in modes of its own: nobody (it is as found), the
// hidden prompt, or the line editor.
enum Holder : int { kNobody, kHiddenPrompt, kEditor };
volatile sig_atomic_t holder = kNobody;
// The signals that end the process: the terminal goes back first.
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kEndingCount = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_ending[kEndingCount];
struct sigaction previous_stop;
struct sigaction previous_continue;
struct sigaction stop_action;

void set_modes(const termios& mode) { tcsetattr(0, TCSANOW, &mode); }

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

void give_terminal_back_and_reraise(int sig) {
    if (holder != kNobody) {
        set_modes(found_mode);
        holder = kNobody;
    }
    for (size_t i = 0; i < kEndingCount; ++i) {
        if (ending_signals[i] == sig) sigaction(sig, &previous_ending[i], nullptr);
    }
    raise(sig);
}

// Ctrl+Z: the shell gets the terminal as it was found while we are stopped;
// the holder still waits, so its modes are kept for the continue.
void give_terminal_back_and_stop(int sig) {
    tcgetattr(0, &held_mode);
    set_modes(found_mode);
    sigaction(sig, &previous_stop, nullptr);
    raise(sig);  // held until this handler returns, then it stops the process
}

// fg: the holder's modes again, and the next Ctrl+Z is caught again. When the
// editor's own handler came first, it has set its modes already (and what was
// kept at the stop are the modes it set for the stop).
void take_terminal_again(int) {
    if (holder == kNobody) return;
    termios now;
    if (holder == kHiddenPrompt) {
        set_modes(quiet_mode);
    } else if (tcgetattr(0, &now) == 0 && same_modes(now, found_mode)) {
        set_modes(held_mode);
    }
    sigaction(SIGTSTP, &stop_action, nullptr);
}

bool know_found_modes() {
    if (!found) found = tcgetattr(0, &found_mode) == 0;
    return found;
}

void hold_terminal(Holder who) {
    if (holder != kNobody || !know_found_modes()) return;
    struct sigaction act = {};
    act.sa_handler = give_terminal_back_and_reraise;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < kEndingCount; ++i) sigaction(ending_signals[i], &act, &previous_ending[i]);
    stop_action = {};
    stop_action.sa_handler = give_terminal_back_and_stop;
    sigemptyset(&stop_action.sa_mask);
    sigaddset(&stop_action.sa_mask, SIGCONT);
    sigaction(SIGTSTP, &stop_action, &previous_stop);
    struct sigaction cont = {};
    cont.sa_handler = take_terminal_again;
    sigemptyset(&cont.sa_mask);
    sigaddset(&cont.sa_mask, SIGTSTP);
    sigaction(SIGCONT, &cont, &previous_continue);
    changed = true;
    holder = who;
}

void release_terminal() {
    if (holder == kNobody) return;
    holder = kNobody;
    set_modes(found_mode);
    for (size_t i = 0; i < kEndingCount; ++i) sigaction(ending_signals[i], &previous_ending[i], nullptr);
    sigaction(SIGTSTP, &previous_stop, nullptr);
    sigaction(SIGCONT, &previous_continue, nullptr);
}

// At the end the terminal is as it was found, also when the program had the
// terminal taken from it meanwhile (it is then in the background, where
// setting the modes would stop it unless SIGTTOU is ignored).
void give_terminal_back_at_exit() {
    termios now;
    if (!found || !changed || tcgetattr(0, &now) != 0 || same_modes(now, found_mode)) return;
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &previous);
    set_modes(found_mode);
    sigaction(SIGTTOU, &previous, nullptr);
}

}  // namespace

void console_init() {
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (console_is_terminal() && know_found_modes()) std::atexit(give_terminal_back_at_exit);
}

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
    if (!on && holder == kNobody) {
        if (!know_found_modes()) return;
        quiet_mode = found_mode;
        quiet_mode.c_lflag &= static_cast<tcflag_t>(~ECHO);
        hold_terminal(kHiddenPrompt);
        set_modes(quiet_mode);
    } else if (on && holder == kHiddenPrompt) {
        release_terminal();
    }
}

void console_editing(bool on) {
    if (!console_is_terminal()) return;
    if (on) {
        hold_terminal(kEditor);
    } else if (holder == kEditor) {
        release_terminal();
    }
}

bool error_is_terminal() { return isatty(2) == 1; }

long error_write(const void* bytes, unsigned long count) { return static_cast<long>(write(2, bytes, count)); }

}  // namespace platform
