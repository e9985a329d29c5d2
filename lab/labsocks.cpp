// labsocks: the least SOCKS v5 server that shows what the kit's programs rely on.
// A lab and test tool, not part of the kit.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "lab/config.h"
#include "lab/control.h"
#include "lab/lab_state.h"
#include "lab/log.h"
#include "lab/net.h"
#include "lab/session.h"
#include "lab/thread.h"

namespace lab {

LabState g_lab;

namespace {

// A relayed connection holds six descriptors: its two sockets and two pipes.
constexpr int kDescriptorsPerSession = 6;
// The descriptor target follows from this ceiling: 64 + 6 * 4096 = 24640.
constexpr int kSessionCeiling = 4096;
constexpr int kSpareDescriptors = 64;  // listener, log, signal and stop pipes, control

// Raises the soft descriptor limit toward the hard one, so that the common
// default of 1024 does not cap the server at a few hundred clients, and sets
// the number of connections the limit leaves room for.
void size_session_limit() {
    rlimit limit{};
    rlim_t have = 1024;
    // If the limit cannot be read, have stays at 1024 and the server runs with room for 160
    // connections.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        rlim_t wanted = std::min<rlim_t>(
            limit.rlim_max, kSpareDescriptors + static_cast<rlim_t>(kDescriptorsPerSession) * kSessionCeiling);
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
            // The limit is read again because setrlimit may have been refused; have must be what
            // is in force, not what was asked for.
            getrlimit(RLIMIT_NOFILE, &limit);
        }
        have = limit.rlim_cur;
    }
    // With 1024 descriptors this gives (1024 - 64) / 6 = 160 connections. rlim_t is unsigned, so
    // the comparison has to come before the subtraction: a limit below 64 would wrap to a huge
    // number.
    rlim_t room = have > kSpareDescriptors ? (have - kSpareDescriptors) / kDescriptorsPerSession : 1;
    g_lab.max_sessions = static_cast<int>(std::clamp<rlim_t>(room, 1, kSessionCeiling));
}

// The handler only writes one byte; main reads it and acts.
int signal_pipe[2] = {-1, -1};

// This runs in the middle of whatever code the signal interrupted, so it makes no call but write,
// which is allowed in a handler. errno is put back because that code may be about to read it.
void on_signal(int sig) {
    int saved = errno;
    char what = sig == SIGHUP ? 'H' : 'T';
    (void)write(signal_pipe[1], &what, 1);
    errno = saved;
}

bool install_signals(std::string& error) {
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the draining loop
    // in serve ends when read finds the pipe empty. The pipe has to exist before the handlers are
    // installed.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(sig, &action, nullptr) != 0) {
            error = std::string("sigaction: ") + std::strerror(errno);
            return false;
        }
    }
    // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of ending
    // the whole process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Owns the session that start_session hands over. The session is deleted before the count goes
// down, so when stop_sessions sees zero, no thread still holds a Session.
void* session_thread(void* argument) {
    auto* session = static_cast<Session*>(argument);
    run_session(*session);
    delete session;
    std::lock_guard<std::mutex> lock(g_lab.sessions_mutex);
    --g_lab.sessions;
    g_lab.sessions_done.notify_all();
    return nullptr;
}

void start_session(int fd) {
    auto* session = new Session;
    // The session owns the descriptor from here on, so deleting the session on either failure path
    // below also closes the connection.
    session->client = Fd(fd);
    session->negotiation_deadline_ms = monotonic_ms() + kNegotiationSeconds * 1000;
    peer_endpoint(fd, session->peer);
    {
        // The place is counted before the thread exists. A thread that ended at once would
        // otherwise lower the count before it was raised.
        std::lock_guard<std::mutex> lock(g_lab.sessions_mutex);
        if (g_lab.sessions >= g_lab.max_sessions) {
            log_line("connection from %s refused: %d connections already", endpoint_text(session->peer).c_str(),
                     g_lab.max_sessions);
            delete session;
            return;
        }
        session->id = g_lab.next_session_id++;
        ++g_lab.sessions;
    }
    // This must come before start_thread: once the thread runs it may delete the session at any
    // moment, so the success path does not touch it again.
    log_line("[%lu] connection from %s", session->id, endpoint_text(session->peer).c_str());

    pthread_t thread;
    int failed = start_thread(thread, session_thread, session, true);
    // No thread took the session over, so it is freed and its place given back here. No notify is
    // needed: the one waiter, stop_sessions, runs later on this same thread.
    if (failed != 0) {
        log_line("[%lu] no thread for the connection: %s", session->id, std::strerror(failed));
        delete session;
        std::lock_guard<std::mutex> lock(g_lab.sessions_mutex);
        --g_lab.sessions;
    }
}

Fd open_listener(const Config& config, std::string& error) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = config.listen_address;
    address.sin_port = htons(config.port);
    // SO_REUSEADDR lets a restarted server bind its port while connections of the previous run are
    // still in TIME_WAIT.
    int one = 1;
    if (!fd.valid() || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd.get(), 64) != 0) {
        error = "cannot listen on " + endpoint_text(address) + ": " + std::strerror(errno);
        return Fd();
    }
    return fd;
}

