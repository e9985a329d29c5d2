// The echo routines in-process, on crafted datagrams: what they print and count.
#include <arpa/inet.h>

#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "ping/echo.h"
#include "ping/ping_state.h"
#include "ping/startup.h"
#include "ping/statistics.h"
#include "tests/harness/harness.h"
#include "tests/ping/support.h"

using namespace pingtest;

namespace {

// Calls the ping routines directly in the test process and compares return values, captured
// standard output and counters with fixed expectations. The reply tests build a datagram from an
// IP or relay header plus an ICMP message, place it in the global receive buffer and run the
// direct or the relayed routine over it. Counters, identifier, clock hook and duplicate marks live
// in the global `ping` state, so it is reset before a test fills it in. A fixed clock makes the
// printed times exact, and the statistics tests set the counters by hand.
TEST(InternetChecksum, KnownSumsOddLengthsAndTheFold) {
    struct Case {
        std::string data;
        uint16_t expected;
    };
    // The result is the complement of the folded 16-bit sum, so no data gives 0xffff. In the last
    // row 0xffff + 0xffff + 1 = 0x1ffff folds to 0x10000, which must be folded once more to 1,
    // giving 0xfffe.
    const Case cases[] = {
        {"", 0xffff},
        {bytes({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d},  // RFC 1071's example
        {bytes({0x01}), 0xfeff},                                            // a last byte counts as the high one
        {bytes({0x01, 0x02, 0x03}), 0xfbfd},
        {bytes({0xff, 0xff, 0xff, 0xff, 0x00, 0x01}), 0xfffe},  // the second fold carries again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internet_checksum(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.expected)
            << hex(c.data);
    }
}

TEST(InternetChecksum, StoredMostSignificantByteFirstAMessageVerifies) {
    for (size_t length : {8u, 9u, 63u, 4142u}) {
        std::string m = harness::pattern_bytes(length, static_cast<unsigned>(length));
        // The field must be zero while the sum is taken. Storing the complement there brings the
        // whole sum to 0xffff, so a second pass over the message yields 0. Odd lengths check that
        // the padded last byte is treated alike both times.
        m[2] = m[3] = 0;
        uint16_t c = internet_checksum(reinterpret_cast<const uint8_t*>(m.data()), m.size());
        m[2] = static_cast<char>(c >> 8);
        m[3] = static_cast<char>(c & 0xff);
        EXPECT_EQ(checksum_of(m), 0) << length;
    }
}

TEST(IcmpTypeName, EveryRowAndOutOfRange) {
    // The position in the array is the ICMP type, so the order of the rows is itself part of the
    // check.
    const char* const names[] = {"Echo Reply",
                                 "ICMP 1",
                                 "ICMP 2",
                                 "Dest Unreachable",
                                 "Source Quence",
                                 "Redirect",
                                 "ICMP 6",
                                 "ICMP 7",
                                 "Echo",
                                 "ICMP 9",
                                 "ICMP 10",
                                 "Time Exceeded",
                                 "Parameter Problem",
                                 "Timestamp",
                                 "Timestamp Reply",
                                 "Info Request",
                                 "Info Reply"};
    for (int type = 0; type <= 16; ++type) EXPECT_STREQ(icmp_type_name(type), names[type]) << type;
    for (int type : {-1, 17, 40, 255, INT_MIN}) EXPECT_STREQ(icmp_type_name(type), "OUT-OF-RANGE") << type;
}

TEST(ReadNumber, AsAtoiReadsItHeldToTheRange) {
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without digits gives 0. 4294967352 is 2^32 + 56: a result cut to 32 bits
    // would be a plausible 56, so this row proves that the value is clamped instead.
    const std::pair<const char*, int> cases[] = {
        {"56", 56},
        {"  42", 42},
        {"+7x", 7},
        {"-3", -3},
        {"x", 0},
        {"", 0},
        {"-d", 0},
        {"56.5", 56},
        {"4294967352", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(read_number(text), value) << text;
}

// The clock that the routines read: set by each test.
platform::DateTime g_now;
// Has the signature of `ping.read_date_time`, through which the routines ask for the time, so
// elapsed times don't depend on the machine's clock.
void fixed_clock(platform::DateTime* now) { *now = g_now; }

// The day is fixed and the year is stored low byte first, as in a time stamp. Stamps in the tests
// that differ only in the time of day therefore give exact differences.
void set_clock(int hours, int minutes, int seconds, int hundredths) {
    g_now = platform::DateTime{static_cast<uint8_t>(hours),
                               static_cast<uint8_t>(minutes),
                               static_cast<uint8_t>(seconds),
                               static_cast<uint8_t>(hundredths),
                               22,
                               12,
                               0xe9,
                               0x07};
}

class EchoRoutines : public testing::Test {
  protected:
    // The reset comes first because it would wipe the values set after it. The three names differ
    // on purpose: direct replies show the sender's address, relayed ones show `destination_text`,
    // and the statistics title shows `destination_name`.
    void SetUp() override {
        reset_ping_state();
        ping.identifier = 0x1234;
        ping.data_length = 56;
        ping.timing = 1;
        ping.read_date_time = fixed_clock;
        ping.destination_name = "127.0.0.1";
        std::snprintf(ping.destination_text, sizeof ping.destination_text, "relay.example");
        set_clock(12, 0, 0, 50);
    }
    // The state is global, so what a test leaves behind would reach tests that don't use this
    // fixture.
    void TearDown() override { reset_ping_state(); }

    // An echo reply ICMP message of 8 + `data` bytes with a time stamp.
    static std::string echo(int type, unsigned identifier, unsigned sequence, const std::string& stamp, size_t data) {
        std::string m = bytes({type, 0, 0, 0, static_cast<int>(identifier & 0xff), static_cast<int>(identifier >> 8),
                               static_cast<int>(sequence & 0xff), static_cast<int>(sequence >> 8)});
        // The data counts up from 0 and the stamp then overwrites its start, cut to `data` bytes
        // so that the message keeps its length. With 56 bytes and a full stamp, bytes 0 to 7 are
        // the stamp and bytes 8 to 55 hold their own index.
        std::string d(data, '\0');
        for (size_t i = 0; i < data; ++i) d[i] = static_cast<char>(i);
        d.replace(0, std::min(stamp.size(), data), stamp.substr(0, data));
        m += d;
        set_icmp_checksum(m, 0);
        return m;
    }
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 makes 20
    // bytes, 0x46 makes 24 and 0x4f makes 60. The total length field stays at 0x54 whatever
    // follows, so the real size reaches the routines only as their length argument.
    static std::string ip_header(int first_byte) {
        std::string h = bytes({first_byte, 0, 0, 0x54, 0, 1, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
        h.resize(static_cast<size_t>(first_byte & 0x0f) * 4, '\x01');  // options, if any
        return h;
    }
    static std::string relay_header() { return bytes({0, 0, 0, 1, 127, 0, 0, 1, 0, 1}); }

    // Runs the routine over the bytes placed in the receive buffer, which holds
    // `leftover` everywhere else; what it printed.
    std::string direct(const std::string& datagram, char leftover = 0) { return run(datagram, leftover, false); }
    std::string relayed(const std::string& datagram, char leftover = 0) { return run(datagram, leftover, true); }

  private:
    // The whole buffer is filled before the datagram is copied in, so a routine that reads past
    // the given length picks up `leftover` and the printed text shows it. The datagram must fit in
    // the receive buffer.
    std::string run(const std::string& datagram, char leftover, bool relay) {
        std::memset(ping.receive_buffer, leftover, sizeof ping.receive_buffer);
        std::memcpy(ping.receive_buffer, datagram.data(), datagram.size());
        testing::internal::CaptureStdout();
        if (relay) {
            process_relayed_reply(ping.receive_buffer, static_cast<int>(datagram.size()), inet_addr("127.0.0.9"));
        } else {
            process_reply(ping.receive_buffer, static_cast<int>(datagram.size()), inet_addr("127.0.0.9"));
        }
        return testing::internal::GetCapturedStdout();
    }
};

const std::string kNoon = bytes({12, 0, 0, 30, 22, 12, 0xe9, 0x07});  // 20 hundredths before the clock

// The ICMP message must be found behind 24 header bytes as well as behind 20. The printed count is
// 8 + 56 = 64 without the IP header, and the sequence bytes 02 01 read low byte first give 258.
TEST_F(EchoRoutines, ReplyBehindAHeaderWithOptionsIsCountedWithItsTime) {
    EXPECT_EQ(direct(ip_header(0x46) + echo(0, 0x1234, 5, kNoon, 56)),
              "64 bytes from 127.0.0.9: icmp_seq=5. time=200. ms\n");
    EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x1234, 0x0102, kNoon, 56)),
              "64 bytes from 127.0.0.9: icmp_seq=258. time=200. ms\n");
    EXPECT_EQ(ping.replies_received, 2);
    EXPECT_EQ(ping.round_trip_sum, 400);
    EXPECT_EQ(ping.round_trip_min, 200);
    EXPECT_EQ(ping.round_trip_max, 200);
}

// Seven data bytes can't hold the eight-byte stamp, so the line has no time and the round-trip
// sums stay untouched. The count is 8 + 7 = 15.
TEST_F(EchoRoutines, WithoutTimingTheLineEndsAfterTheSequence) {
    ping.timing = 0;
    ping.data_length = 7;
    EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x1234, 1, "", 7)), "15 bytes from 127.0.0.9: icmp_seq=1. \n");
    EXPECT_EQ(ping.replies_received, 1);
    EXPECT_EQ(ping.round_trip_sum, 0);
    EXPECT_EQ(ping.round_trip_max, 0);
}

// These are dropped for different reasons: a foreign identifier, our identifier with its bytes
// swapped, an ICMP part of 7 bytes where 8 are needed, a type other than echo reply, and no bytes
// at all.
TEST_F(EchoRoutines, OthersRepliesAndShortDatagramsAreDroppedQuietly) {
    EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x1235, 1, kNoon, 56)), "");
    EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x3412, 1, kNoon, 56)), "");  // byte order matters
    EXPECT_EQ(direct(ip_header(0x46) + echo(0, 0x1234, 1, kNoon, 56).substr(0, 7)), "");
    EXPECT_EQ(direct(ip_header(0x45) + echo(3, 0x1234, 1, kNoon, 56)), "");
    EXPECT_EQ(direct(""), "");
    EXPECT_EQ(ping.replies_received, 0);
}

