// sockscheck's readers of a server's replies on the stream: the method
// selection, the sub-negotiation's answer and a request's reply, fed as the
// checker feeds them, as far as each scan asks and never past it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/socks_wire.h"

namespace {

// Feeds the scanner growing prefixes as the stream reader does; the size of
// the message it took, or 0.
template <typename Scanner>
size_t feed(const uint8_t* data, size_t size, Scanner scanner) {
    size_t have = 0;
    for (int round = 0; round < 1000; ++round) {
        socks_wire::Scan scan = scanner(data, have);
        if (scan.parse == socks_wire::Parse::Complete) {
            if (scan.size > have) __builtin_trap();
            return scan.size;
        }
        if (scan.parse != socks_wire::Parse::NeedMore) return 0;
        // A reader asks for more than it has, and for no more than its buffer.
        if (scan.size <= have || scan.size > socks_wire::kMaxReply) __builtin_trap();
        if (scan.size > size) return 0;
        have = scan.size;
    }
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the reader; the rest is what the server sent.
    uint8_t which = data[0] % 3;
    const uint8_t* d = data + 1;
    size_t n = size - 1;
    uint8_t method = 0, status = 0;
    socks_wire::Reply reply;
    size_t took = 0;
    switch (which) {
    case 0:
        took = feed(d, n, [&](const uint8_t* p, size_t k) { return socks_wire::scan_method_reply(p, k, &method); });
        break;
    case 1:
        took = feed(d, n, [&](const uint8_t* p, size_t k) { return socks_wire::scan_auth_reply(p, k, 1, &status); });
        break;
    default: took = feed(d, n, [&](const uint8_t* p, size_t k) { return socks_wire::scan_reply(p, k, &reply); }); break;
    }
    char text[64];
    socks_wire::hex_text(d, n, 24, text, sizeof text);
    if (std::strlen(text) >= sizeof text) __builtin_trap();
    if (which == 2 && took > 0) {
        if (reply.bound.type != socks_wire::kAtypIpv4 && reply.bound.type != socks_wire::kAtypIpv6 &&
            reply.bound.type != socks_wire::kAtypName) {
            __builtin_trap();
        }
        // What the reply names, shown in a buffer that may be too short.
        char shown[24];
        socks_wire::socks_address_text(reply.bound, shown, sizeof shown);
        if (std::strlen(shown) >= sizeof shown) __builtin_trap();
        // Built again, it is the same bytes.
        uint8_t again[socks_wire::kMaxRequest];
        size_t length = socks_wire::build_request(reply.rep, reply.bound, again, sizeof again);
        if (reply.bound.type == socks_wire::kAtypName && reply.bound.length == 0) return 0;
        if (length != took || std::memcmp(again + 3, d + 3, took - 3) != 0) __builtin_trap();
    }
    return 0;
}
