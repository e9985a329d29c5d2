// Host names of the fakes: no resolver is asked. A dotted address
// resolves to itself, "localhost" to 127.0.0.1, anything else not at all.
#include <cstdio>
#include <cstring>

#include "platform/hosts.h"
#include "platform/net.h"

namespace platform {

bool lookup_host(const char* name, uint32_t* address, char* official, unsigned long size) {
    uint32_t found = std::strcmp(name, "localhost") == 0 ? 0x0100007Fu : inet_address(name);
    if (found == 0xFFFFFFFFu) return false;
    *address = found;
    if (size > 0) std::snprintf(official, size, "%s", name);
    return true;
}

}  // namespace platform
