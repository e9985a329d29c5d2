/*
 * Turns one --fail-if expression into a Threshold and later checks a run's totals against it.
 * parse_threshold splits the text at its comparison, takes phase and metric from the left side and
 * reads the right side in the metric's unit; measured_value draws the same metric from a LoadState
 * in the same unit, so threshold_met compares two plain doubles and measured_text prints the
 * measured one. Latencies are held in microseconds, errors and loss in percent, throughput in
 * millions of bytes a second. A Threshold is usable only after parse_threshold returned true,
 * since a failed parse can leave it half filled.
 */
#include "load/thresholds.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace load {
namespace {

// Indexed by the phase constants, so the order must follow theirs. phase_name and phase_by_name
// both read this table: a name changed here also changes what --fail-if accepts.
const char* const kPhaseNames[kPhaseCount] = {"connect",    "method",  "auth", "reply", "second_reply",
                                              "first_byte", "session", "rtt",  "data",  "held"};

// Works on a length, as the text need not end after it. *rest, the length without the suffix, is
// written only on a match.
bool ends_with(const char* text, size_t length, const char* suffix, size_t* rest) {
    size_t n = std::strlen(suffix);
    if (length < n || std::memcmp(text + length - n, suffix, n) != 0) return false;
    *rest = length - n;
    return true;
}

// "5ms", "250us", "1.5s", or a bare number of milliseconds.
bool parse_latency(const char* text, size_t length, double* us) {
    size_t rest = 0;
    double scale = 1000;
    // "us" and "ms" are tried before "s", because "5ms" ends in "s" too and would leave "5m",
    // which is no number. "1.5s" gives 1.5 * 1000000 = 1500000 µs, a bare "5" gives 5000.
    if (ends_with(text, length, "us", &rest)) {
        scale = 1;
    } else if (ends_with(text, length, "ms", &rest)) {
        scale = 1000;
    } else if (ends_with(text, length, "s", &rest)) {
        scale = 1000000;
    } else {
        rest = length;
    }
    double v = 0;
    if (!parse_decimal(text, rest, &v)) return false;
    *us = v * scale;
    return true;
}

bool is_latency(Metric m) { return m == Metric::Percentile || m == Metric::Max; }
bool is_percent(Metric m) { return m == Metric::Errors || m == Metric::Loss; }

}  // namespace

// scale is 0 before the point and then the weight of the last digit read: "2.25" goes 2, then 2 +
// 2 * 0.1, then + 5 * 0.01. A second point fails, as does a text without a digit such as ".";
// *value is then not to be used.
bool parse_decimal(const char* text, size_t length, double* value) {
    if (length == 0 || length > 20) return false;
    double v = 0, scale = 0;
    bool digits = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (scale == 0) {
                v = v * 10 + (c - '0');
            } else {
                scale /= 10;
                v += (c - '0') * scale;
            }
        } else {
            return false;
        }
    }
    *value = v;
    return digits;
}

const char* phase_name(int phase) { return phase >= 0 && phase < kPhaseCount ? kPhaseNames[phase] : "?"; }

int phase_by_name(const char* name, size_t length) {
    for (int p = 0; p < kPhaseCount; ++p) {
        if (std::strlen(kPhaseNames[p]) == length && std::memcmp(kPhaseNames[p], name, length) == 0) return p;
    }
    return -1;
}

