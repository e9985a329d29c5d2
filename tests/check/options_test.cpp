// SERVER in every form the command line takes (HOST[:PORT], a socks5:// URL)
// and the forms it refuses; the patterns of --only, --skip and --require; the
// expected-failures file; the GNU forms of the options.
#include <gtest/gtest.h>

#include "check/expected.h"
#include "check/options.h"
#include "check/patterns.h"
#include "check/table.h"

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

// SERVER as a proxy URL, as clients configure one.
#include "check/expected.h"
#include "check/patterns.h"
#include "check/table.h"

namespace {

struct UrlCase {
    const char* text;
    check::ServerForm form;
    const char* host;
    uint16_t port;
    const char* user;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.text; }

class ServerUrls : public testing::TestWithParam<UrlCase> {};

TEST_P(ServerUrls, HostPortAndUser) {
    const UrlCase& c = GetParam();
    check::ServerText t;
    ASSERT_EQ(check::parse_server(c.text, &t), c.form) << c.text;
    if (c.form != check::ServerForm::Ok) return;
    EXPECT_STREQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.user_given, c.user[0] != '\0');
    EXPECT_STREQ(t.user, c.user);
}

using check::ServerForm;
INSTANTIATE_TEST_SUITE_P(Texts, ServerUrls,
                         testing::Values(UrlCase{"socks5://192.0.2.1", ServerForm::Ok, "192.0.2.1", 1080, ""},
                                         UrlCase{"socks5h://proxy.example:9050/", ServerForm::Ok, "proxy.example", 9050,
                                                 ""},
                                         UrlCase{"SOCKS5://kituser@[::1]:1081", ServerForm::Ok, "::1", 1081, "kituser"},
                                         // The last "@" ends USER, whose escapes are undone.
                                         UrlCase{"socks5://a%40b%3Ac@host", ServerForm::Ok, "host", 1080, "a@b:c"},
                                         UrlCase{"socks5://kituser:kitpass@host", ServerForm::Password, "", 0, ""},
                                         UrlCase{"socks5://kituser:@host", ServerForm::Password, "", 0, ""},
                                         UrlCase{"http://host:1080", ServerForm::Scheme, "", 0, ""},
                                         UrlCase{"socks4://host", ServerForm::Scheme, "", 0, ""},
                                         UrlCase{"socks5://", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://@host", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://a%00b@host", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://a%4@host", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://host/path", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://host?x", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://host:0", ServerForm::Bad, "", 0, ""},
                                         // In a URL an IPv6 address needs its brackets.
                                         UrlCase{"socks5://2001:db8::1", ServerForm::Bad, "", 0, ""},
                                         UrlCase{"socks5://[fe80::1%25eth0]", ServerForm::Bad, "", 0, ""}));

struct PatternCase {
    const char* pattern;
    const char* text;
    bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.text; }

class Patterns : public testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, ShellRules) {
    EXPECT_EQ(check::pattern_matches(GetParam().pattern, GetParam().text), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    testing::Values(
        PatternCase{"udp.*", "udp.echo", true}, PatternCase{"udp.*", "udp.", true},
        PatternCase{"udp.*", "kit.udp", false}, PatternCase{"*", "", true},
        PatternCase{"connect.ipv?", "connect.ipv6", true}, PatternCase{"connect.ipv?", "connect.ipv", false},
        PatternCase{"connect.ipv[46]", "connect.ipv4", true}, PatternCase{"connect.ipv[!4]", "connect.ipv4", false},
        PatternCase{"connect.ipv[!4]", "connect.ipv6", true}, PatternCase{"[a-c]*", "bind.accept", true},
        PatternCase{"[a-c]*", "kit.ftp", false}, PatternCase{"[]x]", "]", true},
        // A "[" without its "]" is itself; a backslash takes the next as it is.
        PatternCase{"a[b", "a[b", true}, PatternCase{"a\\*", "a*", true}, PatternCase{"a\\*", "ab", false},
        PatternCase{"*-*", "auth.rfc1929-wrong-password", true}, PatternCase{"*.*.*", "udp.echo", false},
        PatternCase{"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaa", false}, PatternCase{"method.none", "method.none", true},
        PatternCase{"method.none", "method.nonet", false}));

TEST(Patterns, ListsChooseEveryMatchAndNameTheOneThatMatchesNothing) {
    const char* names[] = {"udp.echo", "udp.ends-with-tcp", "kit.ftp", "kit.ping"};
    bool chosen[4] = {};
    char bad[64] = {};
    ASSERT_TRUE(check::select_names("udp.*,kit.f*", names, 4, chosen, bad, sizeof bad));
    EXPECT_TRUE(chosen[0] && chosen[1] && chosen[2]);
    EXPECT_FALSE(chosen[3]);
    EXPECT_FALSE(check::select_names("kit.*,bind.*", names, 4, chosen, bad, sizeof bad));
    EXPECT_STREQ(bad, "bind.*");
    EXPECT_FALSE(check::select_names("kit.*,", names, 4, chosen, bad, sizeof bad));
    EXPECT_STREQ(bad, "");
}

struct ExpectedCase {
    std::string text;
    std::string error;                // empty: valid
    std::vector<std::string> listed;  // when valid
};

void PrintTo(const ExpectedCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ExpectedFailures : public testing::TestWithParam<ExpectedCase> {};

TEST_P(ExpectedFailures, IdsCommentsAndErrors) {
    const ExpectedCase& c = GetParam();
    const char* names[check::kCheckCount];
    for (const check::CheckRow& row : check::kCheckTable) names[row.id] = row.name;
    bool listed[check::kCheckCount] = {};
    char error[160] = {};
    bool ok = check::parse_expected_failures(c.text.data(), c.text.size(), names, check::kCheckCount, listed, error,
                                             sizeof error);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    if (!ok) return;
    std::vector<std::string> got;
    for (int i = 0; i < check::kCheckCount; ++i) {
        if (listed[i]) got.push_back(names[i]);
    }
    EXPECT_EQ(got, c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExpectedFailures,
    testing::Values(ExpectedCase{"", "", {}},
                    ExpectedCase{"# Dante closes at an unknown request\n"
                                 "request.unknown-command\n"
                                 "\trequest.unknown-address-type  # the same\r\n"
                                 "\n"
                                 "kit.ping",
                                 "",
                                 {"request.unknown-command", "request.unknown-address-type", "kit.ping"}},
                    ExpectedCase{"udp.echo\nudp.*\n", "line 2: no check is called \"udp.*\"", {}},
                    ExpectedCase{"udp.echo kit.ping\n", "line 1: one check id per line, not \"udp.echo kit.ping\"", {}},
                    ExpectedCase{std::string("udp.echo\n\0\n", 11), "it is no text file (it holds a NUL byte)", {}},
                    ExpectedCase{std::string(70000, '#'), "it has more than 65536 bytes", {}}));

// GNU's forms of the options, read into the record.
TEST(CommandLine, GnuFormsAndTheEndOfOptions) {
    static check::Options o;
    o = check::Options{};
    char error[512] = {};
    const char* argv[] = {"sockscheck", "--timeout=2.5", "-ukituser", "--only=udp.*", "--skip",
                          "udp.echo",   "--strict",      "--",        "-server"};
    ASSERT_EQ(check::parse_command_line(9, argv, o, error, sizeof error), check::ParseOutcome::Run) << error;
    EXPECT_EQ(o.timeout_ms, 2500);
    EXPECT_STREQ(o.timeout_text, "2.5");
    EXPECT_STREQ(o.user, "kituser");
    EXPECT_TRUE(o.strict);
    EXPECT_TRUE(o.only_given);
    EXPECT_TRUE(o.only[check::kUdpEcho] && o.only[check::kUdpEndsWithTcp] && !o.only[check::kConnectIpv4]);
    EXPECT_TRUE(o.skip[check::kUdpEcho] && !o.skip[check::kUdpEndsWithTcp]);
    EXPECT_STREQ(o.server, "-server");

    o = check::Options{};
    const char* url[] = {"sockscheck", "--bound-ok=10.1.0.0/16", "-u", "kituser", "socks5://kituser@[::1]:1081"};
    ASSERT_EQ(check::parse_command_line(5, url, o, error, sizeof error), check::ParseOutcome::Run) << error;
    EXPECT_STREQ(o.server, "::1");
    EXPECT_EQ(o.port, 1081);
    EXPECT_TRUE(o.user_given);
    ASSERT_EQ(o.bound_ok_count, 1);
    EXPECT_EQ(o.bound_ok[0].prefix, 16);
}

}  // namespace
