// The process services of the fakes: no signal is caught; the wait is the
// fake sockets' wait.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/net.h"
#include "platform/process.h"

namespace platform {

int process_id() { return static_cast<int>(getpid()); }
// The fake sockets and files raise no signal.
void ignore_broken_pipe() {}
void catch_end_signals() {}
int end_signal() { return 0; }
void catch_interrupt() {}
void release_interrupt() {}
bool interrupt_noted() { return false; }

int wait_readable_or_end(int socket, int64_t milliseconds) {
    bool readable = false;
    int ready = wait_readable(&socket, 1, static_cast<int>((milliseconds + 999) / 1000), &readable);
    return ready > 0 ? 1 : ready;
}

// No end signal is ever noted, so nothing comes here.
void end_by_signal(int) { std::abort(); }

}  // namespace platform
