/*
 * Turns the bytes of a checker's connection into the steps of a SOCKS v5 server. Received bytes
 * gather in a buffer per connection, and step cuts off each complete message and hands it to
 * choose, credentials or request, which a derived script may override. A connection must first be
 * accepted on port 1080, or its bytes are dropped. Once relay has linked it to a second
 * connection, bytes and ends pass straight between the two and the parser is no longer used.
 */
#include "tests/check/world_script.h"

#include <cstring>

namespace checktest {

platform::Endpoint at(const char* address, uint16_t port) {
    platform::Endpoint e;
    platform::parse_numeric_address(address, &e);
    e.port = port;
    return e;
}

uint8_t WorldScript::choose(const std::string& methods) { return methods.find('\0') != std::string::npos ? 0 : 0xFF; }

void WorldScript::credentials(world::Conn c, uint8_t, const std::string&, const std::string&) {
    // The length is given because the string would otherwise end before its zero byte.
    world::send(c, std::string("\x01\x00", 2));
}

void WorldScript::request(world::Conn c, const WorldRequest& r) {
    if (r.command == 1) {
        relay(c, r);
    } else {
        reply(c, 7);
    }
}

void WorldScript::reply(world::Conn c, uint8_t rep, const platform::Endpoint& bound) {
    std::string r = {'\x05', static_cast<char>(rep), '\x00', '\x01'};
    r.append(reinterpret_cast<const char*>(bound.address), 4);
    r += static_cast<char>(bound.port >> 8);
    r += static_cast<char>(bound.port & 0xFF);
    world::send(c, r);
}

void WorldScript::relay(world::Conn c, const WorldRequest& r) {
    // Family 0 marks a name other than "localhost"; it is refused with REP 5 and no connection is
    // tried.
    world::Conn out = r.destination.family == 0 ? -1
                      : share_client_port_      ? world::connect_from(world::remote_of(c), r.destination)
                                                : world::connect(r.destination);
    if (out < 0) {
        reply(c, 5);
        return;
    }
    links_[c] = out;
    links_[out] = c;
    clients_[c].phase = Phase::Relayed;
    reply(c, 0, world::local_of(out));
}

void WorldScript::accepted(world::Conn c, uint16_t port) {
    if (port == 1080) {
        clients_[c] = Client{};
    } else {
        bind_accepted(c, port);
    }
}

void WorldScript::received(world::Conn c, const std::string& bytes) {
    // Looked up first, because a relayed client also stays in clients_ and its bytes would
    // otherwise go to the parser.
    if (auto link = links_.find(c); link != links_.end()) {
        world::send(link->second, bytes);
        return;
    }
    auto client = clients_.find(c);
    if (client == clients_.end()) return;
    client->second.buffer += bytes;
    step(c);
}

void WorldScript::ended(world::Conn c) {
    if (auto link = links_.find(c); link != links_.end()) world::shutdown_sending(link->second);
}

void WorldScript::step(world::Conn c) {
    // One delivery can hold several messages, so each round takes one. The phase only moves
    // forward, so greeting, credentials and request need three rounds at most.
    for (int round = 0; round < 8; ++round) {
        Client& cl = clients_[c];
        std::string& b = cl.buffer;
        auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
        if (cl.phase == Phase::Greeting) {
            if (b.size() < 2 || b.size() < 2u + byte(1)) return;
            uint8_t method = choose(b.substr(2, byte(1)));
            b.erase(0, 2u + byte(1));
            world::send(c, std::string{'\x05', static_cast<char>(method)});
            cl.phase = method == 0 ? Phase::Request : method == 2 ? Phase::Credentials : Phase::Done;
        } else if (cl.phase == Phase::Credentials) {
            // The order matters: each length byte is read only once it is known to have come. With
            // a 3-byte user the password's length is at index 5, and 255 bytes of each make 513.
            if (b.size() < 2 || b.size() < 3u + byte(1) || b.size() < 3u + byte(1) + byte(2u + byte(1))) return;
            size_t ulen = byte(1), plen = byte(2 + ulen);
            std::string user = b.substr(2, ulen), password = b.substr(3 + ulen, plen);
            uint8_t version = byte(0);
            b.erase(0, 3 + ulen + plen);
            cl.phase = Phase::Request;
            credentials(c, version, user, password);
        } else if (cl.phase == Phase::Request) {
            if (b.size() < 5) return;
            // Four bytes of head, the address and two of port: 4 + 4 + 2 = 10 or 4 + 16 + 2 = 22.
            // A name adds its length byte, so "localhost" gives 7 + 9 = 16.
            size_t length = byte(3) == 1 ? 10 : byte(3) == 4 ? 22 : byte(3) == 3 ? 7u + byte(4) : 0;
            if (length == 0) {
                world::close(c);
                return;
            }
            if (b.size() < length) return;
            WorldRequest r;
            r.raw = b.substr(0, length);
            r.command = byte(1);
            r.atyp = byte(3);
            r.port = static_cast<uint16_t>(byte(length - 2) << 8 | byte(length - 1));
            if (r.atyp == 1 || r.atyp == 4) {
                r.destination.family = r.atyp == 1 ? 4 : 6;
                std::memcpy(r.destination.address, b.data() + 4, r.atyp == 1 ? 4 : 16);
            } else if (b.substr(5, byte(4)) == "localhost") {
                r.destination = at("127.0.0.1", 0);
            }
            r.destination.port = r.port;
            b.erase(0, length);
            // Set before the call, since relay sets Relayed and a later Done would overwrite it.
            cl.phase = Phase::Done;
            request(c, r);
        } else {
            return;
        }
    }
}

}  // namespace checktest
