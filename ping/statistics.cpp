#include "ping/statistics.h"

#include <cstdint>
#include <cstdio>

#include "ping/ping_state.h"

void print_ping_statistics() {
    std::printf("\n----%s PING Statistics----\n", ping.destination_name);
    std::printf("%d packets transmitted, ", ping.requests_sent);
    std::printf("%d packets received, ", ping.replies_received);
    // Wide arithmetic: the counters times 100 leave the 32-bit range on long runs.
    const int64_t sent = ping.requests_sent;
    const int64_t lost = sent - ping.replies_received;
    if (sent != 0 && lost >= 0) std::printf("%d%% packet loss", static_cast<int>(lost * 100 / sent));
    std::printf("\n");
    if (ping.replies_received != 0 && ping.timing != 0) {
        std::printf("round-trip (ms)  min/avg/max = %ld/%ld/%ld\n", static_cast<long>(ping.round_trip_min),
                    static_cast<long>(ping.round_trip_sum / ping.replies_received),
                    static_cast<long>(ping.round_trip_max));
    }
    std::fflush(stdout);
}
