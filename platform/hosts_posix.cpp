/*
 * Resolves a name through the system resolver and copies out its first IPv4 address, kept in
 * network byte order, and the official name; both are copied because the resolver may reuse its
 * result storage on the next call.
 */
#include "platform/hosts.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace platform {

bool lookup_host(const char* name, uint32_t* address, char* official, unsigned long size) {
    hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list[0] == nullptr) {
        return false;
    }
    std::memcpy(address, host->h_addr_list[0], 4);
    if (size > 0) std::snprintf(official, size, "%s", host->h_name != nullptr ? host->h_name : name);
    return true;
}

}  // namespace platform
