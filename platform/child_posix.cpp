/*
 * Starts a program with fork and execve and collects its standard output and standard error
 * through two pipes. One poll loop drains both until they close or the deadline passes; after that
 * the child is reaped and its status stored. Each stream's descriptor turns to -1 when it closes,
 * and that is what ends the loop.
 */
#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace platform {
namespace {

long long now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Keeps what fits; a full buffer still drains the pipe, so the child never blocks on it.
void take(int fd, char* buffer, size_t max, size_t* size, int* open_fd) {
    char block[8192];
    ssize_t got = read(fd, block, sizeof block);
    if (got > 0) {
        // With max 100, 90 bytes stored and 50 read, room is 10: ten bytes are kept, forty
        // dropped, and the size stays at 100 from then on.
        size_t room = max > *size ? max - *size : 0;
        size_t keep = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
        std::memcpy(buffer + *size, block, keep);
        *size += keep;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file or a lasting error. poll skips the negative descriptor, so the other stream
        // can go on alone; an interrupted read just waits for the next round.
        close(fd);
        *open_fd = -1;
    }
}

bool same_name(const char* a, const char* b) {
    const char* eq = std::strchr(b, '=');
    // The equals sign is part of the comparison, so PATH=/x replaces PATH but not PATHS.
    size_t n = eq != nullptr ? static_cast<size_t>(eq - b) + 1 : std::strlen(b);
    return std::strncmp(a, b, n) == 0;
}

}  // namespace

void run_child(const char* path, const char* const* argv, const char* const* extra_environment, char* output,
               size_t output_max, char* error, size_t error_max, int timeout_ms, ChildResult* result) {
    *result = ChildResult{};
    // Everything the child needs is made before the fork: another thread may
    // hold the allocator's lock then, and the child has only this thread.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const char* const* x = extra_environment; x != nullptr && *x != nullptr; ++x) {
            if (same_name(*e, *x)) replaced = true;
        }
        // An inherited variable is left out when the caller supplies the same name, so the child
        // sees one value for it.
        if (!replaced) envp.push_back(*e);
    }
    for (const char* const* x = extra_environment; x != nullptr && *x != nullptr; ++x) {
        envp.push_back(const_cast<char*>(*x));
    }
    envp.push_back(nullptr);
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these ends out of programs that other threads start; a stray write end
    // there would hold back end of file. The dup2 copies in the child do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Its own process group, so that the time limit ends what it started too.
        setpgid(0, 0);
        // An ignored signal stays ignored across execve, so the default is put back for the new
        // program.
        signal(SIGPIPE, SIG_DFL);
        execve(path, const_cast<char* const*>(argv), envp.data());
        // Reached only when execve fails. _exit skips the parent's exit handlers and its unflushed
        // stdio buffers, which fork copied.
        _exit(127);
    }
    if (null_fd >= 0) close(null_fd);
    // The parent must drop its write ends, or reading would not reach end of file after the child
    // exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return;
    }
    // Means that the fork worked; a program that could not be executed shows up as status 127.
    result->started = true;
    int out = out_pipe[0], err = err_pipe[0];
    long long deadline = now_ms() + timeout_ms;
    for (int round = 0; round < 1000000 && (out >= 0 || err >= 0); ++round) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            result->timed_out = true;
            break;
        }
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int r = poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up,
        // and the read must still see it.
        if (out >= 0 && fds[0].revents != 0) take(out, output, output_max, &result->output_size, &out);
        if (err >= 0 && fds[1].revents != 0) take(err, error, error_max, &result->error_size, &err);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (result->timed_out) {
        // The negative number addresses the whole group. The second kill covers a child that has
        // not yet made its group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    // Its output is closed, so it is ending; wait for it a bounded time.
    int status = 0;
    for (int round = 0; round < 500; ++round) {
        // Polls 300 times at 10 ms, about three seconds. A child still running then is killed and
        // reported as timed out, and the later calls block until it is reaped.
        pid_t r = waitpid(pid, &status, round < 300 ? WNOHANG : 0);
        if (r == pid) {
            result->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return;
        }
        if (r < 0 && errno != EINTR) return;
        if (round == 299) {
            result->timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        usleep(10000);
    }
}

bool own_program_path(char* path, size_t size) {
    if (size == 0) return false;
    // readlink writes no terminating null, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return true;
}

}  // namespace platform
