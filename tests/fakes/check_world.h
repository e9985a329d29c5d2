// The network, the clock and the programs that sockscheck's second build
// (check_world) runs over: an in-process world in which a test's scripted
// SOCKS server and the checker's own echo peers exchange bytes, datagrams and
// connections deterministically, and time passes only when every party waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/endpoint.h"

namespace world {

// A connection or socket of the server's side, by number.
using Conn = int;

// What the test's server does; each callback runs at once, inside the
// checker's call that caused it.
class Server {
  public:
    virtual ~Server() = default;
    virtual void accepted(Conn /*c*/, uint16_t /*port*/) {}
    virtual void received(Conn /*c*/, const std::string& /*bytes*/) {}
    virtual void ended(Conn /*c*/) {}
    virtual void datagram(Conn /*socket*/, const platform::Endpoint& /*from*/, const std::string& /*bytes*/) {}
};

// Starts a world: the server listens on `server` (its port too), the
// machine's addresses are `local` (the checker's) and the server's.
void begin(Server* server, const platform::Endpoint& server_at, const platform::Endpoint& local);
void end();

// For the server's script.
void send(Conn c, const std::string& bytes);
void close(Conn c);  // both directions
void shutdown_sending(Conn c);
// A listener of the server's; its port.
uint16_t listen(const std::string& address, uint16_t port = 0);
// A connection from the server's address to `to`; -1 when refused.
Conn connect(const platform::Endpoint& to);
// The same from `from`, which another connection may hold: a kernel lets
// connections to different far ends share an address and port.
Conn connect_from(const platform::Endpoint& from, const platform::Endpoint& to);
// A datagram socket of the server's on `address`; its port in *port.
Conn udp_open(const std::string& address, uint16_t* port);
void udp_send(Conn socket, const platform::Endpoint& to, const std::string& bytes);
void udp_close(Conn socket);
platform::Endpoint local_of(Conn c);  // the server side's own end
platform::Endpoint remote_of(Conn c);

// What the checker did that a test may assert: every connection attempt
// and datagram to an address that is neither the server's nor the checker's.
const std::vector<std::string>& strays();

// kit.*: the programs that find_program finds, and what each run prints.
struct Program {
    std::string output;
    int status = 0;
    bool timed_out = false;
};
void set_program(const std::string& name, const Program& run);
// The argument vectors the runs got, by program name.
const std::map<std::string, std::vector<std::vector<std::string>>>& runs();

}  // namespace world
