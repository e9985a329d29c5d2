// SERVER[:PORT] in every form the command line takes, and the forms it refuses.
#include <gtest/gtest.h>

#include "check/options.h"

namespace {

struct ServerCase {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
    bool port_given;
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.text; }

class ServerForms : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerForms, HostAndPort) {
    const ServerCase& c = GetParam();
    char host[256] = {};
    uint16_t port = 1080;
    bool given = false;
    ASSERT_EQ(check::split_server(c.text, host, sizeof host, &port, &given), c.valid) << c.text;
    if (!c.valid) return;
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(given, c.port_given);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServerForms,
    testing::Values(ServerCase{"192.0.2.1", true, "192.0.2.1", 1080, false},
                    ServerCase{"192.0.2.1:9050", true, "192.0.2.1", 9050, true},
                    ServerCase{"[::1]", true, "::1", 1080, false}, ServerCase{"[::1]:1081", true, "::1", 1081, true},
                    // Without brackets an IPv6 address has no port.
                    ServerCase{"2001:db8::1", true, "2001:db8::1", 1080, false},
                    ServerCase{"proxy.example:65535", true, "proxy.example", 65535, true},
                    ServerCase{"proxy.example:65536", false, "", 0, false}, ServerCase{"host:", false, "", 0, false},
                    ServerCase{"host:12a", false, "", 0, false}, ServerCase{"[::1]1080", false, "", 0, false},
                    ServerCase{"[]:1080", false, "", 0, false}, ServerCase{":1080", false, "", 0, false}));

}  // namespace
