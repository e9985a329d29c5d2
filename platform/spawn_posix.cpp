#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

long long now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool executable(const char* path) { return access(path, X_OK) == 0; }

}  // namespace

void run_program(const char* path, const char* const* argv, const char* input, size_t input_size, char* output,
                 size_t output_max, int timeout_ms, SpawnResult* result) {
    *result = SpawnResult{};
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        // Its own process group, so that the time limit ends what it started too.
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        execv(path, const_cast<char* const*>(argv));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (pid < 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        return;
    }
    result->started = true;
    result->pid = pid;
    // A program that ends before it read its input must not end this one.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    int in = in_pipe[1], out = out_pipe[0];
    size_t written = 0;
    long long deadline = now_ms() + timeout_ms;
    for (int round = 0; round < 1000000 && out >= 0; ++round) {
        if (in >= 0 && written == input_size) {
            close(in);
            in = -1;
        }
        long long left = deadline - now_ms();
        if (left <= 0) {
            result->timed_out = true;
            break;
        }
        pollfd fds[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
        int r = poll(fds, in >= 0 ? 2 : 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (in >= 0 && fds[1].revents != 0) {
            ssize_t put = write(in, input + written, input_size - written);
            if (put > 0) {
                written += static_cast<size_t>(put);
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                close(in);
                in = -1;
            }
        }
        if (fds[0].revents != 0) {
            char block[4096];
            ssize_t got = read(out, block, sizeof block);
            if (got > 0) {
                size_t room = output_max > result->output_size ? output_max - result->output_size : 0;
                size_t take = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
                std::memcpy(output + result->output_size, block, take);
                result->output_size += take;
            } else if (got == 0 || errno != EINTR) {
                close(out);
                out = -1;
            }
        }
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    if (result->timed_out) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    // The output is closed: the program is ending; wait for it a bounded time.
    for (int round = 0; round < 500; ++round) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            result->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return;
        }
        if (r < 0) return;
        if (round == 300) {
            result->timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        usleep(10000);
    }
}

bool find_program(const char* name, char* path, size_t size) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        char* slash = std::strrchr(self, '/');
        if (slash != nullptr) {
            *slash = '\0';
            int w = std::snprintf(path, size, "%s/%s", self, name);
            if (w > 0 && static_cast<size_t>(w) < size && executable(path)) return true;
        }
    }
    const char* list = std::getenv("PATH");
    if (list == nullptr) return false;
    for (int round = 0; round < 256 && *list != '\0'; ++round) {
        const char* end = std::strchr(list, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - list) : std::strlen(list);
        if (length > 0) {
            int w = std::snprintf(path, size, "%.*s/%s", static_cast<int>(length), list, name);
            if (w > 0 && static_cast<size_t>(w) < size && executable(path)) return true;
        }
        if (end == nullptr) break;
        list = end + 1;
    }
    return false;
}

}  // namespace platform