// Accepts connections until SIGTERM or SIGINT; SIGHUP reloads.
void serve(int listener) {
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_line("poll: %s", std::strerror(errno));
            return;
        }
        // Signals come before new connections, so a stop request returns without accepting another
        // client.
        if (p[1].revents != 0) {
            char what = 0;
            // Several signals may have arrived since the last poll. Each 'H' causes one reload; a
            // 'T' returns at once, whatever is queued behind it.
            while (read(signal_pipe[0], &what, 1) == 1) {
                if (what == 'T') {
                    return;
                }
                std::string error;
                // A failed reload is only logged, and the server goes on serving.
                if (!reload_configuration(false, error)) {
                    log_line("reload: %s", error.c_str());
                } else {
                    log_line("reload: configuration re-read, log reopened");
                }
            }
        }
        if (p[0].revents != 0) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Replies are small and come one after another (the two BIND
                // replies): each goes out at once, not after the peer's
                // delayed acknowledgement.
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                start_session(fd);
            } else if (errno == EMFILE || errno == ENFILE) {
                // The connection that could not be accepted stays queued, so poll would report the
                // listener again at once. Without the pause below, this loop would spin and flood
                // the log.
                log_line("accept: %s", std::strerror(errno));
                poll(nullptr, 0, 100);  // let connections end before the next try
            }
        }
    }
}

// Wakes every session and waits a bounded time for them to close their sockets.
void stop_sessions(int stop_writer) {
    // With its write end closed, the stop pipe reports a hang-up to every poll from now on. Nobody
    // has to read anything, so a thread that starts its wait later sees it too.
    close(stop_writer);
    std::unique_lock<std::mutex> lock(g_lab.sessions_mutex);
    // The wait releases the mutex, which session_thread needs to lower the count. After 5 seconds
    // shutdown goes on even if connections remain.
    g_lab.sessions_done.wait_for(lock, std::chrono::seconds(5), [] { return g_lab.sessions == 0; });
    if (g_lab.sessions != 0) {
        log_line("%d connections still open at the end", g_lab.sessions);
    }
}

}  // namespace

// Returns 0 after help or a normal stop, 1 when start-up fails and 2 for a bad command line.
// Errors before the listening line go to standard error as well as to the exit status, since the
// log may not be open yet.
int run(int argc, char** argv) {
    Config& config = g_lab.config;
    std::string error;
    switch (parse_command_line(argc, argv, config, error)) {
    case ParseOutcome::Help: std::fputs(kUsage, stdout); return 0;
    case ParseOutcome::Usage: std::fprintf(stderr, "labsocks: %s\n%s", error.c_str(), kUsage); return 2;
    case ParseOutcome::Run: break;
    }
    if (!config.credentials_path.empty() &&
        !read_credentials_file(config.credentials_path, config.user, config.password, error)) {
        std::fprintf(stderr, "labsocks: %s\n", error.c_str());
        return 1;
    }
    if (!log_open(config.log_path, error)) {
        std::fprintf(stderr, "labsocks: %s\n", error.c_str());
        return 1;
    }
    int stop_pipe[2];
    if (!install_signals(error) || pipe2(stop_pipe, O_CLOEXEC) != 0) {
        // install_signals fills error but a failed pipe2 does not, so an empty error means that
        // the reason is in errno.
        std::fprintf(stderr, "labsocks: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return 1;
    }
    // This has to be set before the control reader or any session starts, because their waits poll
    // it.
    g_lab.stop_fd = stop_pipe[0];
    size_session_limit();
    if (config.control && !control_open(error)) {
        std::fprintf(stderr, "labsocks: %s\n", error.c_str());
        return 1;
    }
    Fd listener = open_listener(config, error);
    if (!listener.valid() || (config.control && !control_start(error))) {
        // From here on the queue, the segment and the lock may exist, so leaving early has to go
        // through control_close. A failed control_open above leaves nothing to remove.
        control_close();
        std::fprintf(stderr, "labsocks: %s\n", error.c_str());
        return 1;
    }
    std::string where = address_text(config.listen_address) + ":" + std::to_string(config.port);
    const char* method = config.user_password ? "user name and password" : "none";
    std::printf("labsocks: listening on %s, authentication %s\n", where.c_str(), method);
    // Standard output is fully buffered when it is a pipe or a file. Flushing lets a program that
    // waits for this line see it now, when the listener already takes connections.
    std::fflush(stdout);
    log_line("listening on %s, authentication %s", where.c_str(), method);
    log_line("at most %d connections at a time", g_lab.max_sessions);
    if (config.control) {
        log_line("taking control requests from \\QUEUES\\ZELKD");
    }

    serve(listener.get());

    // The order matters. The listener goes first, so that no new client queues up. stop_sessions
    // then closes the stop pipe, which also ends the control reader; control_close waits for that
    // reader and would hang if called earlier. The log closes last because the steps before it may
    // still write to it.
    listener.reset();
    stop_sessions(stop_pipe[1]);
    control_close();
    log_line("stopped");
    log_close();
    return 0;
}

}  // namespace lab

int main(int argc, char** argv) { return lab::run(argc, argv); }