// Each datagram is one byte short of its minimum: 20 + 8 and 60 + 8 for direct ones, and 38 for a
// relayed one. The printed count is the whole datagram, headers included, unlike the count in a
// reply line.
TEST_F(EchoRoutines, VerboseNamesShortDatagrams) {
    ping.verbose = 1;
    EXPECT_EQ(direct(ip_header(0x45) + bytes({0, 0, 0, 0, 0x34, 0x12, 0})),
              "packet too short (27 bytes) from 127.0.0.9\n");
    EXPECT_EQ(direct(ip_header(0x4f).substr(0, 60) + bytes({0, 0, 0, 0, 0x34, 0x12, 0, 0}).substr(0, 7)),
              "packet too short (67 bytes) from 127.0.0.9\n");
    EXPECT_EQ(relayed(relay_header() + echo(0, 0x1234, 0, kNoon, 56).substr(0, 27)),
              "packet too short (37 bytes) from relay.example\n");
    EXPECT_EQ(ping.replies_received, 0);
}

// The dump is twelve 32-bit words in host order, so the bytes 45 00 00 38 appear as x38000045 on a
// little-endian machine. The count leaves out the IP header, 56 - 20 = 36, although the dump
// starts with it. The code comes from the ICMP part.
TEST_F(EchoRoutines, VerboseDestinationUnreachableIsDumpedFromTheIpHeader) {
    ping.verbose = 1;
    const std::string datagram =
        bytes({0x45, 0, 0,    0x38, 0,    1,    0,    0, 0x40, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1,  // IP header
               3,    1, 0xab, 0xcd, 0,    0,    0,    0,                                             // ICMP 3, code 1
               0x45, 0, 0,    0x54, 0x12, 0x34, 0x40, 0, 0x40, 1, 0, 0, 127, 0, 0, 1, 10,  1, 2, 3,  // its request's
               8,    0, 0x11, 0x22, 0x34, 0x12, 5,    0});
    const std::string dump =
        "36 bytes from 127.0.0.9: icmp_type=3 (Dest Unreachable)\n"
        "x00: x38000045\nx04: x00000100\nx08: x00000140\nx0c: x0100007f\n"
        "x10: x0100007f\nx14: xcdab0103\nx18: x00000000\nx1c: x54000045\n"
        "x20: x00403412\nx24: x00000140\nx28: x0100007f\nx2c: x0302010a\n"
        "icmp_code=1\n";
    EXPECT_EQ(direct(datagram), dump);
    ping.verbose = 0;
    EXPECT_EQ(direct(datagram), "");
    EXPECT_EQ(ping.replies_received, 0);
}

