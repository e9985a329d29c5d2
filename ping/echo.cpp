/*
 * Builds and sends ICMP echo requests, directly or wrapped for a SOCKS relay, and turns incoming
 * datagrams into printed lines and statistics. Sending clears the sequence number's bit in
 * `ping.answered` and the first matching reply sets it, which is how duplicates are told apart.
 * The request carries its own send time in its data, so the round trip comes from the echoed bytes
 * and no table of send times is kept. `take_datagram` is the entry for received data and picks the
 * parser that fits the route.
 */
#include "ping/echo.h"

#include <cstdio>
#include <cstring>

#include "ping/ping_state.h"
#include "ping/texts.h"
#include "platform/clock.h"
#include "platform/datagram.h"
#include "platform/net.h"

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr size_t kTimeStampSize = 8;
constexpr size_t kDumpSize = 48;  // twelve words from the datagram's first byte

// Counts through unsigned arithmetic because signed overflow is undefined: 2147483647 becomes
// -2147483648.
int32_t wrapped_increment(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u); }

int32_t now_clock() {
    platform::DateTime now;
    ping.read_date_time(&now);
    uint8_t stamp[kTimeStampSize];
    std::memcpy(stamp, &now, kTimeStampSize);
    return clock_value(stamp);
}

// Writes the echo request for the next sequence number at `m`: header, time
// stamp and pattern; the checksum field stays 0.
void write_echo_request(uint8_t* m) {
    // The sequence number is the low 16 bits of the count, so request 65536 goes out as 0 again.
    const uint32_t identifier = static_cast<uint32_t>(ping.identifier);
    const uint32_t sequence = static_cast<uint32_t>(ping.requests_sent) & 0xFFFF;
    m[0] = kEchoRequest;
    m[1] = 0;
    m[2] = 0;
    m[3] = 0;
    // The identifier and the sequence number go least significant byte first.
    m[4] = static_cast<uint8_t>(identifier & 0xFF);
    m[5] = static_cast<uint8_t>(identifier >> 8 & 0xFF);
    m[6] = static_cast<uint8_t>(sequence & 0xFF);
    m[7] = static_cast<uint8_t>(sequence >> 8);
    // Forgets any answer to an earlier request with this number; otherwise, after a wrap, a fresh
    // reply would pass for a duplicate. Sequence 10 is bit 2 of byte 1.
    ping.answered[sequence / 8] &= static_cast<uint8_t>(~(1u << (sequence % 8)));
    // Advanced before the datagram is sent, so a failed send still uses up its sequence number.
    ping.requests_sent = wrapped_increment(ping.requests_sent);
    uint8_t* data = m + kIcmpHeaderSize;
    const size_t length = static_cast<size_t>(ping.data_length);
    // Clears only the data, which keeps the stamp area zero when timing is off and leaves a
    // relayed request's trailer untouched. `data_length` must not exceed `kMaxDataLength`, which
    // sizes the callers' buffers.
    std::memset(data, 0, length);
    if (ping.timing == 1) {
        platform::DateTime now;
        ping.read_date_time(&now);
        std::memcpy(data, &now, kTimeStampSize);
    }
    // The pattern starts after the stamp area and holds each byte's own offset, wrapping to 0 at
    // offset 256.
    for (size_t i = kTimeStampSize; i < length; ++i) data[i] = static_cast<uint8_t>(i & 0xFF);
}

// High byte first, the order in which `internet_checksum` pairs bytes; the other order would make
// the receiver's check fail.
void store_checksum(uint8_t* field, uint16_t checksum) {
    field[0] = static_cast<uint8_t>(checksum >> 8);
    field[1] = static_cast<uint8_t>(checksum & 0xFF);
}

// Reads the bytes in the order `write_echo_request` stores them. The result is at most 65535, so
// `ping.identifier` must lie in that range to match.
uint32_t identifier_of(const uint8_t* icmp) { return static_cast<uint32_t>(icmp[4] | icmp[5] << 8); }

// A message other than an echo reply, in full.
void show_message(const uint8_t* datagram, int length, int count, const char* from, const uint8_t* icmp) {
    std::printf(kBytesFrom, count, from);
    std::printf(kIcmpType, icmp[0], icmp_type_name(icmp[0]));
    // Bytes past the datagram show as zero, never as an earlier datagram's.
    uint8_t shown[kDumpSize] = {};
    std::memcpy(shown, datagram, static_cast<size_t>(length) < kDumpSize ? static_cast<size_t>(length) : kDumpSize);
    // The dump starts at the datagram's first byte, so it includes the header in front of the ICMP
    // message. Words are read least significant byte first: 45 00 00 54 shows as 0x54000045.
    for (size_t offset = 0; offset < kDumpSize; offset += 4) {
        const uint8_t* w = shown + offset;
        unsigned long word = static_cast<unsigned long>(w[0]) | static_cast<unsigned long>(w[1]) << 8 |
                             static_cast<unsigned long>(w[2]) << 16 | static_cast<unsigned long>(w[3]) << 24;
        std::printf(kDumpLine, static_cast<unsigned>(offset), word);
    }
    std::printf(kIcmpCode, icmp[1]);
}

