// Raw and UDP sockets of the fuzz targets: nothing leaves the process, and
// what a datagram socket receives comes from the fuzzer's input.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/datagram.h"
#include "platform/net_fake.h"

namespace platform {
namespace {

int next_datagram_socket = 500;

}  // namespace

int protocol_number(const char* name) { return std::strcmp(name, "icmp") == 0 ? 1 : -1; }
Socket raw_socket(int) { return next_datagram_socket++; }
Socket udp_socket() { return next_datagram_socket++; }
int set_socket_flag(Socket, uint32_t option) { return option == kOptionDebug || option == kOptionDontRoute ? 0 : -1; }

long send_datagram(Socket, const void* bytes, unsigned long count, uint32_t, uint16_t) {
    // Touch every byte, so that a count past the end of a buffer shows.
    const volatile unsigned char* p = static_cast<const unsigned char*>(bytes);
    unsigned sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += p[i];
    (void)sum;
    return static_cast<long>(count);
}

long receive_datagram(Socket, void* buffer, unsigned long max, uint32_t* address, uint16_t* port) {
    if (fake_net_exhausted()) return -1;
    *address = 0x0100007Fu;
    *port = 0;
    return static_cast<long>(fake_take_bytes(buffer, max));
}

void error_report(const char* label, int error) { std::fprintf(stderr, "%s: %s\n", label, std::strerror(error)); }

}  // namespace platform