// The datagram ends after 28 bytes, so x18 is its last word. The words from x1c on must be zero
// although the buffer holds 0xee there.
TEST_F(EchoRoutines, DumpShowsZeroPastTheDatagramNeverLeftovers) {
    ping.verbose = 2;
    const std::string datagram = ip_header(0x45) + bytes({40, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(direct(datagram, '\xee'),
              "8 bytes from 127.0.0.9: icmp_type=40 (OUT-OF-RANGE)\n"
              "x00: x54000045\nx04: x00000100\nx08: x00000140\nx0c: x0100007f\n"
              "x10: x0100007f\nx14: x00000028\nx18: x04030201\nx1c: x00000000\n"
              "x20: x00000000\nx24: x00000000\nx28: x00000000\nx2c: x00000000\n"
              "icmp_code=0\n");
}

// With no data the stamp counts as midnight, so one o'clock gives 3600000 ms. The leftover 01
// bytes would read as a stamp just after one o'clock and change the figure.
TEST_F(EchoRoutines, ATimeStampIsReadOnlyFromBytesThatCame) {
    set_clock(1, 0, 0, 0);
    // The echo reply carries no data: the earlier datagram's bytes behind it are no time stamp.
    EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x1234, 2, "", 0), '\x01'),
              "8 bytes from 127.0.0.9: icmp_seq=2. time=3600000. ms\n");
}

