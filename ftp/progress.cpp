/*
 * Draws the one-line transfer meter from the state in ftp.progress. start_progress arms it and
 * notes the time, show_progress redraws it from the running byte count, and end_progress erases
 * the line and disarms it, so that further calls write nothing until the next start.
 */
#include "ftp/progress.h"

#include <cstdio>

#include "ftp/client_state.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr int64_t kFirstAfterMs = 1000;
constexpr int64_t kEveryMs = 250;
constexpr char kErase[] = "\r\033[K";

}  // namespace

void start_progress(uint64_t expected) {
    ftp.progress.active = platform::error_is_terminal();
    ftp.progress.shown = false;
    ftp.progress.expected = expected;
    ftp.progress.start = platform::monotonic_milliseconds();
    ftp.progress.last = ftp.progress.start;
}

void show_progress(uint64_t done) {
    if (!ftp.progress.active) return;
    int64_t now = platform::monotonic_milliseconds();
    // last begins equal to start, so the first line comes after 1000 ms and the later ones at
    // least 250 ms apart. The early return also keeps seconds from being zero in the division
    // below.
    if (now - ftp.progress.start < kFirstAfterMs || now - ftp.progress.last < kEveryMs) return;
    ftp.progress.last = now;
    double seconds = static_cast<double>(now - ftp.progress.start) / 1000.0;
    double rate = static_cast<double>(done) / seconds;  // bytes a second
    char line[160];
    int n = 0;
    if (ftp.progress.expected > 0) {
        uint64_t expected = ftp.progress.expected;
        // Testing done first holds a transfer that outgrows its announced size at 100 and keeps
        // the subtraction below from wrapping.
        int percent = done >= expected ? 100 : static_cast<int>(done * 100 / expected);
        long left = rate > 0 && done < expected ? static_cast<long>(static_cast<double>(expected - done) / rate) : 0;
        n = std::snprintf(line, sizeof line, "%s%12llu bytes %3d%% %8.1f MB/s %3ld:%02ld left", kErase,
                          static_cast<unsigned long long>(done), percent, rate / 1e6, left / 60, left % 60);
    } else {
        n = std::snprintf(line, sizeof line, "%s%12llu bytes %8.1f MB/s", kErase, static_cast<unsigned long long>(done),
                          rate / 1e6);
    }
    // snprintf returns the length it wanted, so a cut line is written as the 159 characters that
    // fit.
    if (n > 0)
        platform::error_write(line,
                              static_cast<unsigned long>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
    ftp.progress.shown = true;
}

void end_progress() {
    if (ftp.progress.shown) platform::error_write(kErase, sizeof kErase - 1);
    ftp.progress.shown = false;
    ftp.progress.active = false;
}
