// A small SOCKS v5 server for the tests that plays a script per connection:
// each test says in a few lines how its server misbehaves.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loadtest {

// One client connection of the fake, with blocking steps bounded in time.
class Connection {
  public:
    Connection(int fd, int index, std::atomic<bool>& stop) : fd_(fd), index_(index), stop_(stop) {}
    int index() const { return index_; }  // 0 for the first connection (the probe)
    std::string peer_address() const;     // the client's address, dotted
    // The greeting (05 N METHODS...), answered with 05 00.
    bool greet();
    // A request whole; its command in *command.
    bool read_request(int* command = nullptr);
    // The greeting answered a byte at a time, then the request.
    bool read_request_after_bytewise_greeting();
    bool send(const std::string& bytes);
    // One byte per segment, 2 ms apart: the client's receives cut anywhere.
    bool send_bytewise(const std::string& bytes);
    // A reply of REP with the bound address 127.0.0.1:0.
    bool reply(int rep);
    // Echoes what comes until the client closes.
    void echo();
    // Waits until the client closes (or the fake stops).
    void until_closed();
    // Ends with a reset instead of a close.
    void reset();

  private:
    bool read_exact(size_t n, std::string* into);
    int fd_;
    int index_;
    std::atomic<bool>& stop_;
};

class FakeSocks {
  public:
    using Script = std::function<void(Connection&)>;
    FakeSocks(const std::string& address, Script script) : address_(address), script_(std::move(script)) {}
    ~FakeSocks();
    bool start();
    int connections() const { return count_.load(); }

  private:
    void serve();
    std::string address_;
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> clients_;
};

}  // namespace loadtest