// The clock stands at 5 hundredths and the stamp at 8639995, a negative difference. Adding the
// 8640000 hundredths of a day gives 10, shown as 100 ms. Equal times must stay 0 and not become a
// whole day.
TEST_F(EchoRoutines, AcrossMidnightTheDayIsAdded) {
    set_clock(0, 0, 0, 5);
    const std::string before_midnight = bytes({23, 59, 59, 95, 21, 12, 0xe9, 0x07});
    EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x1234, 7, before_midnight, 56)),
              "64 bytes from 127.0.0.9: icmp_seq=7. time=100. ms\n");
    EXPECT_EQ(relayed(relay_header() + echo(0, 0x1234, 8, before_midnight, 56) + std::string(28, '\0')),
              "64 bytes from relay.example: icmp_seq=8. time=100. ms\n");
    EXPECT_EQ(round_trip_time(5, 8639995), 100);
    EXPECT_EQ(round_trip_time(8639995, 8639995), 0);
}

TEST_F(EchoRoutines, AnyPeerTimeStampKeepsTheFiguresDefined) {
    // Such stamps put each time near -7.6e8 ms: shown, but no round trip.
    set_clock(23, 59, 59, 99);
    // Four fields of 255 make 93355755 hundredths. 8639999 less that, plus one day, is -76075756,
    // or -760757560 ms: the day is added once, not until the result is positive. Three such times
    // would also leave the 32-bit range if summed. With no valid time, the statistics have no
    // round-trip line.
    const std::string wild = bytes({255, 255, 255, 255, 255, 255, 255, 255});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(direct(ip_header(0x45) + echo(0, 0x1234, static_cast<unsigned>(i), wild, 56)),
                  "64 bytes from 127.0.0.9: icmp_seq=" + std::to_string(i) + ". time=-760757560. ms\n");
    }
    ping.requests_sent = 3;
    testing::internal::CaptureStdout();
    print_ping_statistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n----127.0.0.1 PING Statistics----\n3 packets transmitted, 3 packets received, 0% packet loss\n");
}

