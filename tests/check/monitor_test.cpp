// sockscheck for monitoring: the Prometheus and Nagios formats, many targets
// in one run, --compare, and the probe endpoint against real servers, with
// Prometheus itself and promtool as the judges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "check/json_read.h"
#include "tests/check/fake_server.h"
#include "tests/check/support.h"
#include "tests/harness/servers.h"

namespace {

using checktest::kSockscheck;
using harness::RunResult;
using harness::SocksServer;

// Runs sockscheck as a child process against servers started on fresh loopback addresses, and
// judges it by exit status, output and files. One-shot runs go through sockscheck(), while the
// Endpoint class keeps a --serve process alive and http_get talks to it through curl. A server has
// to be started before it is probed, and an Endpoint has to report ready before a test relies on
// its answers. Tests and checks that need an external program or an optional server are skipped or
// reduced when it is not installed.
const char* const kPromtool = "/usr/bin/promtool";
const char* const kPrometheus = "/usr/bin/prometheus";
const char* const kCurl = "/usr/bin/curl";

// Checks that every server of the tests passes, so that a probe of it succeeds.
const char* const kPassing = "connect.ipv4,latency.connect";

// Standard input is empty; a run that has to read its targets from there calls run_program itself.
RunResult sockscheck(const std::vector<std::string>& args, int timeout_ms = 60000) {
    return harness::run_program(kSockscheck, args, "", timeout_ms);
}

// promtool's verdict on a metrics text: empty when it takes it.
std::string promtool_says(const std::string& metrics) {
    // The metrics go in on standard input. Returning the complaint instead of a bool lets a
    // comparison with "" print what promtool objected to.
    RunResult r = harness::run_program(kPromtool, {"check", "metrics"}, metrics, 20000);
    return r.status == 0 ? std::string() : r.out + r.err + " (status " + std::to_string(r.status) + ")";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The start of a closed port's address: nothing listens on a fresh loopback address.
std::string closed_target() { return harness::next_loopback_address() + ":1080"; }

TEST(PrometheusFormat, ARunThatPassesAndOneWithoutAServer) {
    if (!harness::program_exists(kPromtool)) GTEST_SKIP() << "no promtool";
    SocksServer lab(SocksServer::Lab, harness::next_loopback_address());
    ASSERT_TRUE(lab.start());
    RunResult r = sockscheck({"--format", "prometheus", "--only", kPassing, lab.address() + ":1080"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(promtool_says(r.out), "") << r.out;
    // A check has one series for each verdict, with 1 on the one that applies and 0 on the others,
    // hence pass 1 and fail 0 for connect.ipv4. The quantile line stops before its value, which is
    // measured and differs from run to run; the count of 20 does not.
    for (const char* line :
         {"# TYPE sockscheck_probe_success gauge\nsockscheck_probe_success 1\n", "sockscheck_probe_timed_out 0\n",
          "sockscheck_check_success{check=\"connect.ipv4\",group=\"connect\"} 1\n",
          "sockscheck_check_verdict{check=\"connect.ipv4\",verdict=\"pass\"} 1\n",
          "sockscheck_check_verdict{check=\"connect.ipv4\",verdict=\"fail\"} 0\n",
          "sockscheck_check_verdict{check=\"udp.echo\",verdict=\"skipped\"} 1\n",
          "# TYPE sockscheck_connect_latency_seconds summary\n",
          "sockscheck_connect_latency_seconds{quantile=\"0.9\"} ", "sockscheck_connect_latency_seconds_count 20\n",
          "sockscheck_build_info{version=\""}) {
        EXPECT_TRUE(contains(r.out, line)) << line << "\nin:\n" << r.out;
    }
    // A check left out is not one that ran: it has no success line.
    EXPECT_FALSE(contains(r.out, "sockscheck_check_success{check=\"udp.echo\"")) << r.out;

    RunResult none = sockscheck({"--format", "prometheus", closed_target()});
    // Without a server the exit status is 3, but the metrics are still complete and valid, so a
    // scraper sees a 0 and not a gap.
    EXPECT_EQ(none.status, 3) << none.out << none.err;
    EXPECT_EQ(promtool_says(none.out), "") << none.out;
    EXPECT_TRUE(contains(none.out, "\nsockscheck_probe_success 0\n")) << none.out;
}

TEST(PrometheusFormat, OutputFileIsWrittenWholeThenRenamed) {
    SocksServer lab(SocksServer::Lab, harness::next_loopback_address());
    ASSERT_TRUE(lab.start());
    harness::TempDir dir;
    std::string file = dir.file("socks.prom");
    RunResult r = sockscheck({"--format", "prometheus", "--output", file, "--only", kPassing, lab.address() + ":1080"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With --output nothing goes to standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(harness::read_file(file), "sockscheck_probe_success 1\n"));
    // No temporary file may stay behind next to the finished one, neither as a program nor with
    // any content.
    EXPECT_FALSE(harness::program_exists(file + ".tmp"));
    EXPECT_EQ(harness::read_file(file + ".tmp"), "");
    // A directory that cannot hold it: a message and a failure, never a half file.
    RunResult bad = sockscheck({"--format", "prometheus", "--output", dir.file("none/socks.prom"), "--only", kPassing,
                                lab.address() + ":1080"});
    EXPECT_NE(bad.status, 0);
    EXPECT_TRUE(contains(bad.err, "cannot write")) << bad.err;
}

struct NagiosCase {
    const char* name;
    int status;
    const char* begins;
};

TEST(NagiosFormat, PluginStatusesFollowTheOutcome) {
    SocksServer lab(SocksServer::Lab, harness::next_loopback_address());
    ASSERT_TRUE(lab.start());
    std::string garbage_at = harness::next_loopback_address();
    // Answers, but with a reply that is no valid one, so the server is present and a check fails.
    checktest::FakeServer garbage(garbage_at, checktest::Fault::GarbageReply);
    ASSERT_TRUE(garbage.start());
    std::string wants_at = harness::next_loopback_address();
    checktest::FakeServer wants(wants_at, checktest::Fault::WantsAuthentication);
    ASSERT_TRUE(wants.start());
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string begins;
    };
    // The statuses are those of Nagios plugins: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. They
    // differ from the plain exit statuses: a closed port gives 3 in the other formats and 2 here,
    // and a usage error, otherwise 2, gives 3 here and still prints a status line on standard
    // output.
    const std::vector<Row> rows = {
        {{"--only", kPassing, lab.address() + ":1080"}, 0, "SOCKS OK - "},
        // A required check that the server does not support is a warning.
        {{"--only", "connect.ipv4,connect.ipv6", "--require", "connect.ipv6", lab.address() + ":1080"},
         1,
         "SOCKS WARNING - 2 pass, 0 fail, 1 required but unsupported: connect.ipv6"},
        {{"--only", "connect.ipv4", garbage_at + ":1080"}, 2, "SOCKS CRITICAL - 1 pass, 1 fail: connect.ipv4"},
        {{closed_target()}, 2, "SOCKS CRITICAL - "},
        // It wants a user name and none was given: nothing could be proven.
        {{wants_at + ":1080"}, 3, "SOCKS UNKNOWN - "},
        {{"--timeout", "soon", lab.address() + ":1080"}, 3, "SOCKS UNKNOWN - "},
    };
    for (const Row& row : rows) {
        // The format stands before the row's own arguments, and so before the bad --timeout of the
        // last row.
        std::vector<std::string> args = {"--format", "nagios"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = sockscheck(args);
        std::string shown = row.args.back();
        EXPECT_EQ(r.status, row.status) << shown << ": " << r.out << r.err;
        // The row gives only the beginning, since latencies and reasons after it vary.
        EXPECT_EQ(r.out.substr(0, row.begins.size()), row.begins) << shown << ": " << r.out;
        // The first newline has to be the last character. With no output at all both sides would
        // be npos, a case that the comparison above has already reported.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    }
    RunResult ok = sockscheck({"--format", "nagios", "--only", kPassing, lab.address() + ":1080"});
    // Perfdata: latency with its unit.
    EXPECT_TRUE(contains(ok.out, " | latency=")) << ok.out;
    // The unit is followed by empty fields: no warning or critical threshold is given for the
    // latency.
    EXPECT_TRUE(contains(ok.out, "ms;;;")) << ok.out;
}

// Splits the text into lines and reads a document from each. At the first bad line it records a
// failure and returns what it has, so a caller has to check the count before it indexes.
std::vector<check::JsonValue> json_lines(const std::string& text) {
    std::vector<check::JsonValue> documents;
    size_t at = 0;
    for (int round = 0; round < 100 && at < text.size(); ++round) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        check::JsonValue v;
        size_t used = 0;
        // A document that ends before its line does is refused too, which catches two documents on
        // one line.
        if (!check::read_json(text.data() + at, end - at, &v, &used) || used != end - at) {
            ADD_FAILURE() << "not one JSON document a line: " << text.substr(at, end - at);
            return documents;
        }
        documents.push_back(v);
        at = end + 1;
    }
    return documents;
}

TEST(Fleet, FiveTargetsInParallelOneDead) {
    SocksServer a(SocksServer::Lab, harness::next_loopback_address());
    SocksServer b(SocksServer::Lab, harness::next_loopback_address());
    SocksServer c(SocksServer::Lab, harness::next_loopback_address());
    SocksServer d(SocksServer::Microsocks, harness::next_loopback_address());
    ASSERT_TRUE(a.start() && b.start() && c.start());
    // Microsocks may not be installed. Its place in the list then goes to a second entry for the
    // first server, so the counts below hold either way.
    bool micro = SocksServer::available(SocksServer::Microsocks) && d.start();
    std::string dead = closed_target();
    harness::TempDir dir;
    std::vector<std::string> targets = {a.address() + ":1080", std::string("socks5://") + b.address() + ":1080", dead,
                                        c.address(), micro ? d.address() + ":1080" : a.address() + ":1080"};
    std::string list = "# the fleet\n\n";
    // Indentation, trailing comments, blank lines and comment lines all have to be ignored by the
    // reader of the list.
    for (const std::string& t : targets) list += std::string("  ") + t + "   # a server\n";
    harness::write_file(dir.file("targets"), list);

    RunResult json = sockscheck({"--targets", dir.file("targets"), "--parallel", "5", "--json", "--only", kPassing});
    EXPECT_EQ(json.status, 3) << json.out << json.err;  // the highest: the dead one's
    std::vector<check::JsonValue> documents = json_lines(json.out);
    // Stops the test here, since the lines below index up to 4.
    ASSERT_EQ(documents.size(), 5u) << json.out;
    // In the file's order, whatever order they ended in.
    EXPECT_STREQ(documents[0].text_of("server", ""), (a.address() + ":1080").c_str());
    EXPECT_STREQ(documents[2].text_of("server", ""), dead.c_str());
    EXPECT_EQ(documents[2].member("summary")->number_of("status", -1), 3);
    // The dead target still gets a document of its own, with an error in it, and is not left out.
    EXPECT_NE(documents[2].member("error"), nullptr);
    // One dead target must not spoil the status of the others.
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(documents[i].member("summary")->number_of("status", -1), 0) << i;

    // From standard input, as the matrix.
    RunResult matrix = harness::run_program(kSockscheck, {"--targets", "-", "--only", kPassing}, list, 60000);
    EXPECT_EQ(matrix.status, 3) << matrix.err;
    EXPECT_TRUE(contains(matrix.out, "target")) << matrix.out;
    EXPECT_TRUE(contains(matrix.out, "fleet: 5 targets: 4 passed, 0 failed, 1 without a SOCKS v5 server"))
        << matrix.out;
    // The newline before and the space after pin the match to a row that starts with this address,
    // not to a mention of it elsewhere.
    size_t row = matrix.out.find(std::string("\n") + a.address() + ":1080 ");
    ASSERT_NE(row, std::string::npos) << matrix.out;
    // From the character after the newline up to the next one, without either.
    std::string line = matrix.out.substr(row + 1, matrix.out.find('\n', row + 1) - row - 1);
    EXPECT_TRUE(contains(line, " pass ")) << line;
    // The row ends with the target's own status, padded on the left; the process as a whole ended
    // with 3.
    EXPECT_EQ(line.substr(line.size() - 3), "  0") << line;
}

TEST(Fleet, TargetsFileErrorsAreUsageErrors) {
    harness::TempDir dir;
    // Each line may hold one target; a second one is an error that names the file and the line,
    // not a target silently dropped.
    harness::write_file(dir.file("two"), "127.0.0.1:1080 127.0.0.2:1080\n");
    // Only a comment and blank lines: a run over no targets would otherwise look like a success.
    harness::write_file(dir.file("empty"), "# nothing\n\n");
    RunResult two = sockscheck({"--targets", dir.file("two")});
    EXPECT_EQ(two.status, 2);
    EXPECT_TRUE(contains(two.err, dir.file("two") + ": line 1 holds more than one target")) << two.err;
    RunResult empty = sockscheck({"--targets", dir.file("empty")});
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(contains(empty.err, "no target in it")) << empty.err;
    RunResult missing = sockscheck({"--targets", dir.file("nonesuch")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.err, "cannot read the targets file")) << missing.err;
}

TEST(Fleet, CompareFindsAPlantedRegression) {
    SocksServer lab(SocksServer::Lab, harness::next_loopback_address());
    ASSERT_TRUE(lab.start());
    harness::TempDir dir;
    std::string target = lab.address() + ":1080";
    harness::write_file(dir.file("targets"), target + "\n");
    // This run is the baseline. It has to succeed, or the comparisons below would start from a
    // server that already failed.
    RunResult before = sockscheck({"--targets", dir.file("targets"), "--json", "--only", "connect.*"});
    ASSERT_EQ(before.status, 0) << before.out << before.err;
    // The earlier run had connect.ipv6 passing where today's has another verdict: plant it.
    std::string planted = before.out;
    // The check whose saved verdict is changed is connect.refused: the earlier document will say
    // "fail" where today's run says "pass".
    size_t at = planted.find("\"id\": \"connect.refused\"");
    ASSERT_NE(at, std::string::npos) << planted;
    // Goes back to the brace that opens the check's object and forward to its verdict, so the
    // order of id and verdict does not matter. The 12 is the length of the searched text, which
    // leaves the position on the first letter of the value.
    size_t verdict = planted.find("\"verdict\": \"", planted.rfind('{', at)) + 12;
    // Replaces up to the closing quote, so the old verdict may have any length.
    planted.replace(verdict, planted.find('"', verdict) - verdict, "fail");
    harness::write_file(dir.file("before.jsonl"), planted);
    RunResult same =
        sockscheck({"--targets", dir.file("targets"), "--compare", dir.file("before.jsonl"), "--only", "connect.*"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;  // fail → pass is a change, not a regression
    EXPECT_TRUE(contains(same.out, std::string("change      ") + target + "  connect.refused: fail -> pass"))
        << same.out;

    // Puts the true baseline back before the server is stopped; with the planted "fail" still in
    // it the second comparison would not start from a clean run.
    harness::write_file(dir.file("before.jsonl"), before.out);
    lab.stop();
    RunResult after =
        sockscheck({"--targets", dir.file("targets"), "--compare", dir.file("before.jsonl"), "--only", "connect.*"});
    EXPECT_EQ(after.status, 3) << after.out << after.err;
    EXPECT_TRUE(contains(after.out, std::string("regression  ") + target + "  server: answered -> no answer"))
        << after.out;
    // A server that has gone counts as one regression, not as one for each check that can no
    // longer run.
    EXPECT_TRUE(contains(after.out, "compare: 1 regressions")) << after.out;
}

// --------------------------------------------------------------- the endpoint

std::string http_get(const std::string& url, const std::vector<std::string>& headers = {}, int* code = nullptr) {
    // The -w text puts a newline and the HTTP status after the body, and the last newline splits
    // them again: "ok\n\n200" gives the body "ok\n" and the code 200. curl's limit of 30 seconds
    // is below the 40 of run_program, so curl gets to report a time-out itself.
    std::vector<std::string> args = {"-s", "-S", "--max-time", "30", "-w", "\n%{http_code}"};
    for (const std::string& h : headers) {
        args.push_back("-H");
        args.push_back(h);
    }
    args.push_back(url);
    RunResult r = harness::run_program(kCurl, args, "", 40000);
    size_t cut = r.out.rfind('\n');
    // Without an answer curl writes 000, so the code is 0, a value no real response has.
    if (code != nullptr) *code = cut == std::string::npos ? 0 : std::atoi(r.out.c_str() + cut + 1);
    return cut == std::string::npos ? r.out : r.out.substr(0, cut);
}

// Runs sockscheck --serve as a child on a loopback address of its own, with its configuration in a
// private temporary directory. Constructing it only starts the process; it may not listen yet, so
// call ready() before the first request.
class Endpoint {
  public:
    explicit Endpoint(const std::string& config, const std::string& max_concurrent = "16")
        : address_(harness::next_loopback_address()) {
        // The file has to be in place before the process starts, because the configuration is read
        // at start.
        harness::write_file(dir_.file("exporter.yml"), config);
        run_ = std::make_unique<harness::ProgramRun>(
            kSockscheck, std::vector<std::string>{"--serve", address_ + ":9833", "--config", dir_.file("exporter.yml"),
                                                  "--max-concurrent", max_concurrent});
    }
    // Asks for /metrics up to 100 times, 50 ms apart, until the answer is 200. It does not use
    // /probe, which would run a probe and upset the counters that a test checks later.
    bool ready() {
        for (int round = 0; round < 100; ++round) {
            int code = 0;
            http_get(url("/metrics"), {}, &code);
            if (code == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string url(const std::string& path) const { return std::string("http://") + address_ + ":9833" + path; }
    const std::string& address() const { return address_; }
    // Ends the process with SIGTERM and returns its output, which holds the log on standard error.
    // The address stays known, but nothing answers there any more.
    harness::RunResult stop() {
        run_->signal(SIGTERM);
        return run_->finish(5000);
    }

  private:
    std::string address_;
    harness::TempDir dir_;
    // Declared last and so destroyed first: the process is gone before the directory with its
    // configuration is removed.
    std::unique_ptr<harness::ProgramRun> run_;
};

// There is no allowed_targets, so only loopback addresses may be probed. The 4 seconds of "slow"
// are deliberately longer than the scrape time-out sent with it below, so the shorter one decides.
const char* const kConfig =
    "modules:\n"
    "  passing:\n"
    "    checks: [connect.ipv4, latency.connect]\n"
    "  slow:\n"
    "    checks: [connect.ipv4]\n"
    "    timeout: 4\n";

TEST(ProbeEndpoint, ProbesAServerAndRefusesWhatItMust) {
    SocksServer lab(SocksServer::Lab, harness::next_loopback_address());
    ASSERT_TRUE(lab.start());
    // A limit of one probe at a time makes the 503 below reachable with a single slow probe.
    Endpoint e(kConfig, "1");
    ASSERT_TRUE(e.ready());
    int code = 0;
    std::string probe =
        http_get(e.url(std::string("/probe?target=") + lab.address() + ":1080&module=passing"), {}, &code);
    EXPECT_EQ(code, 200) << probe;
    EXPECT_TRUE(contains(probe, "\nsockscheck_probe_success 1\n")) << probe;
    if (harness::program_exists(kPromtool)) {
        EXPECT_EQ(promtool_says(probe), "") << probe;
    }

    // Twenty headers of more than 500 bytes each come to over 10000 bytes, past the limit of 8192,
    // although no single line is long.
    std::vector<std::string> many_headers;
    for (int i = 0; i < 20; ++i)
        many_headers.push_back(std::string("X-Padding-") + std::to_string(i) + ": " + std::string(500, 'x'));
    struct Refusal {
        std::string path;
        std::vector<std::string> headers;
        int code;
        std::string body;
    };
    const std::vector<Refusal> refusals = {
        {"/probe?target=10.0.0.1:1080&module=passing", {}, 403, "the target is not in allowed_targets\n"},
        {std::string("/probe?target=") + lab.address() + ":1080&module=nonesuch",
         {},
         400,
         "unknown module \"nonesuch\"\n"},
        {"/probe?target=%zz", {}, 400, "the query is malformed\n"},
        {"/probe?module=passing", {}, 400, "the target parameter is missing\n"},
        {"/probe?target=a&target=b", {}, 400, "a parameter is given twice\n"},
        {"/probe?target=host:99999", {}, 400, "the target is not HOST:PORT\n"},
        // Over 8 KiB: in one header line the library refuses it, in many the endpoint does.
        {std::string("/probe?target=") + lab.address() + ":1080",
         {std::string("X-Padding: ") + std::string(9000, 'x')},
         400,
         ""},
        {std::string("/probe?target=") + lab.address() + ":1080", many_headers, 431,
         "the request is larger than 8 KiB\n"},
    };
    for (const Refusal& r : refusals) {
        std::string body = http_get(e.url(r.path), r.headers, &code);
        EXPECT_EQ(code, r.code) << r.path.substr(0, 80) << ": " << body;
        if (!r.body.empty()) {
            EXPECT_EQ(body, r.body) << r.path;
        }
    }

    // One probe at a time here: a second while a slow one runs gets 503.
    std::string silent_at = harness::next_loopback_address();
    // Takes the request and then says nothing, so the probe runs until its time is up.
    checktest::FakeServer silent(silent_at, checktest::Fault::StallsAfterRequest);
    ASSERT_TRUE(silent.start());
    int slow_code = 0;
    std::string slow_body;
    // The request blocks until the probe is over, so it needs its own thread. That thread alone
    // writes slow_body and slow_code until the join; the main thread uses code and busy.
    std::thread slow([&] {
        slow_body = http_get(e.url(std::string("/probe?target=") + silent_at + ":1080&module=slow"),
                             {"X-Prometheus-Scrape-Timeout-Seconds: 3"}, &slow_code);
    });
    std::string busy;
    // The second probe may start only once the first is seen in flight, or it could take the only
    // place itself. The waits add up to 2 seconds, less than the slow probe lasts. If it is never
    // seen, code stays that of /metrics and the check for 503 fails.
    for (int round = 0; round < 40; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string metrics = http_get(e.url("/metrics"), {}, &code);
        if (contains(metrics, "sockscheck_exporter_probes_in_flight 1\n")) {
            busy = http_get(e.url(std::string("/probe?target=") + lab.address() + ":1080&module=passing"), {}, &code);
            break;
        }
    }
    EXPECT_EQ(code, 503) << busy;
    EXPECT_EQ(busy, "too many probes at once\n");
    // Has to come before the results of the thread are read.
    slow.join();
    // Cut off by the scrape's time-out less half a second: what it has, and timed out.
    EXPECT_EQ(slow_code, 200);
    // The time allowed is 3 - 0.5 = 2.5 seconds, below the module's 4. The answer is still a 200:
    // the failure is told by the metrics, so that it arrives before the scraper gives up.
    EXPECT_TRUE(contains(slow_body, "\nsockscheck_probe_success 0\n")) << slow_body;
    EXPECT_TRUE(contains(slow_body, "\nsockscheck_probe_timed_out 1\n")) << slow_body;

    std::string metrics = http_get(e.url("/metrics"), {}, &code);
    EXPECT_EQ(code, 200) << "the endpoint survived every refusal";
    if (harness::program_exists(kPromtool)) {
        EXPECT_EQ(promtool_says(metrics), "") << metrics;
    }
    // The two probes are the first one and the slow one; requests that were turned away do not
    // count as probes.
    EXPECT_TRUE(contains(metrics, "sockscheck_exporter_probes_total 2\n")) << metrics;
    EXPECT_TRUE(contains(metrics, "sockscheck_exporter_probes_refused_total 1\n")) << metrics;
    std::string page = http_get(e.url("/"), {}, &code);
    EXPECT_EQ(code, 200);
    EXPECT_TRUE(contains(page, std::string("<td>") + lab.address() + ":1080</td><td>success</td>")) << page;
    RunResult end = e.stop();
    // The log is read only now, when the process has ended and all its output is in. A refused
    // target leaves a line there as well as a 403 for the client.
    EXPECT_TRUE(contains(end.err, "probe of 10.0.0.1:1080 refused")) << end.err;
}

TEST(ProbeEndpoint, ConfigurationErrorsStopItAtStart) {
    harness::TempDir dir;
    harness::write_file(dir.file("bad.yml"), "modules:\n  a:\n    user: u\n    checks: [x]\n");
    RunResult r =
        sockscheck({"--serve", harness::next_loopback_address() + ":9833", "--config", dir.file("bad.yml")}, 10000);
    EXPECT_EQ(r.status, 2);
    // The whole of standard error is compared, so the message has to be the only thing written.
    EXPECT_EQ(r.err, std::string("sockscheck: the configuration ") + dir.file("bad.yml") +
                         ": module a has a user but no password_file\n");
}

// Prometheus itself scrapes the endpoint in the multi-target pattern.
TEST(ProbeEndpoint, PrometheusScrapesEveryTarget) {
    if (!harness::program_exists(kPrometheus)) GTEST_SKIP() << "no prometheus";
    SocksServer lab(SocksServer::Lab, harness::next_loopback_address());
    SocksServer dante(SocksServer::Dante, harness::next_loopback_address());
    ASSERT_TRUE(lab.start());
    // Dante is an extra target when it is installed and starts; the lab server and the closed port
    // are enough without it.
    bool with_dante = SocksServer::available(SocksServer::Dante) && dante.start();
    Endpoint e(kConfig);
    ASSERT_TRUE(e.ready());
    std::string dead = closed_target();
    std::vector<std::string> targets = {lab.address() + ":1080", dead};
    if (with_dante) targets.push_back(dante.address() + ":1080");
    harness::TempDir dir;
    std::string list;
    // Builds the inside of a YAML list, such as 'a:1080', 'b:1080'. The quotes keep the colons
    // from being read as YAML.
    for (const std::string& t : targets) list += std::string(list.empty() ? "'" : ", '") + t + "'";
    // Prometheus applies the relabelling from top to bottom. The target's address is first copied
    // to the target parameter of the request, then to the instance label, and only then replaced
    // by the address of the endpoint. Replacing it earlier would lose the target, and every probe
    // would be asked to test the endpoint itself.
    harness::write_file(dir.file("prometheus.yml"),
                        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        "scrape_configs:\n"
                        "  - job_name: socks\n"
                        "    metrics_path: /probe\n"
                        "    params:\n      module: [passing]\n"
                        "    static_configs:\n      - targets: [" +
                            list +
                            "]\n"
                            "    relabel_configs:\n"
                            "      - source_labels: [__address__]\n        target_label: __param_target\n"
                            "      - source_labels: [__param_target]\n        target_label: instance\n"
                            "      - target_label: __address__\n        replacement: " +
                            e.address() + ":9833\n");
    std::string prometheus_at = harness::next_loopback_address() + ":9090";
    // Its data goes into the temporary directory. That object is declared earlier and therefore
    // outlives the process.
    harness::ProgramRun prometheus(kPrometheus,
                                   {std::string("--config.file=") + dir.file("prometheus.yml"),
                                    std::string("--storage.tsdb.path=") + dir.file("data"),
                                    std::string("--web.listen-address=") + prometheus_at, "--log.level=warn"});
    std::string seen;
    bool all = false;
    // At least 60 seconds of tries, because Prometheus has to start, scrape and store before a
    // query shows anything. The loop ends as soon as all targets are right.
    for (int round = 0; round < 120 && !all; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int code = 0;
        seen = http_get(std::string("http://") + prometheus_at + "/api/v1/query?query=sockscheck_probe_success", {},
                        &code);
        if (code != 200) continue;
        check::JsonValue answer;
        size_t used = 0;
        // An answer that is not complete JSON is treated like no answer, and the next round asks
        // again.
        if (!check::read_json(seen.data(), seen.size(), &answer, &used)) continue;
        const check::JsonValue* data = answer.member("data");
        const check::JsonValue* result = data != nullptr ? data->member("result") : nullptr;
        if (result == nullptr) continue;
        int matched = 0;
        for (const check::JsonValue& series : result->items) {
            const check::JsonValue* metric = series.member("metric");
            const check::JsonValue* value = series.member("value");
            // A value is a pair of a timestamp and the sample as a string, so the second item is
            // compared as text.
            if (metric == nullptr || value == nullptr || value->items.size() != 2) continue;
            std::string instance = metric->text_of("instance", "");
            // The closed port has to be present with 0; a series missing for it would not count as
            // matched.
            std::string expected = instance == dead ? "0" : "1";
            if (value->items[1].text == expected) ++matched;
        }
        // All targets have to be right in the same answer; matches from earlier rounds are not
        // carried over.
        all = matched == static_cast<int>(targets.size());
    }
    EXPECT_TRUE(all) << seen;
    // The scraper goes first, so it does not go on asking an endpoint that has already stopped.
    prometheus.signal(SIGTERM);
    prometheus.finish(10000);
    e.stop();
}

}  // namespace
