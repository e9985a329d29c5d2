// shadowsocks-libev as a SOCKS server: `ss-local -u` on address:1080 with its
// UDP relay, tunnelling to a private `ss-server -u` on the same loopback
// address; one configuration and password made for this run.
#pragma once

#include <string>

#include "tests/harness/harness.h"

namespace harness {

class Shadowsocks {
  public:
    explicit Shadowsocks(const std::string& address);
    // Starts ss-server, then ss-local; true once address:1080 accepts.
    bool start();
    void stop();
    const std::string& address() const { return address_; }
    static int port() { return 1080; }
    // ss-server's log, then ss-local's.
    std::string log() const;
    pid_t pid() const { return local_.pid(); }
    static bool available();
    // Off the package's own 8388, which a system ss-server may hold.
    static constexpr int kServerPort = 8389;

  private:
    std::string address_;
    TempDir dir_;
    Daemon server_, local_;
};

}  // namespace harness
