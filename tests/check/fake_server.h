// A small SOCKS v5 server for the tests, with one fault at a time: it takes
// method 0 alone and refuses every command it does not need for its fault.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace checktest {

enum class Fault {
    RelayNeverForwards,        // UDP ASSOCIATE granted; the relay takes datagrams and drops them
    ConnectGrantedThenClosed,  // CONNECT REP 0, then the connection closes
    SecondBindReplyRep1,       // BIND's first reply REP 0; after the connection, a second with REP 1
    StallsAfterRequest,        // the greeting is answered, a request never
    GarbageReply,              // CONNECT answered with an address type that does not exist
    ShortReply,                // CONNECT answered with half a reply, then the connection closes
    LongMethodReply,           // the method selection followed by 300 bytes of junk
    WantsAuthentication,       // 05 ff to every greeting
};

class FakeServer {
  public:
    FakeServer(const std::string& address, Fault fault);
    ~FakeServer();
    bool start();
    // The first relay's port for RelayNeverForwards, once an association exists.
    int relay_port() const { return relay_port_; }

  private:
    void serve();
    void serve_client(int fd);
    std::string address_;
    Fault fault_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> relay_port_{0};
    std::thread thread_;
};

}  // namespace checktest
