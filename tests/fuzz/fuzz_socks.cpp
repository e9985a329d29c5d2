// The SOCKS v5 exchange on arbitrary server bytes: method selection,
// sub-negotiation, and the reply to CONNECT, BIND or UDP ASSOCIATE.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "common/socks.h"
#include "platform/net.h"
#include "tests/fakes/fuzz_peer.h"

static SocksItems socks;
static ConsoleItems console;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider setup(data, size < 8 ? size : 8);
    // The objects are static and outlive one input, so the exchange state starts afresh here.
    socks = SocksItems{};
    // The command stays within 1 to 3: a byte of 5 gives 1 + 5 % 3 = 3.
    uint8_t command = static_cast<uint8_t>(1 + setup.ConsumeIntegral<uint8_t>() % 3);
    uint32_t address = setup.ConsumeBool() ? 0 : setup.ConsumeIntegral<uint32_t>();
    // Up to 300 characters, so names past the 255 that a one-byte length can state are tried too.
    size_t name_length = setup.ConsumeIntegralInRange<size_t>(0, 300);
    std::string name(name_length, 'n');
    size_t used = size < 8 ? size : 8;
    platform::fake_net_begin(data + used, size - used);
    ask_socks_credentials(socks, console);
    int s = platform::tcp_socket();
    if (socks_authenticate(socks, s) == SocksResult::Success) {
        SocksResult r = socks_request(socks, s, command, address, name.c_str(), 21);
        // Success promises a reply of at least two bytes whose second, the reply code, is zero.
        if (r == SocksResult::Success && (socks.message_length < 2 || socks.message[1] != 0)) __builtin_trap();
        if (socks.message_length > static_cast<long>(kSocksMessageSize)) __builtin_trap();
    }
    return 0;
}
