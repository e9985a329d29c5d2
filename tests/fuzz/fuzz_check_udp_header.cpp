// sockscheck's reader of the relay's datagrams: the UDP request header in
// front of the data, over a whole datagram of any length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check::UdpHeader header;
    check::Scan scan = check::scan_udp_header(data, size, &header);
    if (scan.parse != check::Parse::Complete) return 0;
    if (header.data_offset != scan.size || header.data_offset > size || header.data_offset > check::kUdpHeaderMax) {
        __builtin_trap();
    }
    char shown[48];
    check::socks_address_text(header.address, shown, sizeof shown);
    if (std::strlen(shown) >= sizeof shown) __builtin_trap();
    if (header.address.type == check::kAtypName && header.address.length == 0) return 0;
    uint8_t again[check::kUdpHeaderMax];
    size_t length = check::build_udp_header(header.frag, header.address, again, sizeof again);
    if (length != header.data_offset || std::memcmp(again, data, length) != 0) __builtin_trap();
    return 0;
}
