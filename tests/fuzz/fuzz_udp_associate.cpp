// pelmint's UDP association on arbitrary SOCKS server bytes: credentials from
// the console, method selection, sub-negotiation, the UDP ASSOCIATE request
// and the reply that names the relay.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "ping/association.h"
#include "ping/ping_state.h"
#include "tests/fakes/fuzz_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first 12 bytes set the scene; the rest is the console and the server.
    const size_t used = size < 12 ? size : 12;
    FuzzedDataProvider setup(data, used);
    reset_ping_state();
    ping.socks.server_address = setup.ConsumeBool() ? 0x0100007Fu : setup.ConsumeIntegral<uint32_t>();
    ping.relay_destination_port = setup.ConsumeIntegral<uint16_t>();
    const bool by_name = setup.ConsumeBool();
    ping.destination_ipv4 = by_name ? 0 : 0x0700000Au;
    // A name up to one past what fits its one-byte length.
    const size_t name_length = setup.ConsumeIntegralInRange<size_t>(0, 256);
    const std::string name(name_length, 'h');
    std::snprintf(ping.destination_text, sizeof ping.destination_text, "%s", by_name ? name.c_str() : "10.0.0.7");
    platform::fake_net_begin(data + used, size - used);

    int status = -1;
    const bool opened = open_udp_association(&status);
    if (ping.socks.message_length > static_cast<long>(kSocksMessageSize)) __builtin_trap();
    if (!opened) {
        if (status != 0 && status != 4 && status != 5) __builtin_trap();
        if (ping.socket != platform::kNoSocket) __builtin_trap();  // the stream socket is closed
        return 0;
    }
    // The relay is what the reply named, the SOCKS server for 0.0.0.0.
    uint32_t named = 0;
    uint16_t port = 0;
    if (ping.socks.message_length < 10 || ping.socks.message[1] != 0 || ping.socks.message[3] != 1) __builtin_trap();
    std::memcpy(&named, ping.socks.message + 4, 4);
    std::memcpy(&port, ping.socks.message + 8, 2);
    if (named == 0) named = ping.socks.server_address;
    if (ping.destination_address.address != named || ping.destination_address.port != port ||
        ping.destination_address.family != 2) {
        __builtin_trap();
    }
    return 0;
}
