// The histogram holds every value to three significant digits from 1 µs to
// 60 s, and its percentiles are those of the values put in, within that.
#include "load/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace load;

// Hands out a histogram already cleared, so that each test starts from zero counts.
std::unique_ptr<Histogram> fresh() {
    auto h = std::make_unique<Histogram>();
    histogram_clear(*h);
    return h;
}

// Takes a snapshot: copy_add() accumulates, so the copy has to be cleared first. Values recorded
// later don't reach it.
std::unique_ptr<HistogramCopy> copy_of(const Histogram& h) {
    auto c = std::make_unique<HistogramCopy>();
    copy_clear(*c);
    copy_add(*c, h);
    return c;
}

TEST(Histogram, EveryValueFallsInABucketOfThreeSignificantDigits) {
    // The values sit on both sides of powers of two, such as 2047 and 2048 or 33554431 and
    // 33554432, where an error in the bucket arithmetic would show, and at the 60 s limit.
    for (int64_t v : {1LL, 2LL, 999LL, 2047LL, 2048LL, 2049LL, 4095LL, 4096LL, 123457LL, 999999LL, 1000000LL,
                      33554431LL, 33554432LL, 59999999LL, 60000000LL}) {
        int b = bucket_of(v);
        ASSERT_GE(b, 0) << v;
        ASSERT_LT(b, kBucketCount) << v;
        EXPECT_LE(bucket_lowest(b), v) << v;
        EXPECT_GE(bucket_highest(b), v) << v;
        double width = static_cast<double>(bucket_highest(b) - bucket_lowest(b) + 1);
        if (v < 2048) {
            EXPECT_EQ(width, 1) << v;  // exact
        } else {
            // The bound grows with the value: a bucket may be 2 wide at 2048 and 4 wide at 4096,
            // which keeps the error below a thousandth.
            EXPECT_LE(width / static_cast<double>(v), 1.0 / 1024) << v;
        }
    }
    // The buckets follow each other without gaps or overlaps.
    for (int b = 1; b < kBucketCount; ++b) ASSERT_EQ(bucket_lowest(b), bucket_highest(b - 1) + 1) << b;
    EXPECT_GE(bucket_highest(kBucketCount - 1), kHistogramMax);
}

TEST(Histogram, PercentilesOfKnownValuesWithinItsPrecision) {
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    struct Case {
        const char* name;
        std::vector<int64_t> values;
    };
    std::vector<Case> cases;
    Case uniform{"uniform 1 µs to 1 s", {}};
    for (int i = 0; i < 200000; ++i) uniform.values.push_back(1 + static_cast<int64_t>(random() % 1000000));
    cases.push_back(uniform);
    Case skewed{"log-normal around 2 ms with a 3 s tail", {}};
    // The parameters apply to the logarithm: e^7.6 is about 1998, hence the centre near 2 ms.
    std::lognormal_distribution<double> spread(7.6, 0.8);
    for (int i = 0; i < 100000; ++i) skewed.values.push_back(1 + static_cast<int64_t>(spread(random)));
    // These 500 are about 0.5 % of 100500 values, so p99 (rank 99495) stays in the body and p99.9
    // (rank 100400) lands in the tail.
    for (int i = 0; i < 500; ++i) skewed.values.push_back(3000000 + i);
    cases.push_back(skewed);
    cases.push_back({"one value", {4321}});
    for (auto& c : cases) {
        auto h = fresh();
        for (int64_t v : c.values) histogram_record(*h, v);
        auto copy = copy_of(*h);
        std::sort(c.values.begin(), c.values.end());
        EXPECT_EQ(copy->total, c.values.size()) << c.name;
        EXPECT_EQ(copy->max, c.values.back()) << c.name;
        for (double p : {50.0, 90.0, 99.0, 99.9, 100.0}) {
            // Nearest rank: the smallest value with at least p percent of the values at or below
            // it. For a single value, p50 gives ceil(0.5) = 1, the first element.
            size_t rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(c.values.size())));
            int64_t exact = c.values[rank == 0 ? 0 : rank - 1];
            int64_t got = percentile(*copy, p);
            // The result may err upwards only, by a thousandth plus 1 µs: an exact 3000000 allows
            // up to 3003001.
            EXPECT_GE(got, exact) << c.name << " p" << p;
            EXPECT_LE(static_cast<double>(got - exact), 0.001 * static_cast<double>(exact) + 1) << c.name << " p" << p;
        }
    }
}

TEST(Histogram, ValuesPastSixtySecondsCountAtTheTopAndKeepTheirMax) {
    auto h = fresh();
    histogram_record(*h, 5);
    histogram_record(*h, 90 * 1000000LL);
    auto c = copy_of(*h);
    EXPECT_EQ(c->over, 1u);
    EXPECT_EQ(c->max, 90 * 1000000LL);
    EXPECT_GE(percentile(*c, 100), kHistogramMax);
    EXPECT_EQ(percentile(*c, 50), 5);
}

TEST(Histogram, CopiesAddAcrossWorkersAndSubtractToAnInterval) {
    auto a = fresh(), b = fresh();
    for (int i = 1; i <= 1000; ++i) histogram_record(*a, 100);
    auto earlier = copy_of(*a);
    for (int i = 1; i <= 1000; ++i) histogram_record(*a, 5000);
    for (int i = 1; i <= 2000; ++i) histogram_record(*b, 5000);
    auto sum = copy_of(*a);
    copy_add(*sum, *b);
    EXPECT_EQ(sum->total, 4000u);
    // The 1000 values of 100 are exactly a quarter of 4000, so p25 falls on the last of them and
    // p26 (rank 1040) on the 5000s.
    EXPECT_EQ(percentile(*sum, 25), 100);
    EXPECT_EQ(percentile(*sum, 26), 5000);
    // What came after `earlier`: only the 5 ms values.
    auto interval = copy_of(*a);
    copy_subtract(*interval, *earlier);
    EXPECT_EQ(interval->total, 1000u);
    // Any earlier value left behind by the subtraction would come first and make this 100.
    EXPECT_EQ(percentile(*interval, 1), 5000);
    auto empty = std::make_unique<HistogramCopy>();
    copy_clear(*empty);
    // With nothing recorded there is no rank to look up, and the answer is 0.
    EXPECT_EQ(percentile(*empty, 99), 0);
}

}  // namespace
