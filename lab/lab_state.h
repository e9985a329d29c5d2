// The lab server's one process-wide record.
#pragma once

#include <netinet/in.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace lab {

// An IPv4 network, host order, its host bits zero.
struct Network {
    uint32_t address = 0;
    uint32_t mask = 0;
};

struct Config {
    in_addr listen_address{};
    uint16_t port = 1080;                  // host order
    bool user_password = false;            // method 2 instead of method 0
    std::string user, password;            // the credentials in force
    std::string credentials_path;          // the file SIGHUP re-reads; empty: credentials from options
    std::string startup_credentials_path;  // the --credentials file; -c and -p names live beside it
    std::string log_path;                  // empty: log to standard error
    int udp_idle_seconds = 60;
    int bind_wait_seconds = 120;
    bool control = false;  // take control requests from quorlin
    // Destinations beyond loopback and the host's own addresses.
    std::vector<Network> allowed;
};

// The control queue and segment, and the lock that makes their owner the only one.
struct Control {
    int lock_fd = -1;
    IpcQueue queue = kIpcNoQueue;
    IpcShared segment;
    bool queue_made = false, segment_made = false;
    pthread_t reader{};
    bool reader_started = false;
};

struct LabState {
    Config config;
    // Guards the members of config that a reload may change (credentials, log path).
    std::mutex config_mutex;

    Control control;

    int log_fd = 2;
    std::mutex log_mutex;

    // Readable for good once the server stops: every wait includes it.
    int stop_fd = -1;

    std::mutex sessions_mutex;
    std::condition_variable sessions_done;
    int sessions = 0;
    int max_sessions = 0;  // what the descriptor limit leaves room for
    unsigned long next_session_id = 1;
};

extern LabState g_lab;

}  // namespace lab