// A round trip below 0 or above 60 s comes of a stamp that is not ours: shown,
// counted as a reply, left out of min/avg/max.
TEST_F(EchoRoutines, ForgedRoundTripIsShownButLeftOutOfTheFigures) {
    // The upper limit is inclusive: 60000 ms enters the figures and 60010 ms doesn't. The average
    // is (200 + 60000) / 2 = 30100, so the divisor is the number of timed replies, not the 4
    // replies received.
    const std::string an_hour_before = bytes({11, 0, 0, 50, 22, 12, 0xe9, 0x07});
    const std::string a_minute_before = bytes({11, 59, 0, 50, 22, 12, 0xe9, 0x07});
    const std::string just_over_a_minute = bytes({11, 59, 0, 49, 22, 12, 0xe9, 0x07});
    const std::string lines[] = {
        direct(ip_header(0x45) + echo(0, 0x1234, 0, kNoon, 56)),
        direct(ip_header(0x45) + echo(0, 0x1234, 1, an_hour_before, 56)),
        direct(ip_header(0x45) + echo(0, 0x1234, 2, a_minute_before, 56)),
        relayed(relay_header() + echo(0, 0x1234, 3, just_over_a_minute, 56) + std::string(28, '\0')),
    };
    EXPECT_EQ(lines[0] + lines[1] + lines[2] + lines[3],
              "64 bytes from 127.0.0.9: icmp_seq=0. time=200. ms\n"
              "64 bytes from 127.0.0.9: icmp_seq=1. time=3600000. ms\n"
              "64 bytes from 127.0.0.9: icmp_seq=2. time=60000. ms\n"
              "64 bytes from relay.example: icmp_seq=3. time=60010. ms\n");
    ping.requests_sent = 4;
    testing::internal::CaptureStdout();
    print_ping_statistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n----127.0.0.1 PING Statistics----\n4 packets transmitted, 4 packets received, 0% packet loss\n"
              "round-trip (ms)  min/avg/max = 200/30100/60000\n");
}

// A second reply to one request (the relay or the network doubled it) is
// marked and counted once, in either mode, with or without times; the mark
// is cleared when the sequence number comes round again.
TEST_F(EchoRoutines, SecondReplyToARequestIsMarkedAndCountedOnce) {
    // The relayed copy is marked too, which shows that both routines share one record of the
    // sequence numbers seen. A duplicate leaves the round-trip sum alone as well as the reply
    // count.
    const std::string reply = ip_header(0x45) + echo(0, 0x1234, 3, kNoon, 56);
    EXPECT_EQ(direct(reply), "64 bytes from 127.0.0.9: icmp_seq=3. time=200. ms\n");
    EXPECT_EQ(direct(reply), "64 bytes from 127.0.0.9: icmp_seq=3. time=200. ms (DUP!)\n");
    EXPECT_EQ(relayed(relay_header() + echo(0, 0x1234, 3, kNoon, 56) + std::string(28, '\0')),
              "64 bytes from relay.example: icmp_seq=3. time=200. ms (DUP!)\n");
    EXPECT_EQ(ping.replies_received, 1);
    EXPECT_EQ(ping.round_trip_sum, 200);
    ping.timing = 0;
    ping.data_length = 7;
    const std::string untimed = ip_header(0x45) + echo(0, 0x1234, 4, "", 7);
    EXPECT_EQ(direct(untimed), "15 bytes from 127.0.0.9: icmp_seq=4. \n");
    EXPECT_EQ(direct(untimed), "15 bytes from 127.0.0.9: icmp_seq=4. (DUP!)\n");
    EXPECT_EQ(ping.replies_received, 2);
    // Request 65540 carries the sequence number 4 again: its reply is new.
    ping.requests_sent = 65540;
    ping.socket = -1;  // the send fails; the request still counts as sent
    // The failed send may print, so both streams are captured and the text dropped. The captures
    // must be closed before `direct` starts its own, as Google Test allows one per stream at a
    // time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    send_echo_request();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(direct(untimed), "15 bytes from 127.0.0.9: icmp_seq=4. \n");
    EXPECT_EQ(ping.replies_received, 3);
}

TEST_F(EchoRoutines, RelayedReplyIsReadBehindTheTenByteHeader) {
    // The printed count is the datagram less 38 bytes: 10 + 8 + 56 + 28 = 102 gives 64, the same
    // figure as for a direct reply.
    const std::string reply = relay_header() + echo(0, 0x1234, 3, kNoon, 56) + std::string(28, '\0');
    EXPECT_EQ(relayed(reply), "64 bytes from relay.example: icmp_seq=3. time=200. ms\n");
    // 38 bytes are examined and count 0; the header is not.
    EXPECT_EQ(relayed(bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9}) + echo(0, 0x1234, 4, kNoon, 20)),
              "0 bytes from relay.example: icmp_seq=4. time=200. ms\n");
    EXPECT_EQ(ping.replies_received, 2);
}

