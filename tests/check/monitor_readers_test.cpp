// The readers of outside text that the fleet and the probe endpoint rely on:
// the probe query, networks, the endpoint's configuration, the targets file
// and an earlier run's documents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check/contact.h"
#include "check/exporter_config.h"
#include "check/json_read.h"
#include "check/probe_query.h"

namespace {

// Feeds literal text to the readers of probe queries, networks, endpoint configurations and JSON,
// and checks both what they extract and what they refuse. Where one input has one outcome, a table
// of cases drives a parameterised test, so that each row passes or fails by itself; plain tests
// cover documents whose parts have to be looked at together. No server or process is started, and
// no test depends on another having run.
struct QueryCase {
    const char* query;
    check::QueryResult result;
    const char* target;
    const char* module;
};

// googletest finds this overload by the argument's type and uses it to name a case in its
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << '"' << c.query << '"'; }

class ProbeQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(ProbeQuery, TakesTargetAndModule) {
    const QueryCase& c = GetParam();
    // The default module is the caller's: it is in the buffer before the call, and the parser must
    // leave it there when the query names none.
    char target[check::kQueryField] = {}, module[check::kQueryField] = "connect";
    ASSERT_EQ(check::parse_probe_query(c.query, std::strlen(c.query), target, module), c.result);
    // A refused query promises nothing about the buffers, so the empty strings in those rows are
    // only fillers.
    if (c.result != check::QueryResult::Ok) return;
    EXPECT_STREQ(target, c.target);
    EXPECT_STREQ(module, c.module);
}

// The cases keep only a pointer to this text, so it has to live as long as the tests do; a
// temporary in the table would be gone before they run.
const std::string kLong = std::string("target=") + std::string(300, 'a');

// Escapes are decoded before the value is handed out: %5B%3A%3A1%5D becomes [::1], and a plus
// becomes a space. An empty target counts as missing, not as malformed. An escape has to have two
// hexadecimal digits, so %zz and a final %4 are refused, and so is one that decodes to a line
// break, as %0d%0a does. A repeated parameter is an error even when its values differ; neither the
// first nor the last wins.
INSTANTIATE_TEST_SUITE_P(
    Queries, ProbeQuery,
    testing::Values(QueryCase{"target=127.0.0.1:1080&module=udp", check::QueryResult::Ok, "127.0.0.1:1080", "udp"},
                    // The module stays the default when none is given; others are ignored.
                    QueryCase{"target=127.0.0.1:1080", check::QueryResult::Ok, "127.0.0.1:1080", "connect"},
                    QueryCase{"debug=true&target=%5B%3A%3A1%5D%3A1080", check::QueryResult::Ok, "[::1]:1080",
                              "connect"},
                    QueryCase{"target=a+b", check::QueryResult::Ok, "a b", "connect"},
                    QueryCase{"", check::QueryResult::NoTarget, "", ""},
                    QueryCase{"module=udp", check::QueryResult::NoTarget, "", ""},
                    QueryCase{"target=&module=udp", check::QueryResult::NoTarget, "", ""},
                    QueryCase{"target=a&target=b", check::QueryResult::Duplicate, "", ""},
                    QueryCase{"target=a&module=x&module=y", check::QueryResult::Duplicate, "", ""},
                    QueryCase{"target=%zz", check::QueryResult::Malformed, "", ""},
                    QueryCase{"target=a%4", check::QueryResult::Malformed, "", ""},
                    QueryCase{"target=a%0d%0aInjected: 1", check::QueryResult::Malformed, "", ""},
                    QueryCase{"target", check::QueryResult::Malformed, "", ""},
                    QueryCase{kLong.c_str(), check::QueryResult::TooLong, "", ""}));

struct NetworkCase {
    const char* network;
    const char* address;
    bool inside;
};

class Networks : public testing::TestWithParam<NetworkCase> {};

