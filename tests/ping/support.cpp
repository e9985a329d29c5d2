/*
 * Builds and checks the byte strings and texts that the ping tests compare, and runs the relay end
 * of a UDP exchange. Packets are held as std::string, with multi-byte fields most significant byte
 * first. A test constructs a UdpPeer, confirms bound(), reads port(), then passes the sender
 * address filled in by receive() to send_to() to answer.
 */
#include "tests/ping/support.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace pingtest {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string hex(const std::string& s) {
    std::string out;
    // Two digits, a space and the terminator fill the four bytes; the output therefore ends with a
    // space.
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

std::string ipv4_field(const std::string& dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    // inet_pton stores the address in network order, so its memory can be copied without swapping.
    return std::string(reinterpret_cast<const char*>(&a), 4);
}

std::string port_field(uint16_t port) { return bytes({port >> 8, port & 0xff}); }

std::string usage_text(const std::string& program) {
    return "Usage:  " + program +
           " [-?drv] <host> [zelkd_addr] [size [packets]]\n\nWhere:\n"
           "d          - Turn debug on.\n"
           "r          - Bypass the normal routing tables.\n"
           "v          - Verbose output. Include all ICMP packets received.\n"
           "host       - Destination.\n"
           "zelkd_addr - IP address of socks server \n"
           "             Specify the address to get socks support \n"
           "             Otherwise it is a standard ping command \n"
           "             Delay between ping is 3 sec. if socksified \n"
           "size       - The size of data portion of the packet.\n"
           "packets    - The number of Echo Request packets to send.\n";
}

// Digits are taken greedily without backtracking: "{n} ms" matches "-12 ms", but "{n}5" can't
// match "125".
bool matches(const std::string& pattern, const std::string& text) {
    const std::string hole = "{n}";
    size_t p = 0, t = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, hole.size(), hole) == 0) {
            if (t < text.size() && text[t] == '-') ++t;
            size_t digits = t;
            while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
            if (t == digits) return false;
            p += hole.size();
            continue;
        }
        if (t >= text.size() || pattern[p] != text[t]) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

uint16_t checksum_of(const std::string& s, size_t from) {
    uint32_t sum = 0;
    for (size_t i = from; i < s.size(); i += 2) {
        uint32_t high = static_cast<unsigned char>(s[i]);
        // An odd last byte is padded with a zero low byte: 45 00 01 sums 0x4500 + 0x0100, giving
        // 0xb9ff.
        uint32_t low = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        sum += high << 8 | low;
    }
    while (sum >> 16) sum = (sum >> 16) + (sum & 0xffff);
    return static_cast<uint16_t>(~sum & 0xffff);
}

void set_icmp_checksum(std::string& s, size_t at) {
    // The sum covers its own field, so that must be zero first. The message is taken to run to the
    // end of the string.
    s[at + 2] = s[at + 3] = 0;
    uint16_t value = checksum_of(s, at);
    s[at + 2] = static_cast<char>(value >> 8);
    s[at + 3] = static_cast<char>(value & 0xff);
}

bool raw_sockets_allowed() {
    int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0) return false;
    close(raw);
    return true;
}

UdpPeer::UdpPeer(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one and getsockname reads it back into the same
    // struct.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    socklen_t length = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        if (fd_ >= 0) close(fd_);
        // Marks the peer as unbound, which also keeps the destructor from closing the descriptor
        // again.
        fd_ = -1;
        return;
    }
    port_ = ntohs(sa.sin_port);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) close(fd_);
}

bool UdpPeer::receive(Datagram& d, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // Zero from poll is a time-out and a negative value an error; both return false.
    if (fd_ < 0 || poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    socklen_t length = sizeof d.from;
    ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&d.from), &length);
    if (got < 0) return false;
    // An empty datagram still counts as received, with empty bytes.
    d.bytes.assign(buffer, static_cast<size_t>(got));
    return true;
}

void UdpPeer::send_to(const sockaddr_in& to, const std::string& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace pingtest
