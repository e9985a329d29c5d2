/*
 * Maps microseconds to bucket numbers and back, and counts, merges, subtracts and ranks samples on
 * that mapping. The recording thread updates the atomics of a Histogram; readers add them into
 * plain copies and take percentiles from those. The three mapping functions must change together,
 * or percentiles would name the wrong values.
 */
#include "load/histogram.h"

namespace load {
namespace {

// v must not be 0, for which __builtin_clzll is undefined; bucket_of passes 2048 or more.
int top_bit(uint64_t v) { return 63 - __builtin_clzll(v); }

}  // namespace

int bucket_of(int64_t us) {
    if (us < 0) us = 0;
    if (us > kHistogramMax) us = kHistogramMax;
    if (us < 2 * kSubBuckets) return static_cast<int>(us);
    // Shifted right by `shift`, the value lies in [1024, 2048).
    int shift = top_bit(static_cast<uint64_t>(us)) - 10;
    // For 5000 the top bit is 12 and the shift 2; 5000 >> 2 is 1250, so the index is 2048 + 1024 +
    // 226 = 3298, which holds 5000 to 5003.
    return 2 * kSubBuckets + (shift - 1) * kSubBuckets + static_cast<int>((us >> shift) - kSubBuckets);
}

int64_t bucket_lowest(int index) {
    if (index < 2 * kSubBuckets) return index;
    int shift = (index - 2 * kSubBuckets) / kSubBuckets + 1;
    int64_t sub = (index - 2 * kSubBuckets) % kSubBuckets + kSubBuckets;
    return sub << shift;
}

int64_t bucket_highest(int index) {
    if (index < 2 * kSubBuckets) return index;
    int shift = (index - 2 * kSubBuckets) / kSubBuckets + 1;
    return bucket_lowest(index) + (int64_t{1} << shift) - 1;
}

void histogram_clear(Histogram& h) {
    for (auto& c : h.counts) c.store(0, std::memory_order_relaxed);
    h.total.store(0, std::memory_order_relaxed);
    h.max.store(0, std::memory_order_relaxed);
    h.over.store(0, std::memory_order_relaxed);
}

void histogram_record(Histogram& h, int64_t us) {
    // A single writer: a load and a store, no locked instruction.
    auto bump = [](std::atomic<uint64_t>& a) {
        a.store(a.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    };
    // Such a value is also counted in a bucket, and max keeps it unclamped.
    if (us > kHistogramMax) bump(h.over);
    bump(h.counts[bucket_of(us)]);
    bump(h.total);
    if (us > h.max.load(std::memory_order_relaxed)) h.max.store(us, std::memory_order_relaxed);
}

void copy_clear(HistogramCopy& c) {
    for (auto& n : c.counts) n = 0;
    c.total = 0;
    c.max = 0;
    c.over = 0;
}

void copy_add(HistogramCopy& into, const Histogram& from) {
    uint64_t total = 0;
    for (int i = 0; i < kBucketCount; ++i) {
        uint64_t n = from.counts[i].load(std::memory_order_relaxed);
        into.counts[i] += n;
        total += n;
    }
    // The sum of the buckets read, so that the total always matches them.
    into.total += total;
    int64_t max = from.max.load(std::memory_order_relaxed);
    if (max > into.max) into.max = max;
    into.over += from.over.load(std::memory_order_relaxed);
}

void copy_add(HistogramCopy& into, const HistogramCopy& from) {
    for (int i = 0; i < kBucketCount; ++i) into.counts[i] += from.counts[i];
    into.total += from.total;
    if (from.max > into.max) into.max = from.max;
    into.over += from.over;
}

void copy_subtract(HistogramCopy& into, const HistogramCopy& earlier) {
    uint64_t total = 0;
    for (int i = 0; i < kBucketCount; ++i) {
        // Held at 0, since an unsigned difference would wrap.
        into.counts[i] = into.counts[i] >= earlier.counts[i] ? into.counts[i] - earlier.counts[i] : 0;
        total += into.counts[i];
    }
    // Summed from the clamped buckets, so that percentile can reach its rank.
    into.total = total;
    into.over = into.over >= earlier.over ? into.over - earlier.over : 0;
}

int64_t percentile(const HistogramCopy& c, double percent) {
    if (c.total == 0) return 0;
    double wanted = percent / 100.0 * static_cast<double>(c.total);
    uint64_t rank = static_cast<uint64_t>(wanted);
    // Rounds up: 99 percent of 150 samples is 148.5, so rank 149.
    if (static_cast<double>(rank) < wanted) ++rank;
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (int i = 0; i < kBucketCount; ++i) {
        seen += c.counts[i];
        if (seen >= rank) {
            int64_t v = bucket_highest(i);
            // The bucket may reach past the largest sample, so that sample caps the answer.
            return v < c.max ? v : c.max;
        }
    }
    return c.max;
}

}  // namespace load
