// Real servers from Debian's packages, each on a loopback address of its own
// with a private configuration, started in the foreground and stopped by PID.
#pragma once

#include <string>

#include "tests/harness/harness.h"

namespace harness {

// vsftpd with anonymous login; its root holds pub/, writable by the server.
class Vsftpd {
  public:
    explicit Vsftpd(const std::string& address, int port = 21);
    // A line of vsftpd.conf beside the fixture's own, before start.
    void add_setting(const std::string& line);
    bool start();
    void stop() { daemon_.stop(); }
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    std::string root() const { return dir_.file("root"); }
    std::string pub() const { return dir_.file("root/pub"); }
    // The protocol log: every command and reply.
    std::string log() const { return read_file(dir_.file("vsftpd.log")); }
    static bool available();

  private:
    std::string address_;
    int port_;
    TempDir dir_;
    Daemon daemon_;
};

// A SOCKS v5 server on address:port (1080 unless told): Dante, microsocks or the lab server.
class SocksServer {
  public:
    enum Kind { Dante, Microsocks, Lab };
    // With a user name, the server asks for user name and password.
    SocksServer(Kind kind, const std::string& address, const std::string& user = "", const std::string& password = "",
                int port = 1080);
    bool start();
    void stop() { daemon_.stop(); }
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    std::string log() const { return read_file(dir_.file("socks.log")); }
    pid_t pid() const { return daemon_.pid(); }
    static bool available(Kind kind);
    static std::string name(Kind kind);

  private:
    Kind kind_;
    std::string address_, user_, password_;
    int port_;
    TempDir dir_;
    Daemon daemon_;
};

// A system user of this test's own, with a password and no home or shell,
// for servers that check the system's password database (Dante's
// "username" method); removed at the end of the test. Needs root.
class SystemUser {
  public:
    SystemUser();
    ~SystemUser();
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }

  private:
    std::string name_, password_;
    bool made_ = false;
};

// The lab server's path, set by the build.
std::string labsocks_path();

}  // namespace harness
