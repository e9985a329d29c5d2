/*
 * Runs programs and servers as child processes for tests, and gives them addresses and files to
 * work with. A ProgramRun forks with three pipes; pump() is the one place that reads output, and
 * both waiting for a prompt and finishing go through it, so neither output pipe is left to fill up
 * while a test waits. A Daemon counts as started once its port accepts a connection, and is
 * stopped with SIGTERM, then SIGKILL. In both classes a process id must not be signalled after it
 * has been reaped, because the system may give it to another process.
 */
#include "tests/harness/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    // Clamped at zero, since poll() takes a negative time-out to mean no limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Keeps the parent's pipe ends out of programs started later; a stray copy of a write end would
// hold back end of file.
void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

std::string next_loopback_address() {
    // A counter shared by every test process of the machine, under a lock.
    const char* path = "/tmp/sockskit-test-addresses";
    int fd = open(path, O_RDWR | O_CREAT, 0666);
    // The process id stands in for the counter when the file can't be opened.
    unsigned long n = static_cast<unsigned long>(getpid());
    if (fd >= 0) {
        // The lock covers both the read and the write back, or two processes could take the same
        // number.
        flock(fd, LOCK_EX);
        char buf[32] = {0};
        ssize_t got = pread(fd, buf, sizeof buf - 1, 0);
        n = got > 0 ? std::strtoul(buf, nullptr, 10) + 1 : 1;
        std::string text = std::to_string(n);
        if (ftruncate(fd, 0) == 0) {
            (void)pwrite(fd, text.data(), text.size(), 0);
        }
        flock(fd, LOCK_UN);
        close(fd);
    }
    n %= 200u * 250u * 250u;
    unsigned second = 20 + static_cast<unsigned>(n / (250u * 250u));
    unsigned third = static_cast<unsigned>(n / 250u % 250u);
    unsigned fourth = 1 + static_cast<unsigned>(n % 250u);
    return "127." + std::to_string(second) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

// ---------------------------------------------------------------- ProgramRun

ProgramRun::ProgramRun(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env, const std::string& cwd,
                       const std::vector<int>& closed) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        // The process id and handles stay at -1, so later calls do nothing and finish() reports
        // status -1.
        return;
    }
    // Everything the child needs is made before the fork: a peer thread may
    // hold the allocator's lock at that moment, and the child has only the
    // forking thread, so an allocation there could wait for ever.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& x : extra_env) {
            size_t eq = x.find('=');
            // The comparison includes the '=', so "PATH=x" replaces PATH but not a variable whose
            // name merely begins with it.
            if (eq != std::string::npos && std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
        }
        if (!replaced) envp.push_back(*e);
    }
    for (const auto& x : extra_env) envp.push_back(const_cast<char*>(x.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of in_pipe[1] above all: while it held that write end, its
        // own standard input would never end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        // Comes after the dup2 calls, which would otherwise open these handles again.
        for (int fd : closed) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        ::signal(SIGPIPE, SIG_DFL);
        execve(path.c_str(), argv.data(), envp.data());
        // _exit skips the parent's exit handlers and buffered output, which the child has copies
        // of.
        _exit(127);
    }
    // With the child's ends closed here, reading gives end of file once the last process holding
    // them is gone.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    set_cloexec(in_);
    set_cloexec(out_);
    set_cloexec(err_);
    ::signal(SIGPIPE, SIG_IGN);
}

ProgramRun::~ProgramRun() {
    if (!finished_) {
        finish(2000);
    }
}

void ProgramRun::pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    // Returns at once, without waiting out the time, when both outputs have ended.
    if (n == 0) {
        return;
    }
    if (poll(fds, n, timeout_ms) <= 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        // A hang-up sets revents too, so the read below gets to see the end of file.
        if (fds[i].revents == 0) continue;
        char buf[65536];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        bool is_out = fds[i].fd == out_;
        if (got > 0) {
            (is_out ? out_text_ : err_text_).append(buf, static_cast<size_t>(got));
        } else {
            // End of file or a read error retires the handle; -1 leaves it out of later polls.
            close(fds[i].fd);
            (is_out ? out_ : err_) = -1;
        }
    }
}

bool ProgramRun::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (int round = 0; round < 100000; ++round) {
        // Searches only past the last match, so a repeated prompt must be printed again to count:
        // with "> > " the first wait for "> " moves matched_ to 2, the second to 4.
        size_t at = out_text_.find(text, matched_);
        if (at != std::string::npos) {
            matched_ = at + text.size();
            return true;
        }
        // Tested after the search, so text that came with the last pump is still found.
        if (out_ < 0 || remaining_ms(deadline) == 0) {
            return false;
        }
        pump(remaining_ms(deadline));
    }
    return false;
}

