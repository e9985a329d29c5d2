#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t noted_signal = 0;

// Printing from here is not safe: the program looks at the note after its wait.
void note_signal(int sig) {
    if (noted_signal == 0) noted_signal = sig;
}

sigset_t end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

int process_id() { return static_cast<int>(getpid()); }

void ignore_broken_pipe() {
    struct sigaction act = {};
    act.sa_handler = SIG_IGN;
    sigemptyset(&act.sa_mask);
    sigaction(SIGPIPE, &act, nullptr);
}

namespace {

volatile sig_atomic_t interrupt_seen = 0;

void note_interrupt(int) { interrupt_seen = 1; }

}  // namespace

void catch_interrupt() {
    interrupt_seen = 0;
    struct sigaction act = {};
    act.sa_handler = note_interrupt;
    sigemptyset(&act.sa_mask);
    // No SA_RESTART: a receive or a wait must come back at once.
    act.sa_flags = 0;
    sigaction(SIGINT, &act, nullptr);
}

void release_interrupt() {
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, nullptr);
    interrupt_seen = 0;
}

bool interrupt_noted() { return interrupt_seen != 0; }

void catch_end_signals() {
    sigset_t set = end_signal_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction act = {};
    act.sa_handler = note_signal;
    act.sa_mask = set;
    for (int sig : kEndSignals) sigaction(sig, &act, nullptr);
}

int end_signal() { return noted_signal; }

int wait_readable_or_end(int socket, int64_t milliseconds) {
    // The end signals come through only inside the wait, so none is missed
    // between looking at the note and starting to wait.
    sigset_t during;
    sigprocmask(SIG_BLOCK, nullptr, &during);
    for (int sig : kEndSignals) sigdelset(&during, sig);
    pollfd fd = {socket, POLLIN, 0};
    if (milliseconds < 0) milliseconds = 0;
    timespec limit = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    int r = ppoll(&fd, 1, &limit, &during);
    if (r > 0) return 1;
    return r;
}

void end_by_signal(int sig) {
    std::fflush(stdout);
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Only if the signal could not end the process.
    _exit(128 + sig);
}

}  // namespace platform
