// The server's log: one line per event, safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lab {

// An empty path logs to standard error.
bool log_open(const std::string& path, std::string& error);
// Reopens the log file (after it was moved away, or to start it empty).
bool log_reopen(bool truncate);
void log_close();

[[gnu::format(printf, 1, 2)]] void log_line(const char* format, ...);

}  // namespace lab