// One of our echo replies: its line, the counters and the round-trip figures.
// `message_length` is what came of the ICMP message, so a time stamp is read
// only from bytes that came (the rest counts as zero). A second reply to one
// request is shown as such and counted once.
void report_echo_reply(const uint8_t* icmp, size_t message_length, int count, const char* from, int32_t receive) {
    uint8_t stamp[kTimeStampSize] = {};
    // Needs `message_length` of at least `kIcmpHeaderSize`; a smaller value would wrap to a huge
    // unsigned number.
    size_t carried = message_length - kIcmpHeaderSize;
    std::memcpy(stamp, icmp + kIcmpHeaderSize, carried < kTimeStampSize ? carried : kTimeStampSize);
    const unsigned sequence = static_cast<unsigned>(icmp[6] | icmp[7] << 8);
    const uint8_t bit = static_cast<uint8_t>(1u << (sequence % 8));
    const bool duplicate = (ping.answered[sequence / 8] & bit) != 0;
    std::printf(kBytesFrom, count, from);
    std::printf(kIcmpSequence, static_cast<int>(sequence));
    if (ping.timing == 1) {
        int64_t time = round_trip_time(receive, clock_value(stamp));
        std::printf(duplicate ? kRoundTripDuplicate : kRoundTrip, static_cast<long>(time));
        // A damaged stamp can exceed a whole day and give a negative time. Such a reply still has
        // its line and counts as received, but stays out of the sum, minimum and maximum.
        if (!duplicate && time >= 0 && time <= kLongestRoundTrip) {
            ping.round_trip_sum += time;
            if (time < ping.round_trip_min) ping.round_trip_min = time;
            if (time > ping.round_trip_max) ping.round_trip_max = time;
            ++ping.timed_replies;
        }
    } else {
        std::printf("%s", duplicate ? kDuplicateLineEnd : kLineEnd);
    }
    if (duplicate) return;
    ping.answered[sequence / 8] |= bit;
    ping.replies_received = wrapped_increment(ping.replies_received);
}

void report_send_failure(long result, size_t length, bool with_error_number, int error) {
    // A short send sets no error, so the system's message appears only for a negative result,
    // while the summary below covers both cases.
    if (result < 0) platform::error_report(kSendtoLabel, error);
    if (with_error_number) {
        std::printf(kWroteDirect, ping.program_name, ping.destination_name, static_cast<int>(length),
                    static_cast<int>(result), error);
    } else {
        std::printf(kWroteRelayed, ping.program_name, ping.destination_name, static_cast<int>(length),
                    static_cast<int>(result));
    }
    std::fflush(stdout);
}

}  // namespace

// Ones' complement sum of big-endian 16-bit words, with carries folded back in. Bytes 08 00 F8 01
// 02 add up to 0x10201, fold to 0x0202 and give 0xFDFD. The checksum field must be zero while this
// runs over a message to be sent.
uint16_t internet_checksum(const uint8_t* bytes, size_t count) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < count; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < count) sum += static_cast<uint32_t>(bytes[i] << 8);  // as if followed by a zero byte
    while (sum >> 16 != 0) sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

const char* icmp_type_name(int type) {
    if (type < 0 || type >= static_cast<int>(sizeof kIcmpTypeNames / sizeof kIcmpTypeNames[0])) {
        return kIcmpTypeOutOfRange;
    }
    return kIcmpTypeNames[type];
}

// Hundredths of a second since midnight, from hour, minute, second and hundredth: 1, 2, 3, 4 gives
// 372304.
int32_t clock_value(const uint8_t* four) { return four[0] * 360000 + four[1] * 6000 + four[2] * 100 + four[3]; }

// Takes hundredths and returns milliseconds. Sent at 8639990 and received at 5, the reply is moved
// to 8640005, which makes 150 ms. Only one midnight is allowed for.
int64_t round_trip_time(int32_t receive, int32_t send) {
    int64_t later = receive;
    if (later < send) later += platform::kHundredthsPerDay;  // the reply came after midnight
    return (later - send) * 10;
}

