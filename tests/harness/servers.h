// Real servers from Debian's packages, each on a loopback address of its own
// with a private configuration, started in the foreground and stopped by PID.
#pragma once

#include <string>

#include "tests/harness/harness.h"

namespace harness {

// vsftpd with anonymous login; its root holds pub/, writable by the server.
class Vsftpd {
  public:
    explicit Vsftpd(const std::string& address);
    // A line of vsftpd.conf beside the fixture's own, before start.
    void add_setting(const std::string& line);
    bool start();
    void stop() { daemon_.stop(); }
    const std::string& address() const { return address_; }
    std::string root() const { return dir_.file("root"); }
    std::string pub() const { return dir_.file("root/pub"); }
    // The protocol log: every command and reply.
    std::string log() const { return read_file(dir_.file("vsftpd.log")); }
    static bool available();

  private:
    std::string address_;
    TempDir dir_;
    Daemon daemon_;
};

// A SOCKS v5 server on address:1080: Dante, microsocks or the lab server.
class SocksServer {
  public:
    enum Kind { Dante, Microsocks, Lab };
    // With a user name, the server asks for user name and password.
    SocksServer(Kind kind, const std::string& address, const std::string& user = "", const std::string& password = "");
    bool start();
    void stop() { daemon_.stop(); }
    const std::string& address() const { return address_; }
    std::string log() const { return read_file(dir_.file("socks.log")); }
    pid_t pid() const { return daemon_.pid(); }
    static bool available(Kind kind);
    static std::string name(Kind kind);

  private:
    Kind kind_;
    std::string address_, user_, password_;
    TempDir dir_;
    Daemon daemon_;
};

// The lab server's path, set by the build.
std::string labsocks_path();

}  // namespace harness