TEST_P(Networks, HoldTheirAddresses) {
    const NetworkCase& c = GetParam();
    check::Network n;
    // Both texts have to parse first; otherwise a false from in_network could mean a bad case and
    // not an address outside.
    ASSERT_TRUE(check::parse_network(c.network, &n)) << c.network;
    platform::Endpoint a;
    ASSERT_TRUE(platform::parse_numeric_address(c.address, &a));
    EXPECT_EQ(check::in_network(a, n), c.inside) << c.network << " " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Networks,
    testing::Values(NetworkCase{"127.0.0.0/8", "127.255.1.2", true}, NetworkCase{"127.0.0.0/8", "128.0.0.1", false},
                    // Host bits in NET are cleared.
                    NetworkCase{"10.1.2.3/16", "10.1.200.1", true}, NetworkCase{"10.1.2.3/16", "10.2.0.1", false},
                    NetworkCase{"192.0.2.7/32", "192.0.2.7", true}, NetworkCase{"192.0.2.7/32", "192.0.2.8", false},
                    NetworkCase{"0.0.0.0/0", "203.0.113.9", true}, NetworkCase{"::1/128", "::1", true},
                    NetworkCase{"::1/128", "127.0.0.1", false}, NetworkCase{"2001:db8::/33", "2001:db8:7fff::1", true},
                    NetworkCase{"2001:db8::/33", "2001:db8:8000::1", false},
                    // An IPv4-mapped address is of the other family.
                    NetworkCase{"127.0.0.0/8", "::ffff:127.0.0.1", false}));

TEST(Networks, RefuseWhatIsNoNetwork) {
    check::Network n;
    // In turn: no length, an empty length, no address, lengths above 32 and 128, trailing text, a
    // sign, a name in place of an address, and a length padded with zeros although its value would
    // be in range.
    for (const char* text : {"127.0.0.1", "127.0.0.0/", "/8", "127.0.0.0/33", "::1/129", "127.0.0.0/8x", "127.0.0.0/-1",
                             "host/8", "127.0.0.0/0008"}) {
        EXPECT_FALSE(check::parse_network(text, &n)) << text;
    }
}

TEST(ExporterConfig, FileModulesReplaceTheBuiltInOnesAndAddTheirOwn) {
    check::ExporterConfig c;
    char error[256] = {};
    // Lists are given in both YAML forms, in brackets and with dashes, and have to read the same.
    ASSERT_TRUE(
        check::parse_exporter_config("modules:\n"
                                     "  udp:\n"
                                     "    checks: [udp.echo]\n"
                                     "    timeout: 2.5\n"
                                     "  fast:\n"
                                     "    checks:\n"
                                     "      - connect.*\n"
                                     "      - latency.connect\n"
                                     "    foreign: 127.0.0.9\n"
                                     "allowed_targets: [127.0.0.0/8, 10.0.0.0/8]\n",
                                     &c, error, sizeof error))
        << error;
    const check::ProbeModule* udp = check::find_module(c, "udp");
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->checks, std::vector<std::string>{"udp.echo"});
    // Seconds in the file, milliseconds in the module: 2.5 becomes 2500.
    EXPECT_EQ(udp->timeout_ms, 2500);
    const check::ProbeModule* fast = check::find_module(c, "fast");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->checks, (std::vector<std::string>{"connect.*", "latency.connect"}));
    EXPECT_EQ(fast->foreign, "127.0.0.9");
    // Only udp was redefined; the built-in modules that the file does not mention stay.
    for (const char* builtin : {"connect", "bind", "full"}) EXPECT_NE(check::find_module(c, builtin), nullptr);
    EXPECT_EQ(check::find_module(c, "nonesuch"), nullptr);
    EXPECT_TRUE(check::target_allowed(c, "10.9.8.7"));
    EXPECT_FALSE(check::target_allowed(c, "::1"));  // the file's list replaces the default
}

TEST(ExporterConfig, LoopbackOnlyWithoutAList) {
    check::ExporterConfig c;
    char error[256] = {};
    // An empty text is a valid configuration, not an error.
    ASSERT_TRUE(check::parse_exporter_config("", &c, error, sizeof error)) << error;
    EXPECT_TRUE(check::target_allowed(c, "127.1.2.3"));
    EXPECT_TRUE(check::target_allowed(c, "::1"));
    EXPECT_FALSE(check::target_allowed(c, "192.0.2.1"));
    EXPECT_FALSE(check::target_allowed(c, "localhost"));  // the endpoint resolves names before it asks
}

// One broken configuration and the beginning of the message it must produce.
struct ConfigError {
    const char* yaml;
    const char* error;
};

class ExporterConfigErrors : public testing::TestWithParam<ConfigError> {};

