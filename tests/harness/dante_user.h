// Dante that asks every client for a user name and password (RFC 1929 only),
// checked against a system account made for this run and removed at stop.
#pragma once

#include <string>

#include "tests/harness/harness.h"

namespace harness {

class DanteUser {
  public:
    explicit DanteUser(const std::string& address);
    ~DanteUser();
    DanteUser(const DanteUser&) = delete;
    DanteUser& operator=(const DanteUser&) = delete;
    // Makes the account, then starts Dante on address:1080.
    bool start();
    void stop();
    const std::string& address() const { return address_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    std::string log() const { return read_file(dir_.file("socks.log")); }
    pid_t pid() const { return daemon_.pid(); }
    // Dante, and root to make the account.
    static bool available();

  private:
    void remove_user();
    std::string address_, user_, password_;
    bool user_made_ = false;
    TempDir dir_;
    Daemon daemon_;
};

}  // namespace harness
