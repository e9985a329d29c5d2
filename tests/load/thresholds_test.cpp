// --fail-if: what each threshold reads, and the status a run then ends with.
#include "load/thresholds.h"

#include <gtest/gtest.h>

#include <memory>

#include "load/report.h"

namespace {

using namespace load;

TEST(Thresholds, ReadTheirMetricComparisonAndValue) {
    struct Case {
        const char* text;
        Metric metric;
        int phase;
        double percent;
        Compare compare;
        double value;
    } cases[] = {
        {"p99<5ms", Metric::Percentile, kPhaseSession, 99, Compare::Less, 5000},
        {"p50<=250us", Metric::Percentile, kPhaseSession, 50, Compare::LessEqual, 250},
        {"p99.9<1.5s", Metric::Percentile, kPhaseSession, 99.9, Compare::Less, 1500000},
        {"p999<2", Metric::Percentile, kPhaseSession, 99.9, Compare::Less, 2000},  // a bare number is ms
        {"connect.p90<1ms", Metric::Percentile, kPhaseConnect, 90, Compare::Less, 1000},
        {"first_byte.max<=20ms", Metric::Max, kPhaseFirstByte, 99, Compare::LessEqual, 20000},
        {"errors<0.1%", Metric::Errors, kPhaseSession, 99, Compare::Less, 0.1},
        {"errors<=1", Metric::Errors, kPhaseSession, 99, Compare::LessEqual, 1},
        {"rate>=9000", Metric::Rate, kPhaseSession, 99, Compare::GreaterEqual, 9000},
        {"held>9999", Metric::Held, kPhaseSession, 99, Compare::Greater, 9999},
        {"completed>=1", Metric::Completed, kPhaseSession, 99, Compare::GreaterEqual, 1},
        {"loss<1%", Metric::Loss, kPhaseSession, 99, Compare::Less, 1},
        {"throughput>100", Metric::Throughput, kPhaseSession, 99, Compare::Greater, 100},
    };
    for (const Case& c : cases) {
        Threshold t;
        ASSERT_TRUE(parse_threshold(c.text, &t)) << c.text;
        EXPECT_EQ(t.metric, c.metric) << c.text;
        EXPECT_EQ(t.phase, c.phase) << c.text;
        if (c.metric == Metric::Percentile) {
            EXPECT_DOUBLE_EQ(t.percent, c.percent) << c.text;
        }
        EXPECT_EQ(t.compare, c.compare) << c.text;
        EXPECT_DOUBLE_EQ(t.value, c.value) << c.text;
    }
}

TEST(Thresholds, RefuseWhatIsNoThreshold) {
    for (const char* text : {"", "p99", "p99<", "<5ms", "p99=5ms", "p0<5ms", "p101<5ms", "q99<5ms", "p99<5xs",
                             "rate>=fast", "nowhere.p99<1ms", "connect.rate>5", "errors<-1%", "p99<5 ms"}) {
        Threshold t;
        EXPECT_FALSE(parse_threshold(text, &t)) << text;
    }
}

class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        s_ = std::make_unique<LoadState>();
        for (auto& h : s_->totals) copy_clear(h);
        s_->measured_us = 2000000;  // 2 s
        s_->completed = 19800;
        s_->failed = 200;  // 1 %
        // 99 % of the sessions at 1 ms, 1 % at 8 ms.
        s_->totals[kPhaseSession].counts[bucket_of(1000)] = 19800;
        s_->totals[kPhaseSession].counts[bucket_of(8000)] = 200;
        s_->totals[kPhaseSession].total = 20000;
        s_->totals[kPhaseSession].max = 8000;
    }
    ExitStatus with(std::initializer_list<const char*> texts) {
        s_->options.threshold_count = 0;
        for (const char* text : texts) {
            Threshold& t = s_->options.thresholds[s_->options.threshold_count++];
            EXPECT_TRUE(parse_threshold(text, &t)) << text;
        }
        return decide_status(*s_);
    }
    std::unique_ptr<LoadState> s_;
};

TEST_F(Status, OneThresholdNotMetFailsTheRun) {
    EXPECT_EQ(with({}), kExitOk);
    EXPECT_EQ(with({"p99<1.1ms", "errors<=1%", "rate>=9900"}), kExitOk);  // 9,900 completed a second
    EXPECT_EQ(with({"p99<1.1ms", "errors<1%"}), kExitFailed);
    EXPECT_EQ(with({"rate>9900"}), kExitFailed);
    EXPECT_EQ(with({"p99.9<5ms"}), kExitFailed);
    EXPECT_EQ(with({"max<=8ms"}), kExitOk);
}

TEST_F(Status, NoSessionCompletedFailsWithoutAnyThreshold) {
    s_->completed = 0;
    EXPECT_EQ(with({}), kExitFailed);
    EXPECT_EQ(with({"errors<=100%"}), kExitFailed);
}

}  // namespace
