// Raw and UDP sockets over the peer: nothing leaves the process, and what a
// datagram socket receives comes from the peer.
#include <cstdio>
#include <cstring>

#include "platform/datagram.h"
#include "tests/fakes/peer.h"

namespace platform {
namespace {

int next_datagram_socket = 500;

}  // namespace

int protocol_number(const char* name) { return std::strcmp(name, "icmp") == 0 ? 1 : -1; }
Socket raw_socket(int) { return next_datagram_socket++; }
Socket udp_socket() { return next_datagram_socket++; }
int set_socket_flag(Socket, uint32_t option) { return option == kOptionDebug || option == kOptionDontRoute ? 0 : -1; }

long send_datagram(Socket, const void* bytes, unsigned long count, uint32_t, uint16_t) {
    touch_bytes(bytes, count);
    return static_cast<long>(count);
}

long receive_datagram(Socket, void* buffer, unsigned long max, uint32_t* address, uint16_t* port) {
    long got = fake_peer().datagram(buffer, max);
    if (got < 0) return -1;
    *address = 0x0100007Fu;
    *port = 0;
    return got;
}

void error_report(const char* label, int error) { std::fprintf(stderr, "%s: %s\n", label, std::strerror(error)); }

}  // namespace platform
