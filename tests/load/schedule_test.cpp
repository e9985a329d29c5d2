// The open schedule and the ramp's rule, over times the test gives.
#include "load/schedule.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace load;

TEST(OpenSchedule, SessionsFallDueAtTheirRateAndThreadsShareTheIndices) {
    // 1,000 sessions a second from t = 5 s over three workers.
    const int64_t start = 5000000;
    OpenSchedule workers[3];
    for (uint64_t i = 0; i < 3; ++i) workers[i] = OpenSchedule{start, 1000, 3, i};
    std::set<int64_t> starts;
    int64_t now = start;
    for (int tick = 0; tick < 200; ++tick, now += 50) {  // a clock that moves 50 µs a step, 10 ms in all
        for (auto& w : workers) {
            int64_t at = 0;
            while (take_due(w, now, &at)) {
                EXPECT_LE(at, now);
                EXPECT_TRUE(starts.insert(at).second) << "session at " << at << " started twice";
            }
        }
    }
    // Every millisecond from 5.000 s to 5.009 s, each once, none early.
    ASSERT_EQ(starts.size(), 10u);
    int64_t expected = start;
    for (int64_t at : starts) {
        EXPECT_EQ(at, expected);
        expected += 1000;
    }
}

TEST(OpenSchedule, AStallMakesTheMissedSessionsDueWithTheirOwnStarts) {
    OpenSchedule s{0, 100, 1, 0};  // one every 10 ms
    int64_t at = 0;
    ASSERT_TRUE(take_due(s, 0, &at));
    EXPECT_EQ(at, 0);
    EXPECT_FALSE(take_due(s, 9999, &at));
    // The generator was away for half a second: 50 sessions are late, and
    // each keeps its scheduled start, so that the wait counts in its latency.
    int late = 0;
    int64_t now = 500000;
    while (take_due(s, now, &at) && late < 1000) {
        EXPECT_EQ(at, (late + 1) * 10000);
        ++late;
    }
    EXPECT_EQ(late, 50);
    EXPECT_EQ(next_scheduled(s), 510000);
}

TEST(OpenSchedule, FractionalRates) {
    OpenSchedule s{0, 0.5, 1, 0};
    EXPECT_EQ(scheduled_at(s, 3), 6000000);
    OpenSchedule fast{0, 3, 1, 0};
    EXPECT_EQ(scheduled_at(fast, 1), 333333);
    EXPECT_EQ(scheduled_at(fast, 3), 1000000);
}

TEST(Ramp, StepsFromFromToToByStep) {
    Options o;
    o.ramp_from = 1000;
    o.ramp_to = 5000;
    o.ramp_step = 1000;
    ASSERT_EQ(ramp_step_count(o), 5);
    EXPECT_EQ(ramp_rate(o, 0), 1000);
    EXPECT_EQ(ramp_rate(o, 4), 5000);
    o.ramp_to = 5500;  // TO is not a step: the last is 5000
    EXPECT_EQ(ramp_step_count(o), 5);
    o.ramp_from = o.ramp_to = 300;
    EXPECT_EQ(ramp_step_count(o), 1);
    o.ramp_from = 0.1;
    o.ramp_to = 0.3;
    o.ramp_step = 0.1;
    EXPECT_EQ(ramp_step_count(o), 3);
}

TEST(Ramp, AStepHoldsWithinOnePercentOfErrorsAndTheLatencyBound) {
    struct Case {
        uint64_t completed, failed;
        int64_t p99, bound;
        bool held;
    } cases[] = {
        {1000, 0, 5000, 100000, true},    {990, 10, 5000, 100000, true},  // exactly 1 %
        {989, 11, 5000, 100000, false},                                   // past 1 %
        {1000, 0, 100000, 100000, true},                                  // at the bound
        {1000, 0, 100001, 100000, false},                                 // past it
        {0, 0, 0, 100000, false},                                         // nothing completed
        {0, 5, 0, 100000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(step_held(c.completed, c.failed, c.p99, c.bound), c.held)
            << c.completed << " completed, " << c.failed << " failed, p99 " << c.p99;
    }
}

}  // namespace
