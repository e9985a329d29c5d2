// The lab server's one process-wide record.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace lab {

struct Config {
    in_addr listen_address{};
    uint16_t port = 1080;           // host order
    bool user_password = false;     // method 2 instead of method 0
    std::string user, password;     // the credentials in force
    std::string credentials_path;   // empty: the credentials came from options
    std::string log_path;           // empty: log to standard error
    int udp_idle_seconds = 60;
    int bind_wait_seconds = 120;
};

struct LabState {
    Config config;
    // Guards the members of config that a reload may change (credentials, log path).
    std::mutex config_mutex;

    int log_fd = 2;
    std::mutex log_mutex;

    // Readable for good once the server stops: every wait includes it.
    int stop_fd = -1;

    std::mutex sessions_mutex;
    std::condition_variable sessions_done;
    int sessions = 0;
    unsigned long next_session_id = 1;
};

extern LabState g_lab;

}  // namespace lab
