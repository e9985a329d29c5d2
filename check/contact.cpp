/*
 * Decides whether an endpoint may be contacted: the server's own address passes, and anything else
 * must lie in one of the networks from the options. parse_network builds such networks from text,
 * and its range check keeps the prefix comparison inside the address bytes.
 */
#include "check/contact.h"

#include <cstring>

namespace check {
namespace {

bool in_network(const Network& n, const platform::Endpoint& e) {
    if (n.address.family != e.family) return false;
    int whole = n.prefix / 8, rest = n.prefix % 8;
    if (std::memcmp(n.address.address, e.address, static_cast<size_t>(whole)) != 0) return false;
    if (rest == 0) return true;
    // For /20, two bytes match whole and the mask 0xF0 compares half of the third. Whole-byte
    // prefixes returned earlier, so /32 never reads a fifth byte.
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (n.address.address[whole] & mask) == (e.address[whole] & mask);
}

}  // namespace

bool parse_network(const char* text, Network* out) {
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr || slash == text || slash[1] == '\0') return false;
    char address[64];
    size_t length = static_cast<size_t>(slash - text);
    if (length >= sizeof address) return false;
    std::memcpy(address, text, length);
    address[length] = '\0';
    Network n;
    if (!platform::parse_numeric_address(address, &n.address)) return false;
    int prefix = 0, digits = 0;
    for (const char* p = slash + 1; *p != '\0'; ++p) {
        // Three digits at most, so the sum cannot overflow.
        if (*p < '0' || *p > '9' || ++digits > 3) return false;
        prefix = prefix * 10 + (*p - '0');
    }
    if (prefix > (n.address.family == 6 ? 128 : 32)) return false;
    n.prefix = prefix;
    *out = n;
    return true;
}

bool may_contact(const CheckState& s, const platform::Endpoint& e) {
    if (platform::same_address(e, s.server)) return true;
    for (int i = 0; i < s.options.bound_ok_count; ++i) {
        if (in_network(s.options.bound_ok[i], e)) return true;
    }
    return false;
}

}  // namespace check
