// A SOCKS v5 server for the tests, made of one small script per fault: each
// connection the server accepts runs the test's script on its own thread,
// with the steps below to speak the protocol. Every wait is bounded.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace checktest {

struct Request {
    uint8_t command = 0, atyp = 0;
    std::vector<uint8_t> raw;        // the whole request as it came
    sockaddr_storage destination{};  // for ATYP 1 and 4; a name resolves "localhost" only
    std::string name;
    uint16_t port = 0;  // host order
};

// One client of the server's.
struct Client {
    int fd = -1;
    std::string address;  // the server's own
    // The methods the client offers; false when its greeting did not come.
    bool read_greeting(std::vector<uint8_t>* offered) const;
    // Reads the greeting and chooses `method` when it is offered, else answers
    // 05 ff; true when `method` was chosen.
    bool greet(uint8_t method) const;
    // An RFC 1929 message (or the kit's: any version); false when it did not come.
    bool read_credentials(uint8_t* version, std::string* user, std::string* password) const;
    bool read_request(Request* r) const;
    void send(const std::string& bytes) const;
    // A reply with an IPv4 BND.
    void reply(uint8_t rep, const std::string& bound = "0.0.0.0", uint16_t port = 0) const;
    // CONNECT done right: to the destination, then the bytes both ways and
    // each end passed on, until both sides closed.
    void relay(const Request& r) const;
    // Holds the connection until the client ends it.
    void hold() const;
};

class ScriptServer {
  public:
    using Script = std::function<void(const Client&)>;
    ScriptServer(const std::string& address, Script script);
    ~ScriptServer();
    bool start();
    const std::string& address() const { return address_; }
    // SERVER for sockscheck: ADDRESS:PORT.
    std::string server() const { return address_ + ":1080"; }

  private:
    void serve();
    std::string address_;
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> clients_;
};

// Sockets a script works with, bound to `address` (port 0: any).
int udp_socket(const std::string& address, uint16_t port = 0);
int tcp_listener(const std::string& address, uint16_t port = 0);
uint16_t local_port(int fd);
std::string text_of(const sockaddr_storage& a);  // "127.0.0.1:80"
bool readable(int fd, int ms);
// Exactly `count` bytes, each wait bounded (4 s); false on a close or a time-out.
bool read_exact(int fd, uint8_t* buffer, size_t count);
void send_to(int fd, const std::string& bytes, const sockaddr_storage& to);
sockaddr_storage endpoint(const std::string& address, uint16_t port);

}  // namespace checktest
