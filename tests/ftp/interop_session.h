// A session with a real vsftpd, directly or through a real SOCKS server's
// BIND (Dante or the lab server).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/ftp/data_session.h"
#include "tests/harness/servers.h"

namespace ftptest {

enum class Path { Direct, Dante, Lab };

inline std::string path_name(Path p) {
    switch (p) {
    case Path::Direct: return "Direct";
    case Path::Dante: return "DanteBind";
    default: return "LabBind";
    }
}

inline std::string random_bytes(size_t count) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string s(count, '\0');
    in.read(s.data(), static_cast<std::streamsize>(count));
    return s;
}

inline const std::string kVsftpdLoginInPub =
    "220 (vsFTPd 3.0.3)\r\nenter user name: 230 Login successful.\r\n"
    "ftp> 250 Directory successfully changed.\r\n"
    "ftp> 200 Switching to Binary mode.\r\nftp> ";
inline const std::string kVsftpdGoodbye = "221 Goodbye.\r\n";

class InteropSession {
  public:
    explicit InteropSession(Path path) : path_(path) {}

    // Starts the servers; false (with the reason) when one is missing.
    bool start(std::string* why) {
        if (!harness::Vsftpd::available()) {
            *why = "vsftpd is not installed";
            return false;
        }
        if (path_ != Path::Direct) {
            auto kind = path_ == Path::Dante ? harness::SocksServer::Dante : harness::SocksServer::Lab;
            if (!harness::SocksServer::available(kind)) {
                *why = harness::SocksServer::name(kind) + " is not installed";
                return false;
            }
            socks_ = std::make_unique<harness::SocksServer>(kind, harness::next_loopback_address());
            if (!socks_->start()) {
                *why = "the SOCKS server did not start";
                return false;
            }
        }
        if (!server_.start()) {
            *why = "vsftpd did not start";
            return false;
        }
        return true;
    }

    // Logs in, goes to the directory under the root (pub), sets binary
    // mode, runs the lines, says bye.
    harness::RunResult run(const std::string& directory, const std::string& lines, int timeout_ms = 120000) {
        std::vector<std::string> args = {server_.address()};
        std::string typed = "anonymous\ncd " + directory + "\nbin\n" + lines + "bye\n";
        if (socks_) {
            args.push_back(socks_->address());
            typed = "n\n" + typed;
        }
        return harness::run_program(kTovarek, args, typed, timeout_ms, local_.path());
    }

    // What the console shows around the commands' own output.
    std::string shown(const std::string& between) const {
        std::string banner = socks_ ? socks_banner(socks_->address()) + kAuthQuestion : direct_banner();
        return banner + kVsftpdLoginInPub + between + kVsftpdGoodbye;
    }

    // Whether the server saw its data connections come from the SOCKS server.
    void expect_data_through_socks() const {
        if (socks_) {
            EXPECT_NE(server_.log().find("Client \"" + socks_->address() + "\""), std::string::npos);
        }
    }

    harness::Vsftpd& server() { return server_; }
    const harness::TempDir& local() const { return local_; }

  private:
    Path path_;
    std::unique_ptr<harness::SocksServer> socks_;
    harness::Vsftpd server_{harness::next_loopback_address()};
    harness::TempDir local_;
};

}  // namespace ftptest
