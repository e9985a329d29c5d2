// Latencies in a log-linear histogram of fixed size: exact below 2,048 µs,
// then 1,024 buckets per power of two, so that every value is held to three
// significant digits from 1 µs to 60 s, whatever the duration of the run.
// One thread records into a histogram; others may read it while it does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace load {

constexpr int64_t kHistogramMax = 60 * 1000 * 1000;  // µs; larger values count here
constexpr int kSubBuckets = 1024;
constexpr int kBucketCount = 2 * kSubBuckets + 15 * kSubBuckets;  // up to 2^26 µs > 60 s

struct Histogram {
    std::atomic<uint64_t> counts[kBucketCount];
    std::atomic<uint64_t> total;
    std::atomic<int64_t> max;
    std::atomic<uint64_t> over;  // values past kHistogramMax (counted at it)
};

// A copy that one thread owns, for sums and differences.
struct HistogramCopy {
    uint64_t counts[kBucketCount];
    uint64_t total;
    int64_t max;
    uint64_t over;
};

int bucket_of(int64_t us);
// The smallest and largest values that fall in the bucket.
int64_t bucket_lowest(int index);
int64_t bucket_highest(int index);

void histogram_clear(Histogram& h);
// By its only writer.
void histogram_record(Histogram& h, int64_t us);

void copy_clear(HistogramCopy& c);
void copy_add(HistogramCopy& into, const Histogram& from);
void copy_add(HistogramCopy& into, const HistogramCopy& from);
// `into` -= `earlier`, which is an older copy of the same sums (max stays).
void copy_subtract(HistogramCopy& into, const HistogramCopy& earlier);
// The value below which `percent` of the samples lie, as the largest value of
// its bucket (never above the largest sample); 0 without samples.
int64_t percentile(const HistogramCopy& c, double percent);

}  // namespace load
