// Control requests from quorlin: one queue element per request, pointing at
// its text in a shared segment that the server owns.
#pragma once

#include <string>

namespace lab {

// Takes the lock that makes this server the only one with the queue and the
// segment, then makes the segment and the queue (replacing what a server that
// died left behind). On failure nothing is left and error says why.
bool control_open(std::string& error);
// Starts the reader; it runs until g_lab.stop_fd is readable.
bool control_start(std::string& error);
// Waits for the reader, removes the queue and the segment, drops the lock.
void control_close();

}  // namespace lab
