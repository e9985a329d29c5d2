/*
 * Writes time-stamped lines to the descriptor in g_lab.log_fd, which is standard error unless
 * log_open puts a file there. log_line builds its text on the stack and takes log_mutex just for
 * the write, so lines from different threads do not mix and log_reopen can swap the descriptor
 * between two lines. log_open sets the descriptor without that lock, so it has to run before other
 * threads log.
 */
#include "lab/log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lab/lab_state.h"

namespace lab {

namespace {

int open_log_file(const std::string& path, bool truncate) {
    // O_APPEND puts each write at the current end of the file, so writing carries on correctly
    // after the file has been truncated.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return open(path.c_str(), flags, 0640);
}

}  // namespace

bool log_open(const std::string& path, std::string& error) {
    if (path.empty()) {
        g_lab.log_fd = 2;
        return true;
    }
    int fd = open_log_file(path, false);
    if (fd < 0) {
        error = "cannot open log file " + path + ": " + std::strerror(errno);
        return false;
    }
    g_lab.log_fd = fd;
    return true;
}

bool log_reopen(bool truncate) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_lab.config_mutex);
        path = g_lab.config.log_path;
    }
    if (path.empty()) {
        return true;
    }
    // The new file is opened before the old one is closed, so a failure leaves the old log in use.
    int fd = open_log_file(path, truncate);
    if (fd < 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_lab.log_mutex);
    close(g_lab.log_fd);
    g_lab.log_fd = fd;
    return true;
}

void log_close() {
    std::lock_guard<std::mutex> lock(g_lab.log_mutex);
    // Descriptors 0 to 2 are the standard streams and stay open.
    if (g_lab.log_fd > 2) {
        close(g_lab.log_fd);
    }
    g_lab.log_fd = 2;
}

void log_line(const char* format, ...) {
    char line[1024];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    size_t used = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S", &local);
    int stamp = std::snprintf(line + used, sizeof line - used, ".%03ld ", now.tv_nsec / 1000000);
    used += stamp > 0 ? static_cast<size_t>(stamp) : 0;

    va_list args;
    va_start(args, format);
    int body = std::vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
    if (body < 0) {
        return;
    }
    // vsnprintf returns the length the full text would have had, so used can pass the end of the
    // buffer. A 24-character stamp and a 2000-character body give 2024, which is cut to 1022; the
    // line feed then goes to index 1022.
    used += static_cast<size_t>(body);
    // A long line is cut, but still ends in a line feed.
    if (used > sizeof line - 2) {
        used = sizeof line - 2;
    }
    line[used++] = '\n';

    std::lock_guard<std::mutex> lock(g_lab.log_mutex);
    size_t done = 0;
    while (done < used) {
        ssize_t put = write(g_lab.log_fd, line + done, used - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // If the write fails, the rest of the line is dropped; the caller is not told.
        if (put <= 0) {
            break;
        }
        done += static_cast<size_t>(put);
    }
}

}  // namespace lab
