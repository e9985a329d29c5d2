// Raw-socket clients and a started labsocks for the lab server's tests.
#pragma once

#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness/harness.h"

namespace labtest {

std::string bytes(std::initializer_list<int> values);
std::string ipv4_field(const std::string& dotted);  // 4 bytes, network order
std::string port_field(uint16_t port);              // 2 bytes, network order
std::string endpoint_field(const sockaddr_in& endpoint);
std::string hex(const std::string& data);

std::string request_ipv4(int command, const std::string& address, uint16_t port);
std::string request_name(int command, const std::string& name, uint16_t port);
std::string sub_negotiation(int version, const std::string& user, const std::string& password);

// One socket, closed when it goes; every receive is bounded.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool send(const std::string& data);
    // Up to count bytes: fewer when the peer closed or the time ran out.
    std::string receive(size_t count, int timeout_ms = 5000);
    std::string receive_all(int timeout_ms = 10000);  // until end of stream
    bool ends(int timeout_ms = 3000);                 // the next read sees end of stream or a reset
    void shutdown_write();
    sockaddr_in local() const;
    sockaddr_in peer() const;
    void close();

  private:
    int fd_ = -1;
};

// A TCP connection to address:port, from the local address `from` when given.
Socket connect_tcp(const std::string& address, int port, const std::string& from = "");
// A UDP socket bound to address (port of the stack's choice).
Socket udp_socket(const std::string& address);
bool send_datagram(const Socket& s, const sockaddr_in& to, const std::string& data);
// One datagram, or empty when none came in time.
std::string receive_datagram(const Socket& s, int timeout_ms);

class Listener {
  public:
    explicit Listener(const std::string& address, bool listening = true);
    int port() const;
    Socket accept(int timeout_ms = 5000);

  private:
    Socket socket_;
};

sockaddr_in endpoint(const std::string& address, uint16_t port);

// labsocks on a loopback address of its own, logging to a private file.
class LabServer {
  public:
    LabServer();
    bool start(const std::vector<std::string>& extra_args = {});
    bool started() const { return run_ != nullptr; }
    const std::string& address() const { return address_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string log_path() const { return dir_.file("lab.log"); }
    std::string log() const;
    // Waits until the log holds text (bounded).
    bool wait_for_log(const std::string& text, int timeout_ms = 5000) const;
    void signal(int sig) { run_->signal(sig); }
    harness::RunResult stop(int sig = SIGTERM);

    // A connection that has passed the greeting (method 0) or the sub-negotiation.
    Socket negotiated(const std::string& from = "");

    static const int kPort = 1080;

  private:
    harness::TempDir dir_;
    std::string address_;
    std::unique_ptr<harness::ProgramRun> run_;
    std::vector<std::string> args_;
    bool user_password_ = false;
};

// Tests that run one server and expect it to end cleanly: status 0, nothing on standard error
// (a sanitizer report would show there).
class LabTest : public ::testing::Test {
  protected:
    void TearDown() override;
    LabServer server;
};

// The calling thread, and what it starts from then on, in a network namespace
// of its own with only loopback up: nothing sent there can leave the machine.
// The thread returns to its namespace when this goes.
class PrivateNetwork {
  public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    bool entered() const { return entered_; }
    // Runs ip(8) with args inside; true when it ended with status 0.
    bool ip(const std::vector<std::string>& args);

  private:
    int previous_ = -1;
    bool entered_ = false;
};

// LabTest in a private network: every test that names a destination the
// server must not reach runs here, so that even a fault cannot send a packet.
class LabIsolated : public LabTest {
  protected:
    void SetUp() override;
    PrivateNetwork network;
};

extern const char kUser[];
extern const char kPassword[];

}  // namespace labtest
