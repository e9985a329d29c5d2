// The least active-mode FTP client the benchmark tools share: login, PORT
// toward a listener on the control connection's local address, one
// transfer command, the data connection, and the closing reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline const char* tool_name = "bench";
inline int control = -1;

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", tool_name, what);
    std::exit(1);
}

// One reply; its code.
inline int reply() {
    std::string line;
    char c = 0;
    while (read(control, &c, 1) == 1) {
        line += c;
        if (c == '\n') {
            if (line.size() >= 4 && line[3] == '-') {  // a multi-line reply: read on
                line.clear();
                continue;
            }
            return std::atoi(line.c_str());
        }
    }
    fail("control connection ended");
}

inline int command(const std::string& text) {
    if (write(control, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("send failed");
    return reply();
}

// Logs in to the server at `address` in image mode, sends `transfer` (RETR
// or STOR with its name) after a PORT, and returns the data connection.
inline int open_transfer(const char* address, const std::string& transfer) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(21);
    if (inet_pton(AF_INET, address, &server.sin_addr) != 1) fail("not an address");
    control = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(control, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) fail("cannot connect");
    if (reply() != 220 || command("USER anonymous\r\n") != 230 || command("TYPE I\r\n") != 200) fail("login failed");

    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(control, reinterpret_cast<sockaddr*>(&local), &length);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr = local.sin_addr;
    bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listener, 1);
    length = sizeof any;
    getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&local.sin_addr);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&any.sin_port);
    char port[64];
    std::snprintf(port, sizeof port, "PORT %u,%u,%u,%u,%u,%u\r\n", a[0], a[1], a[2], a[3], p[0], p[1]);
    if (command(port) != 200) fail("PORT refused");
    if (command(transfer + "\r\n") != 150) fail("transfer refused");
    int data = accept(listener, nullptr, nullptr);
    close(listener);
    if (data < 0) fail("no data connection");
    return data;
}

// After the data connection is closed: the server's "226", then QUIT.
inline void finish_transfer() {
    if (reply() != 226) fail("no 226");
    command("QUIT\r\n");
}

}  // namespace bench
