// What the tests of data commands share: scripted sessions on a Stage, the
// transfer report's format, the SOCKS replies.
#pragma once

#include <string>

#include "tests/ftp/session.h"
#include "tests/harness/stage.h"

namespace ftptest {

using harness::Stage;

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

inline const std::string kPortOk = "200 PORT command successful. Consider using PASV.\r\n";
inline const std::string kTransferComplete = "226 Transfer complete.\r\n";
inline const std::string kPortFailed = "The PORT command was not successfull\r\n";
inline const std::string kNoConnection = "Can not build data connection \r\n";
inline const std::string kTimeOut = "interrupted --- time-out on select \r\n";
inline const std::string kAuthQuestion = "enter Y for userid/password authentication: ";

inline std::string opening(const std::string& name, size_t size) {
    return "150 Opening BINARY mode data connection for " + name + " (" + std::to_string(size) + " bytes).\r\n";
}

inline void play_login(Stage::Party& ftp) { ftp.send(kGreeting).receive_line().send(kLoggedIn); }
inline void play_bye(Stage::Party& ftp) { ftp.receive_line().send(kGoodbye); }

// The SOCKS server's side of a control connection: no authentication,
// CONNECT to 127.1.2.3:21 answered, then the FTP login.
inline const std::string kConnectReply = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x01});
inline void play_socks_control(Stage::Party& socks) {
    socks.receive(3).send(bytes({5, 0})).receive(10).send(kConnectReply);
    play_login(socks);
}
inline const std::string kSocksControlSent = bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 127, 1, 2, 3, 0, 21});
inline const std::string kBindRequest = bytes({5, 2, 0, 1, 127, 1, 2, 3, 0, 21});
// A first BIND reply 192.168.1.2:5000, and a second one naming the peer.
inline const std::string kFirstBindReply = bytes({5, 0, 0, 1, 0xC0, 0xA8, 1, 2, 0x13, 0x88});
inline const std::string kSecondBindReply = bytes({5, 0, 0, 1, 127, 1, 2, 3, 0x9c, 0x41});

// Every transfer report line in the text becomes "<report NAME COUNT>\n"
// when its format holds and its figures agree: the time with two decimals,
// the rate as the bytes per hundredth of a second, truncated, in tenths.
inline std::string mask_reports(const std::string& text) {
    std::string out;
    size_t at = 0;
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t stop = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, stop - at);
        at = stop;
        const std::string middle = " bytes transferred in ", seconds = " seconds (", tail = " KB/sec)\n";
        size_t m = line.rfind(middle), s = line.rfind(seconds);
        size_t dash = m == std::string::npos ? std::string::npos : line.rfind(" - ", m);
        bool ok = line.rfind("File ", 0) == 0 && dash != std::string::npos && s != std::string::npos && s > m &&
                  line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        if (ok) {
            std::string name = line.substr(5, dash - 5);
            std::string count = line.substr(dash + 3, m - dash - 3);
            std::string time = line.substr(m + middle.size(), s - m - middle.size());
            std::string rate = line.substr(s + seconds.size(), line.size() - tail.size() - s - seconds.size());
            size_t tp = time.find('.'), rp = rate.find('.');
            ok = digits(count) && tp != std::string::npos && rp != std::string::npos && digits(time.substr(0, tp)) &&
                 time.size() - tp == 3 && digits(time.substr(tp + 1)) && digits(rate.substr(0, rp)) &&
                 rate.size() - rp == 2 && digits(rate.substr(rp + 1));
            if (ok) {
                unsigned long n = std::stoul(count);
                unsigned long elapsed = std::stoul(time.substr(0, tp)) * 100 + std::stoul(time.substr(tp + 1));
                unsigned long q = elapsed > 0 ? n / elapsed : 0;
                ok = std::stoul(rate.substr(0, rp)) == q / 10 && std::stoul(rate.substr(rp + 1)) == q % 10;
                if (ok) line = "<report " + name + " " + count + ">\n";
            }
        }
        out += line;
    }
    return out;
}

inline std::string report(const std::string& name, size_t count) {
    return "<report " + name + " " + std::to_string(count) + ">\n";
}

// A direct session against a scripted FTP server, in a local directory of
// its own: the server logs in, the lines typed, bye.
struct DirectStage {
    std::string addr = harness::next_loopback_address();
    harness::TempDir dir;
    Stage stage;
    Stage::Party& ftp = stage.accepted_on(addr, 21);

    harness::RunResult run(const std::string& typed, int timeout_ms = 10000) {
        EXPECT_TRUE(stage.start());
        auto r = harness::run_program(kTovarek, {addr}, "anonymous\n" + typed + "bye\n", timeout_ms, dir.path());
        EXPECT_TRUE(stage.join(timeout_ms));
        EXPECT_EQ(stage.failures(), "");
        return r;
    }
    std::string shown(const std::string& between) { return direct_banner() + login_output() + between + kGoodbye; }
};

}  // namespace ftptest
