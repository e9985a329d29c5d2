// The ping client's one process-wide record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/address.h"
#include "common/prompts.h"
#include "common/socks.h"
#include "platform/clock.h"
#include "platform/socket.h"

constexpr int32_t kMaxDataLength = 4096;
constexpr int32_t kDefaultDataLength = 56;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kUdpHeaderSize = 10;       // the UDP request header in front of relayed messages
constexpr size_t kRelayedTrailerSize = 28;  // zero bytes after a relayed request's data
constexpr size_t kRelayedOverhead = 38;     // what a relayed reply's count leaves out
constexpr size_t kMaxIpHeaderSize = 60;     // 15 words: a header with options
constexpr size_t kMaxDirectReply = kMaxIpHeaderSize + kIcmpHeaderSize + kMaxDataLength;
constexpr size_t kMaxRelayedReply = kUdpHeaderSize + kIcmpHeaderSize + kMaxDataLength + kRelayedTrailerSize;
// Room for the largest reply the program's own requests can bring back.
constexpr size_t kReceiveBufferSize = kMaxDirectReply > kMaxRelayedReply ? kMaxDirectReply : kMaxRelayedReply;
constexpr size_t kDestinationTextSize = 128;
constexpr size_t kNumericTextSize = 120;
constexpr size_t kHostNameSize = 256;
constexpr int64_t kNoMinimumYet = 999999999;
constexpr size_t kSequenceNumbers = 65536;
// A round trip outside this (a forged or foreign time stamp) is shown, but
// kept out of the figures.
constexpr int64_t kLongestRoundTrip = 60000;

struct PingState {
    const char* program_name = "";
    char socks_mode = 'N';
    int32_t verbose = 0;
    uint32_t socket_options = 0;  // platform::kOptionDebug, platform::kOptionDontRoute
    int32_t data_length = 0;
    int32_t packet_count = 0;   // 0: no limit
    int32_t timing = 0;         // 1: requests carry a time stamp
    int32_t requests_sent = 0;  // also the next sequence number
    int32_t replies_received = 0;
    // Milliseconds, wide: a peer's time stamps may be anything.
    int64_t round_trip_min = kNoMinimumYet;
    int64_t round_trip_max = 0;
    int64_t round_trip_sum = 0;
    int32_t timed_replies = 0;  // replies whose round trip is in the figures
    // A bit per sequence number: its reply was counted, so another is a
    // duplicate. Cleared when the number is sent again after a wrap.
    uint8_t answered[kSequenceNumbers / 8] = {};
    int32_t identifier = 0;  // low 16 bits of the process ID
    platform::Socket socket = platform::kNoSocket;
    ServerAddressRecord destination_address;
    const char* destination_name = "";
    char numeric_destination[kNumericTextSize] = {};
    char destination_text[kDestinationTextSize] = {};
    char host_name[kHostNameSize] = {};  // the official name of a resolved host
    uint32_t destination_ipv4 = 0;       // network order; 0 for a name
    char socks_server_text[kDestinationTextSize] = {};
    SocksItems socks;                     // server address, port 1080, credentials, messages
    uint32_t relay_destination_port = 1;  // its low 16 bits go to network order before use
    uint32_t relay_address = 0;           // network order, as received
    uint16_t relay_port = 0;              // network order, as received
    ConsoleItems console = {};
    uint8_t receive_buffer[kReceiveBufferSize] = {};
    int32_t wait_seconds = 0;
    int32_t wait_microseconds = 0;
    int64_t next_request_at = 0;  // monotonic milliseconds: the last request's time plus the wait
    // Where time stamps come from: the system clock, or a test's.
    void (*read_date_time)(platform::DateTime*) = platform::get_date_time;
};

extern PingState ping;

// Back to the initial values (for tests that drive the routines in-process).
void reset_ping_state();