TEST_P(ExporterConfigErrors, SayWhatIsWrong) {
    check::ExporterConfig c;
    char error[256] = {};
    ASSERT_FALSE(check::parse_exporter_config(GetParam().yaml, &c, error, sizeof error));
    // Only the beginning is compared, which leaves the text after "not YAML: " open. Comparing
    // strings instead of testing for a prefix makes a failure show what was said.
    EXPECT_EQ(std::string(error).substr(0, std::strlen(GetParam().error)), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExporterConfigErrors,
    testing::Values(
        ConfigError{"modules: [a, b", "not YAML: "}, ConfigError{"- a\n- b\n", "its top is not a map"},
        ConfigError{"module:\n  x: 1\n", "unknown key \"module\" (modules, allowed_targets)"},
        ConfigError{"modules: [a]\n", "modules is not a map of names to modules"},
        ConfigError{"modules:\n  a: 1\n", "module a is not a map"},
        ConfigError{"modules:\n  a:\n    timeout: 3\n", "module a needs checks: a list of patterns"},
        ConfigError{"modules:\n  a:\n    checks: []\n", "module a needs checks: a list of patterns"},
        ConfigError{"modules:\n  a:\n    checks: [x]\n    user: u\n", "module a has a user but no password_file"},
        ConfigError{"modules:\n  a:\n    checks: [x]\n    password_file: /nonexistent/p\n",
                    "cannot read the password file /nonexistent/p"},
        ConfigError{"modules:\n  a:\n    checks: [x]\n    timeout: 0\n",
                    "module a: timeout must be seconds above 0, at most 300"},
        ConfigError{"modules:\n  a:\n    checks: [x]\n    timeout: soon\n", "a value of the wrong kind on line 4"},
        ConfigError{"modules:\n  a:\n    checks: [x]\n    retries: 3\n", "unknown key \"retries\" in module a"},
        ConfigError{"allowed_targets: 127.0.0.0/8\n", "allowed_targets is not a list of networks"},
        ConfigError{"allowed_targets: [127.0.0.1]\n", "\"127.0.0.1\" in allowed_targets is not NET/LEN"}));

TEST(JsonReader, ReadsTheDocumentsSockscheckWritesOneAfterTheOther) {
    // The first document runs over several lines and the second follows after a line break, so the
    // reader has to find the end of a document by its structure and not by the newline.
    const std::string lines =
        "{\"server\": \"127.0.0.1:1080\", \"checks\": [\n  {\"id\": \"connect.ipv4\", \"verdict\": \"pass\", "
        "\"ms\": 3, \"detail\": \"a \\\"quoted\\\" \\u00e9\", \"values\": {\"rep\": 0}}],\n \"summary\": "
        "{\"status\": 0, \"inconclusive\": false}}\n{\"server\": \"[::1]:1081\", \"error\": null, \"n\": -1.5e3}\n";
    check::JsonValue first, second;
    size_t used = 0, used2 = 0;
    ASSERT_TRUE(check::read_json(lines.data(), lines.size(), &first, &used));
    EXPECT_STREQ(first.text_of("server", ""), "127.0.0.1:1080");
    const check::JsonValue* checks = first.member("checks");
    ASSERT_NE(checks, nullptr);
    ASSERT_EQ(checks->items.size(), 1u);
    EXPECT_STREQ(checks->items[0].text_of("detail", ""), "a \"quoted\" \xc3\xa9");
    // The fallback is -1 so that a stored 0 can be told from a missing value.
    EXPECT_EQ(checks->items[0].member("values")->number_of("rep", -1), 0);
    EXPECT_EQ(first.member("summary")->member("inconclusive")->kind, check::JsonValue::Kind::Boolean);
    // Reading goes on where the first call stopped; used is the number of bytes it consumed.
    ASSERT_TRUE(check::read_json(lines.data() + used, lines.size() - used, &second, &used2));
    EXPECT_STREQ(second.text_of("server", ""), "[::1]:1081");
    EXPECT_EQ(second.number_of("n", 0), -1500);
    // The two counts cover the text to its last byte, so the final newline counts as consumed too.
    EXPECT_EQ(used + used2, lines.size());
}

TEST(JsonReader, RefusesWhatIsNoJson) {
    for (const char* text : {"", "{", "{\"a\" 1}", "{\"a\": 1,}", "[1 2]", "\"open", "\"bad \\x escape\"",
                             "{\"a\": tru}", "\"ctl \x01\"", "-", "01x"}) {
        check::JsonValue v;
        size_t used = 0;
        bool read = check::read_json(text, std::strlen(text), &v, &used);
        // A valid value followed by rubbish may be read as long as used shows that text is left;
        // "01x" may end that way. For the empty text no count is below 0, so it has to be refused
        // outright.
        EXPECT_TRUE(!read || used < std::strlen(text)) << text;
    }
    // Depth is bounded: a deep nest is refused, not followed down the stack.
    std::string deep(100000, '[');
    check::JsonValue v;
    size_t used = 0;
    // A reader that recursed once for each bracket would need 100000 stack frames here.
    EXPECT_FALSE(check::read_json(deep.data(), deep.size(), &v, &used));
}

}  // namespace
