// sockscheck's reader of the relay's datagrams: the UDP request header in
// front of the data, over a whole datagram of any length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/socks_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    socks_wire::UdpHeader header;
    socks_wire::Scan scan = socks_wire::scan_udp_header(data, size, &header);
    if (scan.parse != socks_wire::Parse::Complete) return 0;
    if (header.data_offset != scan.size || header.data_offset > size ||
        header.data_offset > socks_wire::kUdpHeaderMax) {
        __builtin_trap();
    }
    char shown[48];
    socks_wire::socks_address_text(header.address, shown, sizeof shown);
    if (std::strlen(shown) >= sizeof shown) __builtin_trap();
    if (header.address.type == socks_wire::kAtypName && header.address.length == 0) return 0;
    uint8_t again[socks_wire::kUdpHeaderMax];
    size_t length = socks_wire::build_udp_header(header.frag, header.address, again, sizeof again);
    if (length != header.data_offset || std::memcmp(again, data, length) != 0) __builtin_trap();
    return 0;
}
