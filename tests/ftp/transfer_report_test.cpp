// The transfer report's arithmetic, the clock, the PORT line and the size
// word, on the routines themselves.
#include <gtest/gtest.h>

#include "ftp/client_state.h"
#include "ftp/data_connection.h"
#include "ftp/retrieve.h"
#include "ftp/transfer_report.h"
#include "platform/net.h"

namespace {

struct Report {
    const char* name;
    // 64 bits wide, since the FiveGigabytes row passes 5000000000, more than 32 bits hold.
    uint64_t count;
    // Hundredths of a second since midnight. An end below the start means the clock passed
    // midnight: 8639950 to 100 is 100 - 8639950 + 8640000 = 150, shown as 1.50 seconds.
    int32_t start, end;
    const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Report;
// a failure then shows the row's name instead of raw bytes.
void PrintTo(const Report& r, std::ostream* os) { *os << r.name; }

// A KB here is 1000 bytes and the rate is cut, not rounded: 100000 bytes in 3.45 seconds is 28985
// bytes a second, shown as 28.9. With no time elapsed the rate is given as 0.0.
const Report kReports[] = {
    // 10:15:30.25 to 10:15:33.70.
    {"WorkedExample", 100000, 3693025, 3693370,
     "File report.txt - 100000 bytes transferred in 3.45 seconds (28.9 KB/sec)\n"},
    {"SameHundredth", 750, 3693025, 3693025, "File report.txt - 750 bytes transferred in 0.00 seconds (0.0 KB/sec)\n"},
    {"RateTruncated", 999, 0, 100, "File report.txt - 999 bytes transferred in 1.00 seconds (0.9 KB/sec)\n"},
    {"UnderOneSecond", 4000000, 100, 105,
     "File report.txt - 4000000 bytes transferred in 0.05 seconds (80000.0 KB/sec)\n"},
    {"OneGibibyte", 1073741824, 0, 137,
     "File report.txt - 1073741824 bytes transferred in 1.37 seconds (783753.1 KB/sec)\n"},
    {"FiveGigabytes", 5000000000, 0, 1000,
     "File report.txt - 5000000000 bytes transferred in 10.00 seconds (500000.0 KB/sec)\n"},
    // 23:59:59.50 to 00:00:01.00 the next day.
    {"AcrossMidnight", 30000, 8639950, 100,
     "File report.txt - 30000 bytes transferred in 1.50 seconds (20.0 KB/sec)\n"},
};

class TransferReport : public testing::TestWithParam<Report> {};

TEST_P(TransferReport, LineHoldsTheRateSecondsAndCount) {
    const Report& r = GetParam();
    char line[256];
    int n = format_transfer_report(line, sizeof line, "report.txt", r.count, r.start, r.end);
    // Building the string from the returned length checks that too: it must count the newline but
    // not a terminating null.
    EXPECT_EQ(std::string(line, static_cast<size_t>(n)), r.line);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TransferReport, testing::ValuesIn(kReports),
                         [](const testing::TestParamInfo<Report>& p) { return std::string(p.param.name); });

TEST(Clock, HundredthsSinceMidnight) {
    EXPECT_EQ(hundredths_of({10, 15, 30, 25, 1, 1, 0, 0}), 3693025);
    EXPECT_EQ(hundredths_of({10, 15, 33, 70, 1, 1, 0, 0}), 3693370);
    EXPECT_EQ(hundredths_of({0, 0, 0, 0, 1, 1, 0, 0}), 0);
    // The last hundredth of the day: 8640000 - 1 = 8639999.
    EXPECT_EQ(hundredths_of({23, 59, 59, 99, 1, 1, 0, 0}), platform::kHundredthsPerDay - 1);
}

TEST(PortLine, CarriesAddressAndPortInNetworkOrder) {
    struct Case {
        const char* address;
        uint16_t port;
        const char* line;
    };
    // The port goes out as high byte, then low byte: 5000 = 19 * 256 + 136.
    const Case cases[] = {
        {"10.1.2.3", 1025, "PORT 10,1,2,3,4,1\r\n"},
        {"192.168.1.2", 5000, "PORT 192,168,1,2,19,136\r\n"},
        {"255.255.255.255", 65535, "PORT 255,255,255,255,255,255\r\n"},
    };
    for (const Case& c : cases) {
        compose_port_command(platform::inet_address(c.address), platform::to_network16(c.port));
        // The command is left in the shared client state, so each pass must fully replace the line
        // before it.
        EXPECT_STREQ(ftp.port_command, c.line);
    }
}

TEST(SizeWord, ParenthesisSignAndDigitsUpToTheFirstOther) {
    struct Case {
        const char* word;
        int64_t size;
    };
    // One leading parenthesis is skipped, so a second one gives 0, as does a word without digits.
    // Values too large for 64 bits stop at INT64_MAX, or at -INT64_MAX (not INT64_MIN) when
    // negative.
    const Case cases[] = {
        {"(750", 750},
        {"750", 750},
        {"(750)", 750},
        {"(+12", 12},
        {"(-5", -5},
        {"(many", 0},
        {"", 0},
        {"((750", 0},
        {"(2147483648", 2147483648},
        {"(5000000000", 5000000000},
        {"(-99999999999", -99999999999},
        {"(99999999999999999999999999", INT64_MAX},
        {"(-99999999999999999999999999", -INT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(announced_size_of(c.word), c.size) << c.word;
}

}  // namespace