// Unlike the direct routine, which drops a foreign identifier silently, the relayed one prints a
// line whatever `verbose` is. The reply still isn't counted.
TEST_F(EchoRoutines, RelayedReplyOfAnotherIdentifierIsSaidVerboseOrNot) {
    const std::string foreign = relay_header() + echo(0, 0x4321, 3, kNoon, 56) + std::string(28, '\0');
    EXPECT_EQ(relayed(foreign), "it was not our echo... \n");
    ping.verbose = 1;
    EXPECT_EQ(relayed(foreign), "it was not our echo... \n");
    EXPECT_EQ(ping.replies_received, 0);
}

TEST_F(EchoRoutines, RelayedOtherMessageIsDumpedFromTheHeaderInVerboseModeOnly) {
    // The 38 bytes end in the middle of word x24: its two real bytes are 07 07 and the other two
    // must be zero, not the 0xee of the buffer. The dump starts at the relay header, while type
    // and code are read ten bytes further on.
    const std::string datagram = relay_header() + bytes({3, 3, 0, 0, 0, 0, 0, 0}) + std::string(20, '\x07');
    EXPECT_EQ(relayed(datagram, '\xee'), "");
    ping.verbose = 1;
    EXPECT_EQ(relayed(datagram, '\xee'),
              "0 bytes from relay.example: icmp_type=3 (Dest Unreachable)\n"
              "x00: x01000000\nx04: x0100007f\nx08: x03030100\nx0c: x00000000\n"
              "x10: x07070000\nx14: x07070707\nx18: x07070707\nx1c: x07070707\n"
              "x20: x07070707\nx24: x00000707\nx28: x00000000\nx2c: x00000000\n"
              "icmp_code=3\n");
}

// One row of counters and the text they must give. The values are put straight into the state, so
// combinations such as more replies than requests need no traffic.
struct Summary {
    const char* name;
    int32_t sent, received, timing;
    int64_t min, sum, max;
    std::string text;  // after the title line
};

// Google Test finds this by argument-dependent lookup and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const Summary& c, std::ostream* os) { *os << c.name; }

class Statistics : public testing::TestWithParam<Summary> {};

// `timed_replies` is the divisor of the average, so it has to be set along with the sum: 50 over 3
// replies prints as 16, cut to a whole number.
TEST_P(Statistics, Text) {
    const Summary& c = GetParam();
    reset_ping_state();
    ping.destination_name = "host.example";
    ping.requests_sent = c.sent;
    ping.replies_received = c.received;
    ping.timing = c.timing;
    ping.round_trip_min = c.min;
    ping.round_trip_sum = c.sum;
    ping.round_trip_max = c.max;
    ping.timed_replies = c.received;  // every reply's round trip in the figures
    testing::internal::CaptureStdout();
    print_ping_statistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n----host.example PING Statistics----\n" + c.text);
    reset_ping_state();
}

// One lost of three is 33 percent, rounded down. With more replies than requests, or no requests
// at all, the percentage is left out and the line ends after the comma. The round-trip line needs
// both timing and a reply, so the minimum of 999999999 is never printed.
INSTANTIATE_TEST_SUITE_P(
    Summaries, Statistics,
    testing::Values(
        Summary{"AllBack", 3, 3, 1, 10, 50, 20,
                "3 packets transmitted, 3 packets received, 0% packet loss\nround-trip (ms)  min/avg/max = 10/16/20\n"},
        Summary{"OneLost", 3, 2, 1, 10, 30, 20,
                "3 packets transmitted, 2 packets received, 33% packet loss\n"
                "round-trip (ms)  min/avg/max = 10/15/20\n"},
        Summary{"NoneBack", 3, 0, 1, 999999999, 0, 0, "3 packets transmitted, 0 packets received, 100% packet loss\n"},
        Summary{"Duplicated", 2, 3, 1, 0, 30, 20,
                "2 packets transmitted, 3 packets received, \nround-trip (ms)  min/avg/max = 0/10/20\n"},
        Summary{"NothingSent", 0, 0, 1, 999999999, 0, 0, "0 packets transmitted, 0 packets received, \n"},
        Summary{"WithoutTiming", 2, 2, 0, 999999999, 0, 0,
                "2 packets transmitted, 2 packets received, 0% packet loss\n"},
        // A long run: sent × 100 leaves the 32-bit range.
        Summary{"LongRun", 2000000000, 1000000000, 0, 0, 0, 0,
                "2000000000 packets transmitted, 1000000000 packets received, 50% packet loss\n"}),
    [](const testing::TestParamInfo<Summary>& p) { return std::string(p.param.name); });

}  // namespace
