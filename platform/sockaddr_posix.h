// What the socket services of platform/ share: an Endpoint as the system's
// socket address and back, and an error number as a NetResult. For the
// *_posix.cpp files alone.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/endpoint.h"

namespace platform {

inline socklen_t to_sockaddr(const Endpoint& e, sockaddr_storage* sa) {
    std::memset(sa, 0, sizeof *sa);
    if (e.family == 6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(sa);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(e.port);
        std::memcpy(&s6->sin6_addr, e.address, 16);
        return sizeof *s6;
    }
    auto* s4 = reinterpret_cast<sockaddr_in*>(sa);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(e.port);
    std::memcpy(&s4->sin_addr, e.address, 4);
    return sizeof *s4;
}

inline bool from_sockaddr(const sockaddr* sa, Endpoint* e) {
    *e = Endpoint{};
    if (sa->sa_family == AF_INET6) {
        auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
        // An IPv4 peer seen through an IPv6 socket is shown as IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
            e->family = 4;
            std::memcpy(e->address, reinterpret_cast<const uint8_t*>(&s6->sin6_addr) + 12, 4);
        } else {
            e->family = 6;
            std::memcpy(e->address, &s6->sin6_addr, 16);
        }
        e->port = ntohs(s6->sin6_port);
        return true;
    }
    if (sa->sa_family == AF_INET) {
        auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
        e->family = 4;
        std::memcpy(e->address, &s4->sin_addr, 4);
        e->port = ntohs(s4->sin_port);
        return true;
    }
    return false;
}

inline NetResult result_of_errno(int error) {
    switch (error) {
    case 0: return NetResult::Done;
    case EINPROGRESS:
    case EAGAIN: return NetResult::WouldBlock;
    case ECONNREFUSED: return NetResult::Refused;
    case EPIPE:
    case ECONNRESET: return NetResult::Closed;
    case ETIMEDOUT: return NetResult::TimedOut;
    }
    return NetResult::Failed;
}

}  // namespace platform
