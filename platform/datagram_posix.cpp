/*
 * Creates raw and UDP sockets for IPv4 and moves one datagram per call through them. No state is
 * kept between calls, and the caller owns each socket. Addresses pass through untouched as 32-bit
 * values in network order, while ports are swapped to and from host order. An interrupted send or
 * receive is tried again; other failures give -1 with errno left set.
 */
#include "platform/datagram.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

int protocol_number(const char* name) {
    // The entry lives in storage that a later look-up may overwrite, so only its number is handed
    // out.
    protoent* entry = getprotobyname(name);
    return entry == nullptr ? -1 : entry->p_proto;
}

Socket raw_socket(int protocol) { return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol); }

Socket udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

int set_socket_flag(Socket s, uint32_t option) {
    int name = 0;
    if (option == kOptionDebug) {
        name = SO_DEBUG;
    } else if (option == kOptionDontRoute) {
        name = SO_DONTROUTE;
    } else {
        // No system call has failed here, so errno is set by hand for callers that read the reason
        // from it.
        errno = EINVAL;
        return -1;
    }
    int one = 1;
    return setsockopt(s, SOL_SOCKET, name, &one, sizeof one);
}

long send_datagram(Socket s, const void* bytes, unsigned long count, uint32_t address, uint16_t port) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    for (;;) {
        ssize_t r = sendto(s, bytes, count, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

long receive_datagram(Socket s, void* buffer, unsigned long max, uint32_t* address, uint16_t* port) {
    for (;;) {
        sockaddr_in from;
        std::memset(&from, 0, sizeof from);
        // recvfrom overwrites the length, so it is set again for each try.
        socklen_t length = sizeof from;
        ssize_t r = recvfrom(s, buffer, max, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Zero is a valid result, an empty datagram, and still fills in the sender.
        if (r >= 0) {
            *address = from.sin_addr.s_addr;
            *port = ntohs(from.sin_port);
            return static_cast<long>(r);
        }
        if (errno != EINTR) return -1;
    }
}

void error_report(const char* label, int error) {
    // Through the same stream as perror, after whatever the caller wrote there.
    std::fprintf(stderr, "%s: %s\n", label, std::strerror(error));
}

}  // namespace platform
