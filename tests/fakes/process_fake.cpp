// The process services of the fakes: no handle is opened and no signal is
// caught; the wait is the fake sockets' wait.
#include <unistd.h>

#include <cstdlib>

#include "platform/net.h"
#include "platform/process.h"

namespace platform {

int process_id() { return static_cast<int>(getpid()); }
void open_missing_standard_handles() {}
void catch_end_signals() {}
int end_signal() { return 0; }

int wait_readable_or_end(int socket, int seconds) {
    bool readable = false;
    int ready = wait_readable(&socket, 1, seconds, &readable);
    return ready > 0 ? 1 : ready;
}

// No end signal is ever noted, so nothing comes here.
void end_by_signal(int) { std::abort(); }

}  // namespace platform
