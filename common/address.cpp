/*
 * Turns command-line text into an IPv4 address and a port, and builds the socket record from such
 * values. The address comes out in network order but the port in host order, while the record
 * stores both unchanged, so the caller must convert the port first.
 */
#include "common/address.h"

#include <cstring>

ServerAddressRecord ipv4_record(uint32_t address, uint16_t port) {
    ServerAddressRecord record;
    record.family = 2;
    record.port = port;
    record.address = address;
    return record;
}

// An empty text counts as dotted too, as both lengths are 0, and "1.2" passes here though
// parse_ipv4_address refuses it.
bool dotted_text(const char* text) { return std::strspn(text, ".0123456789") == std::strlen(text); }

bool parse_ipv4_address(const char* text, uint32_t* address) {
    uint8_t bytes[4];
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        // No leading zero: "010" is no number that inet_pton takes.
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
        unsigned value = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
            if (digits == 3) return false;
            value = value * 10 + static_cast<unsigned>(*p - '0');
        }
        if (value > 255) return false;
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (*p != '\0') return false;
    std::memcpy(address, bytes, 4);  // network order: the first number first
    return true;
}

// The host is copied before the port is checked, so it is filled even when a bad port gives
// Malformed. It may be empty: ":80" gives Port.
PortSplit split_host_port(const char* text, char* host, size_t host_size, uint16_t* port) {
    const char* colon = std::strchr(text, ':');
    size_t host_length = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (host_length >= host_size) return PortSplit::Malformed;
    std::memcpy(host, text, host_length);
    host[host_length] = '\0';
    if (colon == nullptr) return PortSplit::NoPort;
    // Digits only: no sign, no blank, nothing after them; never wrapped.
    const char* p = colon + 1;
    unsigned value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Stopping at the sixth digit keeps the value at 99999 or less, so it cannot wrap into the
        // valid range.
        if (++digits > 5) return PortSplit::Malformed;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (digits == 0 || *p != '\0' || value < 1 || value > 65535) return PortSplit::Malformed;
    *port = static_cast<uint16_t>(value);
    return PortSplit::Port;
}
