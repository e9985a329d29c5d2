// Sessions for the sending and listing commands against scripted servers:
// direct (the FTP server dials the client's PORT address) and through a
// scripted SOCKS server (each data connection is a BIND connection to it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/ftp/data_session.h"

namespace ftptest {

inline const std::string kOkToSend = "150 Ok to send data.\r\n";
inline const std::string kListingComes = "150 Here comes the directory listing.\r\n";
inline const std::string kListingSent = "226 Directory send OK.\r\n";

struct DirectSession : DirectStage {
    // The commands after USER, each PORT line replaced by "PORT\r\n" once it
    // has been checked to carry the client's address.
    std::string commands() {
        std::string text = ftp.received(), out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
            at = end == std::string::npos ? text.size() : end + 2;
            if (line.rfind("PORT ", 0) == 0) {
                EXPECT_EQ(line.rfind("PORT 127,0,0,1,", 0), 0u) << line;
                line = "PORT\r\n";
            }
            out += line;
        }
        return out;
    }
};

struct SocksSession {
    std::string socks = harness::next_loopback_address();
    harness::TempDir dir;
    Stage stage;
    Stage::Party& control = stage.accepted_on(socks, 1080);

    // The next BIND connection: negotiation and the first reply answered.
    Stage::Party& bind() {
        Stage::Party& b = stage.accepted_on(socks, 1080);
        b.receive(3).send(bytes({5, 0})).receive(10).send(kFirstBindReply);
        return b;
    }
    harness::RunResult run(const std::string& typed, int timeout_ms = 10000) {
        EXPECT_TRUE(stage.start());
        auto r = harness::run_program(kTovarek, {"127.1.2.3", socks}, "n\nanonymous\n" + typed + "bye\n", timeout_ms,
                                      dir.path());
        EXPECT_TRUE(stage.join(timeout_ms));
        EXPECT_EQ(stage.failures(), "");
        return r;
    }
    std::string shown(const std::string& between) {
        return socks_banner(socks) + kAuthQuestion + login_output() + between + kGoodbye;
    }
};

inline const std::string kBindSent = bytes({5, 1, 0}) + kBindRequest;
inline const std::string kRefusingSecondReply = bytes({5, 2, 0, 1, 127, 9, 9, 9, 0x9c, 0x41});

// Connects to address:port and sends the bytes: a signal to a party that
// waits for them.
inline bool poke(const std::string& address, int port, const std::string& text) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

inline std::vector<std::string> files_in(const std::string& path) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ftptest
