#include "ping/statistics.h"

#include <cstdint>
#include <cstdio>

#include "ping/ping_state.h"
#include "ping/texts.h"

void print_ping_statistics() {
    std::printf(kSummaryTitle, ping.destination_name);
    std::printf(kTransmitted, ping.requests_sent);
    std::printf(kReceived, ping.replies_received);
    // Wide arithmetic: the counters times 100 leave the 32-bit range on long runs.
    const int64_t sent = ping.requests_sent;
    const int64_t lost = sent - ping.replies_received;
    if (sent != 0 && lost >= 0) std::printf(kLoss, static_cast<int>(lost * 100 / sent));
    std::printf("%s", kLineEnd);
    // Over the replies whose round trip is in the figures: a forged time
    // stamp must not move the average.
    if (ping.timed_replies != 0 && ping.timing != 0) {
        std::printf(kRoundTripSummary, static_cast<long>(ping.round_trip_min),
                    static_cast<long>(ping.round_trip_sum / ping.timed_replies),
                    static_cast<long>(ping.round_trip_max));
    }
    std::fflush(stdout);
}
