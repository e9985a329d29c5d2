// What the ping client's tests share: the program, byte helpers, a matcher for
// texts with varying figures, a scripted UDP relay and checks of ICMP bytes.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace pingtest {

inline const std::string kPelmint = PELMINT_PATH;

std::string bytes(std::initializer_list<int> values);
std::string hex(const std::string& s);
// The four bytes of a dotted address; two bytes of a port, most significant first.
std::string ipv4_field(const std::string& dotted);
std::string port_field(uint16_t port);

// The usage text as the program writes it for `program`.
std::string usage_text(const std::string& program = kPelmint);

// Whether the text is the pattern, where each "{n}" in the pattern stands for
// an integer (an optional minus and one or more digits).
bool matches(const std::string& pattern, const std::string& text);

// The Internet checksum computed here on its own, over bytes [from, end).
uint16_t checksum_of(const std::string& s, size_t from = 0);
// Sets the checksum field of the ICMP message that starts at `at`.
void set_icmp_checksum(std::string& s, size_t at);

// Whether this process may open a raw ICMP socket (root or CAP_NET_RAW).
bool raw_sockets_allowed();

// A datagram and where it came from.
struct Datagram {
    std::string bytes;
    sockaddr_in from{};
};

// A scripted UDP relay on address:port (a port of the stack's choice).
class UdpPeer {
  public:
    explicit UdpPeer(const std::string& address);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    bool bound() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }  // host order
    // Waits (bounded) for the next datagram.
    bool receive(Datagram& d, int timeout_ms = 8000);
    void send_to(const sockaddr_in& to, const std::string& bytes);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace pingtest