void send_echo_request() {
    uint8_t m[kIcmpHeaderSize + kMaxDataLength] = {};
    write_echo_request(m);
    const size_t length = static_cast<size_t>(ping.data_length) + kIcmpHeaderSize;
    store_checksum(m + 2, internet_checksum(m, length));
    long result = platform::send_datagram(ping.socket, m, length, ping.destination_address.address,
                                          platform::to_host16(ping.destination_address.port));
    // Read straight after the send, before printing or another call can change it.
    int error = platform::net_errno();
    if (result != static_cast<long>(length)) report_send_failure(result, length, true, error);
}

void send_relayed_echo_request() {
    uint8_t d[kUdpHeaderSize + kIcmpHeaderSize + kMaxDataLength + kRelayedTrailerSize] = {};
    // The UDP request header: reserved, fragment 0, an IPv4 address (0.0.0.0 for a name), the port.
    d[3] = 1;
    std::memcpy(d + 4, &ping.destination_ipv4, 4);
    // Already in network order since the negotiation, so it is copied without a swap.
    const uint16_t port = static_cast<uint16_t>(ping.relay_destination_port);
    std::memcpy(d + 8, &port, 2);
    write_echo_request(d + kUdpHeaderSize);
    // The 28 bytes after the data are zero already.
    const size_t length =
        static_cast<size_t>(ping.data_length) + kUdpHeaderSize + kIcmpHeaderSize + kRelayedTrailerSize;
    // The checksum covers the ICMP header, data and trailer but not the relay's header, which is
    // no part of the ICMP message.
    store_checksum(d + kUdpHeaderSize + 2, internet_checksum(d + kUdpHeaderSize, length - kUdpHeaderSize));
    // Goes to the relay; the real target is named only in the header built above.
    long result = platform::send_datagram(ping.socket, d, length, ping.destination_address.address,
                                          platform::to_host16(ping.destination_address.port));
    int error = platform::net_errno();
    if (result != static_cast<long>(length)) report_send_failure(result, length, false, error);
}

void process_reply(const uint8_t* datagram, int length, uint32_t sender) {
    // The clock is read before any parsing or printing, so that work does not lengthen the
    // measured time.
    const int32_t receive = ping.timing == 1 ? now_clock() : 0;
    // The low four bits of the first byte give the IP header's length in 32-bit words: 0x45 means
    // 20 bytes, so at least 28 must have come. An empty datagram is not read at all.
    const int header_length = length >= 1 ? (datagram[0] & 0x0F) * 4 : 0;
    if (length < 1 || length < header_length + static_cast<int>(kIcmpHeaderSize)) {
        if (ping.verbose != 0) std::printf(kPacketTooShort, length, platform::dotted(sender));
        return;
    }
    const int count = length - header_length;
    const uint8_t* icmp = datagram + header_length;
    if (icmp[0] != kEchoReply) {
        if (ping.verbose != 0) show_message(datagram, length, count, platform::dotted(sender), icmp);
        return;
    }
    // Echo replies with another identifier are dropped without a word, even in verbose mode.
    if (identifier_of(icmp) != static_cast<uint32_t>(ping.identifier)) return;
    report_echo_reply(icmp, static_cast<size_t>(count), count, platform::dotted(sender), receive);
}

void process_relayed_reply(const uint8_t* datagram, int length, uint32_t) {
    const int32_t receive = ping.timing == 1 ? now_clock() : 0;
    if (length < static_cast<int>(kRelayedOverhead)) {
        if (ping.verbose != 0) std::printf(kPacketTooShort, length, ping.destination_text);
        return;
    }
    // `count` is the figure printed, without the relay's overhead. The length passed on below also
    // includes the trailer, as it only limits how far the stamp may be read.
    const int count = length - static_cast<int>(kRelayedOverhead);
    // The relay's header is not examined.
    const uint8_t* icmp = datagram + kUdpHeaderSize;
    if (icmp[0] != kEchoReply) {
        if (ping.verbose != 0) show_message(datagram, length, count, ping.destination_text, icmp);
        return;
    }
    if (identifier_of(icmp) != static_cast<uint32_t>(ping.identifier)) {
        std::printf("%s", kNotOurEcho);
        return;
    }
    report_echo_reply(icmp, static_cast<size_t>(length) - kUdpHeaderSize, count, ping.destination_text, receive);
}

void take_datagram(const uint8_t* datagram, int length, uint32_t sender, uint16_t sender_port) {
    if (ping.socks_mode != 'Y') {
        process_reply(datagram, length, sender);
        return;
    }
    // Anyone can send to our port: a copy from elsewhere must not make a dead host look alive.
    if (sender != ping.destination_address.address || sender_port != ping.destination_address.port) return;
    process_relayed_reply(datagram, length, sender);
}
