// How many handles the process may hold.
#pragma once

#include <cstdint>

namespace platform {

struct DescriptorLimit {
    uint64_t before = 0;  // the soft limit the process started with
    uint64_t now = 0;     // the soft limit after raising
    uint64_t hard = 0;    // the hard limit after raising
};

// Raises the soft limit on open handles to the hard one, and with the
// privilege the hard one too, up to the system's ceiling (fs.nr_open).
DescriptorLimit raise_descriptor_limit(uint64_t wanted);

}  // namespace platform