bool ProgramRun::answer(const std::string& prompt, const std::string& line, int timeout_ms) {
    if (!wait_for(prompt, timeout_ms)) {
        return false;
    }
    send(line);
    return true;
}

void ProgramRun::send(const std::string& bytes) {
    if (in_ < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(in_, bytes.data() + done, bytes.size() - done);
        // SIGPIPE is ignored in the parent, so writing to a program that has gone fails here
        // instead of ending the test.
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
}

void ProgramRun::close_input() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

void ProgramRun::signal(int sig) {
    if (pid_ > 0 && !finished_) kill(pid_, sig);
}

RunResult ProgramRun::finish(int timeout_ms) {
    // The process is reaped only once; later calls, the destructor's check included, rely on the
    // stored result.
    if (finished_) return result_;
    // A program that reads its input to the end can't finish before this.
    close_input();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int wstatus = 0;
    bool reaped = false;
    for (int round = 0; round < 100000 && pid_ > 0; ++round) {
        pid_t r = waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) {
            reaped = true;
            break;
        }
        if (remaining_ms(deadline) == 0) {
            result_.timed_out = true;
            kill(pid_, SIGKILL);
            // Waits without WNOHANG, as SIGKILL can't be caught or ignored; this leaves no zombie.
            waitpid(pid_, &wstatus, 0);
            reaped = true;
            break;
        }
        // Draining between checks matters: a child blocked on a full pipe would never exit.
        pump(out_ < 0 && err_ < 0 ? 10 : std::min(50, remaining_ms(deadline)));
        // pump() doesn't wait once both pipes are closed, so this sleep keeps the loop from
        // spinning.
        if (out_ < 0 && err_ < 0) usleep(5000);
    }
    // Whatever is still in the pipes belongs to the run.
    for (int round = 0; round < 10000 && (out_ >= 0 || err_ >= 0); ++round) pump(200);
    if (reaped) {
        if (WIFEXITED(wstatus)) {
            result_.status = WEXITSTATUS(wstatus);
        } else if (WIFSIGNALED(wstatus)) {
            // The status stays -1 here, which tells a death by signal from an exit.
            result_.signal = WTERMSIG(wstatus);
        }
    }
    result_.out = out_text_;
    result_.err = err_text_;
    finished_ = true;
    return result_;
}

std::string ProgramRun::output() {
    // Takes only what is already there, at most one read from each pipe.
    pump(0);
    return out_text_;
}

RunResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                      int timeout_ms, const std::string& cwd) {
    ProgramRun run(path, args, {}, cwd);
    run.send(input);
    return run.finish(timeout_ms);
}

// ------------------------------------------------------------------- Daemon

Daemon::~Daemon() { stop(); }

bool Daemon::start(const std::vector<std::string>& argv, const std::string& address, int port, int timeout_ms,
                   const std::string& log_path) {
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        // A group of its own keeps the terminal's Ctrl-C from reaching the server directly.
        setpgid(0, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (remaining_ms(deadline) > 0) {
        int status = 0;
        // A server that exits early fails the start at once; clearing pid_ keeps stop() from
        // signalling a reaped process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Each attempt takes a new socket, since one whose connect failed can't be relied on for
        // another.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        int r = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::close(s);
        if (r == 0) return true;
        usleep(20000);
    }
    // On time-out pid_ is kept, so stop() or the destructor still ends the process.
    return false;
}

void Daemon::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows about 3 seconds (300 times 10 ms) for an orderly end before SIGKILL.
    for (int round = 0; round < 300; ++round) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// ------------------------------------------------------------------ helpers

TempDir::TempDir() {
    char tmpl[] = "/tmp/sockskit-test-XXXXXX";
    char* made = mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
    // mkdtemp makes the directory with mode 0700; servers that run as another user must be able to
    // enter it.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // When mkdtemp failed the path is /tmp itself, which must not be removed.
    if (path_ != "/tmp") {
        std::error_code ec;
        // The error_code form reports failure without throwing, as a destructor must not.
        std::filesystem::remove_all(path_, ec);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A file that can't be opened gives an empty string, the same as an empty file.
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes, int mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the bytes; chmod then sets the exact mode, whatever the umask or an
    // existing file's mode.
    out.close();
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool program_exists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string pattern_bytes(size_t count, unsigned seed) {
    std::string s(count, '\0');
    // An xorshift state of zero would stay zero for ever; the + 1 makes seed 0 start from 1. Equal
    // seeds give equal bytes, a shorter run being the start of a longer one.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

}  // namespace harness
