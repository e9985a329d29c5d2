// A SOCKS v5 server's script in check_world: it parses what the checker sends
// and hands each step to the fault's script, which answers as it likes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "check/check_state.h"
#include "tests/fakes/check_world.h"

namespace checktest {

struct WorldRequest {
    uint8_t command = 0, atyp = 0;
    std::string raw;                 // as it came
    platform::Endpoint destination;  // ATYP 1 and 4; a name "localhost" is 127.0.0.1
    uint16_t port = 0;
};

class WorldScript : public world::Server {
  public:
    // The method chosen from those offered: 0 when offered, else 255.
    virtual uint8_t choose(const std::string& methods);
    // The sub-negotiation (in any version): 01 00 by default.
    virtual void credentials(world::Conn c, uint8_t version, const std::string& user, const std::string& password);
    // The request: CONNECT relayed, every other command REP 7 by default.
    virtual void request(world::Conn c, const WorldRequest& r);
    // A connection to a listener of the script's own (a BIND's).
    virtual void bind_accepted(world::Conn, uint16_t) {}
    virtual void udp(world::Conn, const platform::Endpoint&, const std::string&) {}

    void accepted(world::Conn c, uint16_t port) override;
    void received(world::Conn c, const std::string& bytes) override;
    void ended(world::Conn c) override;
    void datagram(world::Conn socket, const platform::Endpoint& from, const std::string& bytes) override {
        udp(socket, from, bytes);
    }

  protected:
    static void reply(world::Conn c, uint8_t rep, const platform::Endpoint& bound = platform::Endpoint{});
    // CONNECT done right: to the destination, bytes and ends passed on.
    void relay(world::Conn c, const WorldRequest& r);
    // Relayed connections leave from the client's own address and port.
    bool share_client_port_ = false;

  private:
    enum class Phase { Greeting, Credentials, Request, Relayed, Done };
    struct Client {
        Phase phase = Phase::Greeting;
        std::string buffer;
    };
    void step(world::Conn c);
    std::map<world::Conn, Client> clients_;
    std::map<world::Conn, world::Conn> links_;  // a relayed connection's two sides, both ways
};

platform::Endpoint at(const char* address, uint16_t port);

}  // namespace checktest
