// --bound-ok's networks, and whom the checker may contact.
#include <gtest/gtest.h>

#include "check/contact.h"

namespace {

// The prefix limit follows the address family: 32 is the most for IPv4 and 128 for IPv6, so /33
// and /129 are refused. Text that would still read as a number is refused too, such as "0024".
TEST(ParseNetwork, TakesNetSlashLengthOnly) {
    struct Case {
        const char* text;
        bool ok;
        int prefix;
    };
    const Case cases[] = {
        {"192.0.2.0/24", true, 24},  {"127.0.0.1/32", true, 32}, {"0.0.0.0/0", true, 0},
        {"2001:db8::/32", true, 32}, {"::1/128", true, 128},     {"192.0.2.0/33", false, 0},
        {"::1/129", false, 0},       {"192.0.2.0", false, 0},    {"192.0.2.0/", false, 0},
        {"/24", false, 0},           {"192.0.2.0/2x", false, 0}, {"192.0.2.0/0024", false, 0},
        {"host/24", false, 0},       {"192.0.2.0/-1", false, 0},
    };
    for (const Case& c : cases) {
        check::Network n;
        EXPECT_EQ(check::parse_network(c.text, &n), c.ok) << c.text;
        // A refused row's 0 is only filler; the prefix is compared for accepted text alone.
        if (c.ok) {
            EXPECT_EQ(n.prefix, c.prefix) << c.text;
        }
    }
}

TEST(MayContact, TheServerAndTheNetworksGiven) {
    check::CheckState s;
    platform::parse_numeric_address("127.0.59.34", &s.server);
    s.server.port = 1080;
    ASSERT_TRUE(check::parse_network("10.1.0.0/17", &s.options.bound_ok[0]));
    ASSERT_TRUE(check::parse_network("2001:db8::/33", &s.options.bound_ok[1]));
    s.options.bound_ok_count = 2;
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.59.34", true},   // the server, on any port
        {"127.0.59.35", false},  // another loopback address is another host
        {"127.0.0.1", false},       {"10.1.127.255", true},      {"10.1.128.0", false},
        {"2001:db8:7fff::1", true}, {"2001:db8:8000::1", false}, {"::ffff:10.1.0.1", false},
    };
    for (const Case& c : cases) {
        platform::Endpoint e;
        ASSERT_TRUE(platform::parse_numeric_address(c.address, &e)) << c.address;
        // Differs from the server's 1080, so the first row passes only if the port is ignored.
        e.port = 21;
        EXPECT_EQ(check::may_contact(s, e), c.allowed) << c.address;
    }
}

}  // namespace
