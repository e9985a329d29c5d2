// The lab relay's reading of datagrams: a client's UDP request header in
// front of an echo request, and an IP packet of the raw socket that may hold
// an echo reply, which goes back behind a header built in place.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "lab/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool from_client = input.ConsumeBool();
    in_addr named{};
    named.s_addr = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint32_t>();
    std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    const size_t n = bytes.size();
    if (from_client) {
        // Exactly as long as the datagram: a read past its end shows.
        std::vector<uint8_t> d(bytes);
        lab::ClientDatagram datagram;
        const char* why = lab::check_client_datagram(d.data(), n, named, datagram);
        if (why != nullptr) return 0;
        if (datagram.icmp != d.data() + lab::kUdpHeaderSize || datagram.icmp_length != n - lab::kUdpHeaderSize ||
            datagram.icmp_length < lab::kIcmpHeaderSize || datagram.port != d.data() + 8) {
            __builtin_trap();
        }
        if (datagram.host.s_addr == 0) __builtin_trap();
        return 0;
    }
    // The packet lies behind room for the header, as the relay receives it.
    std::vector<uint8_t> buffer(lab::kUdpHeaderSize + n);
    if (n > 0) std::memcpy(buffer.data() + lab::kUdpHeaderSize, bytes.data(), n);
    uint8_t* packet = buffer.data() + lab::kUdpHeaderSize;
    lab::HostReply reply;
    if (!lab::find_echo_reply(packet, n, reply)) return 0;
    if (reply.icmp < packet || reply.icmp + reply.icmp_length != packet + n || reply.icmp_length < 8) __builtin_trap();
    std::vector<uint8_t> icmp(reply.icmp, reply.icmp + reply.icmp_length);
    const uint8_t port[2] = {0x12, 0x34};
    size_t length = lab::wrap_echo_reply(buffer.data(), reply, named, port);
    if (length != lab::kUdpHeaderSize + icmp.size() || length > buffer.size()) __builtin_trap();
    if (buffer[3] != 1 || std::memcmp(buffer.data() + 4, &named, 4) != 0 ||
        std::memcmp(buffer.data() + 8, port, 2) != 0 ||
        std::memcmp(buffer.data() + lab::kUdpHeaderSize, icmp.data(), icmp.size()) != 0) {
        __builtin_trap();
    }
    return 0;
}
