// pelmint's handling of a datagram, direct (IP header first) or relayed (its
// 10-byte header first, from the relay or from anyone else): verbose or not,
// time stamps or not, and any clock and any echoed time stamp for the
// round-trip arithmetic.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "ping/echo.h"
#include "ping/ping_state.h"

namespace {

platform::DateTime now;
// 127.0.0.1 port 4000, as the stack holds them (network order).
constexpr uint32_t kRelayAddress = 0x0100007Fu;
constexpr uint16_t kRelayPort = 0xA00Fu;

void read_now(platform::DateTime* to) { *to = now; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    reset_ping_state();
    ping.read_date_time = read_now;
    const bool relayed = input.ConsumeBool();
    ping.socks_mode = relayed ? 'Y' : 'N';
    ping.destination_address = ipv4_record(kRelayAddress, kRelayPort);
    ping.verbose = input.ConsumeBool() ? 1 : 0;
    ping.timing = input.ConsumeBool() ? 1 : 0;
    ping.identifier = input.ConsumeIntegral<uint16_t>();
    const uint64_t clock = input.ConsumeIntegral<uint64_t>();
    std::memcpy(&now, &clock, sizeof now);
    const uint32_t sender = input.ConsumeIntegral<uint32_t>();
    const uint16_t sender_port = input.ConsumeIntegral<uint16_t>();
    std::snprintf(ping.destination_text, sizeof ping.destination_text, "%s", "192.0.2.7");
    // Exactly as long as the datagram: a read past its end shows.
    std::vector<uint8_t> datagram = input.ConsumeRemainingBytes<uint8_t>();
    const int length = static_cast<int>(datagram.size());
    // Twice: the second is a duplicate of the first, shown and never counted.
    for (int round = 0; round < 2; ++round) take_datagram(datagram.data(), length, sender, sender_port);
    if (ping.replies_received != 0 && ping.replies_received != 1) __builtin_trap();
    // A copy from anyone but the relay never counts.
    if (relayed && (sender != kRelayAddress || sender_port != kRelayPort) && ping.replies_received != 0) {
        __builtin_trap();
    }
    // Only a plausible round trip, and only once, is in the figures.
    if (ping.timed_replies > ping.replies_received) __builtin_trap();
    if (ping.timed_replies == 1 &&
        (ping.round_trip_min != ping.round_trip_max || ping.round_trip_sum != ping.round_trip_min ||
         ping.round_trip_min < 0 || ping.round_trip_max > kLongestRoundTrip)) {
        __builtin_trap();
    }
    return 0;
}
