// OpenSSH's dynamic forwarding as a SOCKS server: `ssh -D address:1080` logged
// in with a key of its own to a private sshd on the same loopback address.
// Nothing of the machine's own ssh set-up is read or used.
#pragma once

#include <string>

#include "tests/harness/harness.h"

namespace harness {

class SshDynamic {
  public:
    explicit SshDynamic(const std::string& address);
    // Makes the keys, starts sshd, then ssh; true once address:1080 accepts.
    bool start();
    void stop();
    const std::string& address() const { return address_; }
    static int port() { return 1080; }
    // sshd's log, then ssh's.
    std::string log() const;
    pid_t pid() const { return client_.pid(); }
    static bool available();
    // The port the private sshd listens on (off 22, where a system sshd may
    // hold the wildcard address).
    static constexpr int kSshdPort = 2222;

  private:
    std::string address_;
    TempDir dir_;
    Daemon sshd_, client_;
};

}  // namespace harness
