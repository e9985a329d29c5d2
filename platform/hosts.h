// Host names: their address together with their official name.
#pragma once

#include <cstdint>

namespace platform {

// gethostbyname: the first IPv4 address of the name and the entry's official
// name, cut to `size` bytes with its zero. False when the name does not resolve.
bool lookup_host(const char* name, uint32_t* address, char* official, unsigned long size);

}  // namespace platform
