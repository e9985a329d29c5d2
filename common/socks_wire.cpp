/*
 * Reads and builds SOCKS messages in the caller's buffers and keeps no state between calls. A
 * reader judges the bytes from the start of the message each time: on NeedMore the caller collects
 * more and calls again with the whole prefix. Replies and datagram headers share scan_address for
 * the variable part, just as requests and datagram headers share put_address when written.
 * Builders return the length, or 0 when nothing may be sent. The text functions at the end turn
 * the same data into something printable.
 */
#include "common/socks_wire.h"

#include <cstdio>
#include <cstring>

namespace socks_wire {
namespace {

// Reads ATYP and its address from `at` on; the size the whole message needs.
Scan scan_address(const uint8_t* data, size_t size, size_t at, SocksAddress* out) {
    if (size < at + 1) return {Parse::NeedMore, at + 1};
    uint8_t type = data[at];
    size_t length = 0;
    size_t begin = at + 1;
    switch (type) {
    case kAtypIpv4: length = 4; break;
    case kAtypIpv6: length = 16; break;
    case kAtypName:
        // A name's size is known only from its length byte, so NeedMore can come twice with a
        // growing size: with `at` 3, first 5, then 18 once the length byte says 11.
        if (size < at + 2) return {Parse::NeedMore, at + 2};
        length = data[at + 1];
        begin = at + 2;
        break;
    // Without a known type the address has no known length, so more bytes could not help.
    default: return {Parse::BadAddress, at + 1};
    }
    // The 2 is the port. An IPv4 address in a reply gives 4 + 4 + 2 = 10.
    size_t total = begin + length + 2;
    if (size < total) return {Parse::NeedMore, total};
    // `out` is touched only from here on, when every byte is there; on NeedMore or BadAddress it
    // keeps its old contents. A length from one byte is at most 255, which `bytes` holds.
    out->type = type;
    out->length = static_cast<uint8_t>(length);
    std::memcpy(out->bytes, data + begin, length);
    out->port = static_cast<uint16_t>(data[begin + length] << 8 | data[begin + length + 1]);
    return {Parse::Complete, total};
}

size_t put_address(const SocksAddress& a, uint8_t* out, size_t at, size_t max) {
    // For IPv4 and IPv6 the type fixes the size and a.length is not consulted.
    size_t length = a.type == kAtypIpv4 ? 4 : a.type == kAtypIpv6 ? 16 : a.length;
    size_t need = at + 1 + (a.type == kAtypName ? 1 : 0) + length + 2;
    // Checked before the first store, so an address is written whole or not at all. An empty name
    // is refused too.
    if (need > max || (a.type == kAtypName && a.length == 0)) return 0;
    out[at++] = a.type;  // ATYP
    if (a.type == kAtypName) out[at++] = a.length;
    std::memcpy(out + at, a.bytes, length);
    at += length;
    out[at++] = static_cast<uint8_t>(a.port >> 8);  // the port, network order
    out[at++] = static_cast<uint8_t>(a.port & 0xFF);
    return at;
}

}  // namespace

Scan scan_method_reply(const uint8_t* data, size_t size, uint8_t* method) {
    if (size < 1) return {Parse::NeedMore, 2};
    // One byte is enough to reject a peer that speaks something else, without waiting for a second
    // that may not come.
    if (data[0] != kVersion) return {Parse::BadVersion, 1};
    if (size < 2) return {Parse::NeedMore, 2};
    *method = data[1];
    return {Parse::Complete, 2};
}

Scan scan_auth_reply(const uint8_t* data, size_t size, uint8_t version, uint8_t* status) {
    if (size < 1) return {Parse::NeedMore, 2};
    if (data[0] != version) return {Parse::BadVersion, 1};
    if (size < 2) return {Parse::NeedMore, 2};
    *status = data[1];
    return {Parse::Complete, 2};
}

Scan scan_reply(const uint8_t* data, size_t size, Reply* reply) {
    if (size < 1) return {Parse::NeedMore, 4};
    if (data[0] != kVersion) return {Parse::BadVersion, 1};
    if (size < 3) return {Parse::NeedMore, 4};
    // Set before the address is read: the code can be used even when the rest is malformed or has
    // not arrived.
    reply->rep = data[1];
    if (data[2] != 0) return {Parse::BadReserved, 3};
    return scan_address(data, size, 3, &reply->bound);
}

Scan scan_udp_header(const uint8_t* data, size_t size, UdpHeader* header) {
    if (size < 3) return {Parse::NeedMore, 4};
    if (data[0] != 0 || data[1] != 0) return {Parse::BadReserved, 2};
    header->frag = data[2];
    Scan scan = scan_address(data, size, 3, &header->address);
    // The data starts where the header ends, at 10 for an IPv4 address; data_offset is left alone
    // unless the header is complete.
    if (scan.parse == Parse::Complete) header->data_offset = scan.size;
    return scan;
}

size_t build_greeting(const uint8_t* methods, size_t count, uint8_t* out, size_t max) {
    if (count == 0 || count > 255 || 2 + count > max) return 0;
    out[0] = kVersion;
    out[1] = static_cast<uint8_t>(count);  // NMETHODS
    std::memcpy(out + 2, methods, count);
    return 2 + count;
}

size_t build_user_password(uint8_t version, const char* user, const char* password, uint8_t* out, size_t max) {
    size_t ulen = std::strlen(user), plen = std::strlen(password);
    // An empty name or password yields 0, and may_try_rfc1929 relies on that to see that a retry
    // is pointless.
    if (ulen == 0 || ulen > 255 || plen == 0 || plen > 255 || 3 + ulen + plen > max) return 0;
    out[0] = version;
    out[1] = static_cast<uint8_t>(ulen);  // ULEN UNAME
    std::memcpy(out + 2, user, ulen);
    out[2 + ulen] = static_cast<uint8_t>(plen);  // PLEN PASSWD
    std::memcpy(out + 3 + ulen, password, plen);
    return 3 + ulen + plen;
}

size_t build_request(uint8_t command, const SocksAddress& destination, uint8_t* out, size_t max) {
    // Protects the three fixed bytes stored before put_address makes its own check; when that one
    // fails, 0 is returned with those bytes already overwritten.
    if (max < 4) return 0;
    out[0] = kVersion;
    out[1] = command;
    out[2] = 0;  // RSV
    return put_address(destination, out, 3, max);
}

size_t build_udp_header(uint8_t frag, const SocksAddress& destination, uint8_t* out, size_t max) {
    if (max < 4) return 0;
    out[0] = 0;  // RSV, two bytes
    out[1] = 0;
    out[2] = frag;
    return put_address(destination, out, 3, max);
}

void hex_text(const uint8_t* data, size_t size, size_t shown, char* out, size_t max) {
    if (max == 0) return;
    out[0] = '\0';
    size_t at = 0;
    size_t count = size < shown ? size : shown;
    // A step writes at most a blank, two digits and the zero, 4 bytes, so snprintf never truncates
    // here and `at` stays a true offset.
    for (size_t i = 0; i < count && at + 4 < max; ++i) {
        at += static_cast<size_t>(std::snprintf(out + at, max - at, i == 0 ? "%02x" : " %02x", data[i]));
    }
    if (count < size && at < max) std::snprintf(out + at, max - at, " ... (%zu bytes)", size);
    if (size == 0) std::snprintf(out, max, "(no bytes)");
}

void socks_address_text(const SocksAddress& a, char* out, size_t max) {
    if (max == 0) return;
    const uint8_t* b = a.bytes;
    switch (a.type) {
    case kAtypIpv4: std::snprintf(out, max, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], a.port); return;
    case kAtypIpv6: {
        size_t at = 0;
        out[0] = '[';
        at = 1;
        // The longest group, a colon and four digits, needs 6 bytes with its zero. Leading zeros
        // are dropped: 0d b8 becomes db8.
        for (int i = 0; i < 16 && at + 6 < max; i += 2) {
            at += static_cast<size_t>(
                std::snprintf(out + at, max - at, i == 0 ? "%x" : ":%x", static_cast<unsigned>(b[i] << 8 | b[i + 1])));
        }
        if (at < max) std::snprintf(out + at, max - at, "]:%u", a.port);
        return;
    }
    case kAtypName: {
        size_t at = 0;
        for (size_t i = 0; i < a.length && at + 5 < max; ++i) {
            uint8_t c = b[i];
            // A blank is escaped as well, as \x20, so the name stays one unbroken word.
            if (c > 32 && c < 127) {
                out[at++] = static_cast<char>(c);
            } else {
                at += static_cast<size_t>(std::snprintf(out + at, max - at, "\\x%02x", c));
            }
        }
        out[at < max ? at : max - 1] = '\0';
        if (at < max) std::snprintf(out + at, max - at, ":%u", a.port);
        return;
    }
    }
    std::snprintf(out, max, "(address type %u)", a.type);
}

const char* rep_name(uint8_t rep) {
    static const char* const names[] = {"succeeded",
                                        "general SOCKS server failure",
                                        "connection not allowed by ruleset",
                                        "network unreachable",
                                        "host unreachable",
                                        "connection refused",
                                        "TTL expired",
                                        "command not supported",
                                        "address type not supported"};
    // The table is indexed by the code itself, 0 to 8; from 9 on there is no entry.
    return rep < sizeof names / sizeof names[0] ? names[rep] : "unassigned";
}

}  // namespace socks_wire
