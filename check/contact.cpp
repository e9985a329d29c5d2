#include "check/contact.h"

#include <cstdlib>
#include <cstring>

namespace check {
bool parse_network(const char* text, Network* out) {
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr || slash == text || static_cast<size_t>(slash - text) >= 64) return false;
    char address[64];
    std::memcpy(address, text, static_cast<size_t>(slash - text));
    address[slash - text] = '\0';
    Network n;
    if (!platform::parse_numeric_address(address, &n.address)) return false;
    const char* digits = slash + 1;
    if (*digits < '0' || *digits > '9' || std::strlen(digits) > 3) return false;
    char* end = nullptr;
    long prefix = std::strtol(digits, &end, 10);
    int bits = n.address.family == 4 ? 32 : 128;
    if (*end != '\0' || prefix > bits) return false;
    n.prefix = static_cast<int>(prefix);
    for (int bit = n.prefix; bit < bits; ++bit) {
        n.address.address[bit / 8] = static_cast<uint8_t>(n.address.address[bit / 8] & ~(0x80u >> (bit % 8)));
    }
    *out = n;
    return true;
}

bool in_network(const platform::Endpoint& address, const Network& network) {
    if (address.family != network.address.family) return false;
    for (int bit = 0; bit < network.prefix; ++bit) {
        uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((address.address[bit / 8] & mask) != (network.address.address[bit / 8] & mask)) return false;
    }
    return true;
}

bool may_contact(const CheckState& s, const platform::Endpoint& e) {
    if (platform::same_address(e, s.server)) return true;
    for (int i = 0; i < s.options.bound_ok_count; ++i) {
        if (in_network(e, s.options.bound_ok[i])) return true;
    }
    return false;
}

}  // namespace check
