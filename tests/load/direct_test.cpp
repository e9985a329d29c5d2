// Runs with --direct: the generator's own ceiling, the summary's shape, the
// plot, and the machine's own limits told as the machine's.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/load/support.h"

namespace {

using loadtest::json_number;
using loadtest::run;

// The run passes no payload size, yet the expected totals fix it: 32000 bytes over 500 sessions is
// 64 each way, so a changed default payload shows up here as a failure.
TEST(Direct, TheSummaryShowsEveryPhaseAndTheSessionHistogram) {
    harness::RunResult r = run({"--direct", "-c", "4", "--sessions", "500", "--threads", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match at index 0 alone, so a result of 0 means the
    // output begins with this text. A stray line printed ahead of the summary would fail it.
    EXPECT_EQ(r.out.rfind("socksload 1.0.0: connect mode straight to 127.0.0.1, closed model, 4 in flight, 10.0 s, "
                          "2 threads\nsessions:  500 started, 500 completed, 0 failed\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\nbytes:     32000 sent, 32000 received\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nphase                 p50         p90         p99       p99.9         max     count\n"),
              std::string::npos)
        << r.out;
    // The leading newline ties each label to the start of a line, and the two spaces after
    // "session" keep that row from being satisfied by the "session time:" heading, which has one.
    for (const char* row : {"\nconnect  ", "\nfirst_byte  ", "\nsession  ", "\nsession time:\n"}) {
        EXPECT_NE(r.out.find(row), std::string::npos) << row << r.out;
    }
    EXPECT_EQ(r.out.find("\nmethod  "), std::string::npos) << "no SOCKS phases without a server";
}

// Both runs complete exactly 50 sessions, the boundary value: >=50 is met and >50 is not. One
// unmet condition is enough for status 1, even though the p99 condition beside it holds.
TEST(Direct, ThresholdsDecideTheStatus) {
    harness::RunResult r = run(
        {"--direct", "-c", "2", "--sessions", "50", "--threads", "1", "--fail-if", "completed>=50,errors<1%,p99<60s"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("fail-if:   completed>=50 met (50)\n"), std::string::npos) << r.out;
    r = run({"--direct", "-c", "2", "--sessions", "50", "--threads", "1", "--fail-if", "completed>50,p99<60s"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("fail-if:   completed>50 not met (50)\n"), std::string::npos) << r.out;
    // The measured p99 differs from run to run, so the match stops at the opening parenthesis. It
    // also shows that a failed condition does not keep the following ones from being reported.
    EXPECT_NE(r.out.find("fail-if:   p99<60s met ("), std::string::npos) << r.out;
}

// In the open model the count follows from the schedule and not from how fast sessions finish: 400
// a second for 1 s is 400 sessions, compared exactly.
TEST(Direct, TheOpenModelKeepsItsRateAndTheWarmUpIsNotMeasured) {
    harness::RunResult r = run({"--json", "--direct", "-r", "400", "--duration", "1", "--threads", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_number(r.out, {"completed"}), 400) << r.out;
    EXPECT_EQ(json_number(r.out, {"asked_rate"}), 400) << r.out;
    EXPECT_EQ(json_number(r.out, {"rate"}), 400) << r.out;
    // Half a second of warm-up first: its 200 sessions run, uncounted.
    r = run({"--json", "--direct", "-r", "400", "--duration", "1", "--warmup", "0.5", "--threads", "2"});
    // At 400 a second for 1.5 s the run starts 600 sessions in total. A 600 in any of these three
    // figures would mean that the warm-up leaked into the counters or into the histogram.
    EXPECT_EQ(json_number(r.out, {"started_sessions"}), 400) << r.out;
    EXPECT_EQ(json_number(r.out, {"completed"}), 400) << r.out;
    EXPECT_EQ(json_number(r.out, {"phases", "session", "count"}), 400) << r.out;
}

TEST(Direct, ThePlotIsAnSvgWithItsTitleAndAxes) {
    if (!harness::program_exists("/usr/bin/gnuplot")) GTEST_SKIP() << "gnuplot is not installed (scripts/setup.sh)";
    harness::TempDir dir;
    std::string svg = dir.file("run.svg");
    harness::RunResult r = run({"--direct", "-c", "2", "--duration", "2.5", "--threads", "1", "--plot", svg});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = harness::read_file(svg);
    // Stops here when no picture was written, so that the label searches below don't bury the
    // program's own message under a row of failures.
    ASSERT_FALSE(text.empty()) << r.err;
    EXPECT_NE(text.find("<svg"), std::string::npos);
    for (const char* label :
         {"socksload connect mode straight to 127.0.0.1", "elapsed (s)", "session latency (ms)", "p50", "p99"}) {
        EXPECT_NE(text.find(label), std::string::npos) << label;
    }
    // Well-formed XML, as a browser's parser takes it.
    harness::RunResult lint = harness::run_program("/usr/bin/xmllint", {"--noout", svg});
    EXPECT_EQ(lint.status, 0) << lint.err;
    // The data beside it, a line a second.
    std::string data = harness::read_file(dir.file("run.dat"));
    // The first row must be second 1.0, straight after the header: the data has no row for time
    // zero.
    EXPECT_EQ(data.rfind("# elapsed_s sessions_per_s p50_ms p90_ms p99_ms\n1.0 ", 0), 0u) << data;
}

TEST(Direct, WithoutGnuplotThePlotsDataStaysWithAMessage) {
    harness::TempDir dir;
    std::string svg = dir.file("run.svg");
    harness::RunResult r =
        run({"--direct", "-c", "2", "--sessions", "20", "--threads", "1", "--plot", svg}, {"PATH=" + dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared whole, so nothing else may be printed to the error stream. The status stays 0,
    // since the load itself ran and its data was kept.
    EXPECT_EQ(r.err, "socksload: no gnuplot to draw " + svg + "; its data is in " + dir.file("run.dat") + "\n");
    EXPECT_EQ(harness::read_file(dir.file("run.dat")).rfind("# elapsed_s sessions_per_s p50_ms p90_ms p99_ms\n", 0),
              0u);
    EXPECT_TRUE(harness::read_file(svg).empty());
}

TEST(Direct, TheMachinesOwnLimitOnOpenFilesIsToldAsItsOwn) {
    // Without the privilege to pass it, the hard limit holds: 64 handles.
    harness::RunResult r = harness::run_program(
        "/usr/bin/prlimit",
        {"--nofile=64:64", "/usr/bin/setpriv", "--bounding-set=-sys_resource", loadtest::kSocksload, "--direct", "-c",
         "60", "--sessions", "300", "--threads", "1", "--timeout", "1"},
        "", 30000);
    EXPECT_NE(r.out.find(" local: open files (connect)"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("           (this machine's limit on open files (64) was reached)\n"), std::string::npos)
        << r.out;
}

}  // namespace

namespace {

TEST(Direct, CtrlCEndsTheRunWithTheSummaryOfWhatRan) {
    // The 60 s asked for lie far beyond the half second waited below, so the run is still going
    // when the signal arrives.
    harness::ProgramRun p(loadtest::kSocksload, {"--direct", "-c", "2", "--duration", "60", "--threads", "1"});
    // The summary comes only at the end: give the run a moment to be under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Sent before the program has its handler in place, SIGINT would simply kill it and no summary
    // would be printed, hence the wait above.
    p.signal(SIGINT);
    harness::RunResult r = p.finish(20000);
    EXPECT_FALSE(r.timed_out);
    // An interrupted run is no failure by itself: it ends with status 0 and a full summary, the
    // note included.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nnote:      interrupted (Ctrl+C) after "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsession time:\n"), std::string::npos) << r.out;
}

}  // namespace