bool parse_threshold(const char* text, Threshold* t) {
    // The comparison splits the metric from the value; the longest first.
    static const struct {
        const char* sign;
        Compare compare;
    } kCompares[] = {
        {"<=", Compare::LessEqual}, {">=", Compare::GreaterEqual}, {"<", Compare::Less}, {">", Compare::Greater}};
    const char* at = nullptr;
    size_t sign_length = 0;
    for (const auto& c : kCompares) {
        const char* found = std::strstr(text, c.sign);
        // The earliest sign wins, and of two at the same place the longer: in "p99<=5ms" both "<="
        // and "<" are found at 3, and taking "<" would leave "=5ms" as the value.
        if (found && (!at || found < at || (found == at && std::strlen(c.sign) > sign_length))) {
            at = found;
            sign_length = std::strlen(c.sign);
            t->compare = c.compare;
        }
    }
    if (!at) return false;
    const char* name = text;
    size_t name_length = static_cast<size_t>(at - text);
    const char* value = at + sign_length;
    size_t value_length = std::strlen(value);

    // An optional phase before the metric: "connect.p99".
    t->phase = kPhaseSession;
    const char* dot = static_cast<const char*>(std::memchr(name, '.', name_length));
    // A dot after a digit in a name that starts with p belongs to the percentile, as in "p99.9".
    // In "connect.p99.9" the first dot follows a letter, so "connect" is the phase and "p99.9"
    // stays as the metric.
    if (dot && !(dot > name && dot[-1] >= '0' && dot[-1] <= '9' && name[0] == 'p')) {
        int phase = phase_by_name(name, static_cast<size_t>(dot - name));
        // phase_by_name also knows phases from kTimedPhases on; these cannot carry a threshold.
        if (phase < 0 || phase >= kTimedPhases) return false;
        t->phase = phase;
        name_length -= static_cast<size_t>(dot + 1 - name);
        name = dot + 1;
    }
    static const struct {
        const char* name;
        Metric metric;
    } kNames[] = {{"max", Metric::Max},
                  {"errors", Metric::Errors},
                  {"rate", Metric::Rate},
                  {"held", Metric::Held},
                  {"completed", Metric::Completed},
                  {"loss", Metric::Loss},
                  {"throughput", Metric::Throughput}};
    bool found = false;
    for (const auto& n : kNames) {
        if (std::strlen(n.name) == name_length && std::memcmp(n.name, name, name_length) == 0) {
            t->metric = n.metric;
            found = true;
        }
    }
    if (!found) {
        // p50, p99, p99.9, p999 (as JSON names it)
        if (name_length < 2 || name[0] != 'p') return false;
        double percent = 0;
        if (!parse_decimal(name + 1, name_length - 1, &percent)) return false;
        // "p999" has been read as 999 and would fail the range check below, so it is set to 99.9
        // first.
        if (name_length == 4 && std::memcmp(name, "p999", 4) == 0) percent = 99.9;
        if (percent <= 0 || percent > 100) return false;
        t->metric = Metric::Percentile;
        t->percent = percent;
    }
    // Only latencies are kept by phase; "connect.errors<1%" is refused rather than quietly applied
    // to the whole run.
    if (t->phase != kPhaseSession && !is_latency(t->metric)) return false;
    if (is_latency(t->metric)) return parse_latency(value, value_length, &t->value);
    if (is_percent(t->metric)) {
        size_t rest = value_length;
        // The percent sign is optional: "0.1%" and "0.1" mean the same.
        if (value_length > 0 && value[value_length - 1] == '%') rest = value_length - 1;
        return parse_decimal(value, rest, &t->value);
    }
    return parse_decimal(value, value_length, &t->value);
}

// A ratio whose divisor is 0 gives 0, not a NaN, against which each comparison would be false.
// Errors are a share of the ended sessions: 3 failed and 997 completed make 0.3.
double measured_value(const LoadState& s, const Threshold& t) {
    const HistogramCopy& h = s.totals[t.phase];
    double sessions = static_cast<double>(s.completed + s.failed);
    double seconds = static_cast<double>(s.measured_us) / 1e6;
    switch (t.metric) {
    case Metric::Percentile: return static_cast<double>(percentile(h, t.percent));
    case Metric::Max: return static_cast<double>(h.max);
    case Metric::Errors: return sessions > 0 ? 100.0 * static_cast<double>(s.failed) / sessions : 0;
    case Metric::Rate: return seconds > 0 ? static_cast<double>(s.completed) / seconds : 0;
    case Metric::Completed: return static_cast<double>(s.completed);
    case Metric::Held: return static_cast<double>(s.held);
    case Metric::Loss:
        // Duplicates can bring more datagrams back than were sent; the test keeps the unsigned
        // difference from wrapping round to a huge loss.
        return s.datagrams_sent > 0 && s.datagrams_received < s.datagrams_sent
                   ? 100.0 * static_cast<double>(s.datagrams_sent - s.datagrams_received) /
                         static_cast<double>(s.datagrams_sent)
                   : 0;
    case Metric::Throughput:
        return seconds > 0 ? static_cast<double>(s.bytes_sent + s.bytes_received) / seconds / 1e6 : 0;
    }
    return 0;
}

bool threshold_met(const Threshold& t, double measured) {
    switch (t.compare) {
    case Compare::Less: return measured < t.value;
    case Compare::LessEqual: return measured <= t.value;
    case Compare::Greater: return measured > t.value;
    case Compare::GreaterEqual: return measured >= t.value;
    }
    return false;
}

void measured_text(const Threshold& t, double measured, char* out, size_t size) {
    if (is_latency(t.metric)) {
        std::snprintf(out, size, "%.3f ms", measured / 1000);
    } else if (is_percent(t.metric)) {
        std::snprintf(out, size, "%.3f %%", measured);
    } else if (t.metric == Metric::Completed || t.metric == Metric::Held) {
        std::snprintf(out, size, "%.0f", measured);
    } else {
        std::snprintf(out, size, "%.1f", measured);
    }
}

}  // namespace load
