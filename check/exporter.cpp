/*
 * Serves probes over HTTP: a GET on /probe runs this same program again as a child, with the
 * options of one configured module, and passes its Prometheus text back. serve_probes fills
 * g_exporter before the server starts; from then on the handlers only read the configuration,
 * change the counters as atomics, and take the lock for the duration sums and the ring of recent
 * probes. A request passes the query, module, target and address tests and then the concurrency
 * limit before a child is started. The metrics and root pages report what the probes left in
 * g_exporter.
 */
#include "check/exporter.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "check/check_state.h"
#include "check/document.h"
#include "check/monitor_texts.h"
#include "check/options.h"
#include "check/probe_query.h"
#include "common/version.h"
#include "platform/child.h"
#include "platform/clock.h"
#include "platform/endpoint.h"
#include "platform/process_stats.h"

namespace check {
namespace {

constexpr size_t kMaxRequestBytes = 8192;
constexpr int kDefaultBudgetMs = 10000;
constexpr size_t kProbeOutput = 256 * 1024;
constexpr int kRecentProbes = 20;

// One row of the root page; wall_ms 0 marks a slot that no probe has filled yet.
struct RecentProbe {
    int64_t wall_ms = 0;
    std::string target, module;
    bool success = false;
    double seconds = 0;
};

// The endpoint's one record; handlers run on the library's threads.
struct ExporterState {
    ExporterConfig config;
    int max_concurrent = 16;
    char program[4096] = {};
    std::atomic<int> in_flight{0};
    std::atomic<long long> probes{0}, failed{0}, refused{0};
    std::mutex lock;  // guards the sums and the recent probes
    double duration_sum = 0;
    long long duration_count = 0;
    RecentProbe recent[kRecentProbes];
    // The slot to be written next, which is also the oldest once the ring is full.
    int recent_next = 0;
    int64_t started_wall_ms = 0;
};

ExporterState g_exporter;

const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

void answer_text(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

// The scrape's own time-out less a margin, so that the answer comes in time.
int probe_budget_ms(const httplib::Request& req) {
    std::string given = req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds");
    if (given.empty()) return kDefaultBudgetMs;
    char* end = nullptr;
    double seconds = std::strtod(given.c_str(), &end);
    // strtod leaves end at the start when there is no number, and !(seconds > 0) also turns away
    // NaN, which seconds <= 0 would let through.
    if (end == given.c_str() || !(seconds > 0) || seconds > 3600) return kDefaultBudgetMs;
    // A header of 10 gives 9.5 s and so 9500 ms; 0.7 would leave 0.2 s and is raised to the floor
    // of 500 ms.
    double budget = seconds - 0.5;
    if (budget < 0.5) budget = 0.5;
    return static_cast<int>(budget * 1000);
}

// Called for each probe that got past the concurrency limit, successful or not. Sum and count
// change under one lock, so that handle_metrics never reads a sum without its count.
void note_probe(const char* target, const char* module, bool success, double seconds) {
    std::lock_guard<std::mutex> hold(g_exporter.lock);
    g_exporter.duration_sum += seconds;
    ++g_exporter.duration_count;
    RecentProbe& r = g_exporter.recent[g_exporter.recent_next];
    g_exporter.recent_next = (g_exporter.recent_next + 1) % kRecentProbes;
    r.wall_ms = platform::unix_milliseconds();
    r.target = target;
    r.module = module;
    r.success = success;
    r.seconds = seconds;
}

// What a probe answers when its child gave nothing to answer.
std::string cut_off_metrics(double seconds, bool timed_out) {
    char text[1024];
    std::snprintf(text, sizeof text, kCutOffMetrics, seconds, timed_out ? 1 : 0);
    return text;
}

// The text counts only at the start of a line; a match further in is passed over and the search
// goes on one byte later. The closing newline is part of the match, so a value of 10 or a last
// line cut short is no success.
bool success_in(const char* output, size_t size) {
    std::string_view text(output, size);
    const std::string_view line = "sockscheck_probe_success 1\n";
    for (size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') return true;
    }
    return false;
}

// Every address the host stands for must lie in allowed_targets; `numeric`
// gets the first as ADDRESS:PORT.
bool allowed_address(const char* host, uint16_t port, char* numeric, size_t size) {
    platform::Endpoint found[8];
    int count = 0;
    if (platform::parse_numeric_address(host, &found[0])) {
        count = 1;
    } else {
        char reason[128];
        count = platform::resolve_name(host, found, 8, reason, sizeof reason);
    }
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        char text[64];
        platform::address_text(found[i], text, sizeof text);
        // One address outside the networks refuses the whole host, even when the first one, the
        // only one handed on, lies inside.
        if (!target_allowed(g_exporter.config, text)) return false;
    }
    found[0].port = port;
    platform::endpoint_text(found[0], numeric, size);
    return true;
}

// Answers 400 for a bad request, 403 for a target not allowed and 503 when full. A probe that ran
// answers 200 even when it failed, as the metrics themselves tell of the failure.
void handle_probe(const httplib::Request& req, httplib::Response& res) {
    char target[kQueryField] = {}, module_name[kQueryField] = "connect";
    size_t q = req.target.find('?');
    std::string query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    switch (parse_probe_query(query.data(), query.size(), target, module_name)) {
    case QueryResult::Ok: break;
    case QueryResult::NoTarget: answer_text(res, 400, kProbeNoTarget); return;
    case QueryResult::Duplicate: answer_text(res, 400, kProbeDuplicate); return;
    case QueryResult::TooLong: answer_text(res, 400, kProbeTooLong); return;
    case QueryResult::Malformed: answer_text(res, 400, kProbeMalformed); return;
    }
    // Points into g_exporter.config, which does not change once the server runs, so argv below can
    // hold bare pointers to the module's strings.
    const ProbeModule* module = find_module(g_exporter.config, module_name);
    if (module == nullptr) {
        char text[kQueryField + 64];
        std::snprintf(text, sizeof text, kProbeUnknownModule, module_name);
        answer_text(res, 400, text);
        return;
    }
    char host[kTextSize] = {};
    uint16_t port = 1080;
    bool port_given = false;
    if (!split_server(target, host, sizeof host, &port, &port_given)) {
        answer_text(res, 400, kProbeBadTarget);
        return;
    }
    // The child is given the address checked here, so that a name cannot
    // resolve elsewhere by the time it looks it up.
    char numeric[kTextSize] = {};
    if (!allowed_address(host, port, numeric, sizeof numeric)) {
        ++g_exporter.refused;
        std::fprintf(stderr, kProbeRefusedLog, target, req.remote_addr.c_str());
        std::fflush(stderr);
        answer_text(res, 403, kProbeNotAllowed);
        return;
    }
    // fetch_add returns the count before this probe: with a limit of 16, the old values 0 to 15
    // get a place and 16 is turned away. Adding first and taking back afterwards leaves no gap
    // between test and count in which two handlers could both take the last place.
    if (g_exporter.in_flight.fetch_add(1) >= g_exporter.max_concurrent) {
        g_exporter.in_flight.fetch_sub(1);
        answer_text(res, 503, kProbeBusy);
        return;
    }
    ++g_exporter.probes;
    int budget = probe_budget_ms(req);
    std::string patterns;
    for (const std::string& p : module->checks) patterns += std::string(patterns.empty() ? "" : ",") + p;
    // A budget of 9500 ms makes the deadline "9.250"; a module without a time-out of its own
    // passes "5.000".
    char deadline[32], timeout[32];
    // The child stops starting checks a little before the budget, so that it answers what it has.
    std::snprintf(deadline, sizeof deadline, "%.3f", (budget > 400 ? budget - 250 : budget * 0.6) / 1000.0);
    std::snprintf(timeout, sizeof timeout, "%.3f", (module->timeout_ms > 0 ? module->timeout_ms : 5000) / 1000.0);
    std::vector<const char*> argv = {g_exporter.program, "--format", "prometheus", "--only", patterns.c_str(),
                                     "--deadline",       deadline,   "--timeout",  timeout};
    if (!module->user.empty()) {
        argv.push_back("-u");
        argv.push_back(module->user.c_str());
    }
    if (!module->foreign.empty()) {
        argv.push_back("--foreign");
        argv.push_back(module->foreign.c_str());
    }
    if (!module->ftp.empty()) {
        argv.push_back("--ftp");
        argv.push_back(module->ftp.c_str());
    }
    argv.push_back("--");
    argv.push_back(numeric);
    argv.push_back(nullptr);
    // The password goes by the environment, since an argument list can commonly be read by other
    // users of the machine.
    std::string password = std::string("SOCKSCHECK_PASSWORD=") + module->password;
    const char* environment[] = {module->password.empty() ? nullptr : password.c_str(), nullptr};
    std::string output(kProbeOutput, '\0');
    char errors[4096];
    platform::ChildResult child;
    int64_t began = platform::monotonic_milliseconds();
    platform::run_child(g_exporter.program, argv.data(), environment, output.data(), output.size(), errors,
                        sizeof errors, budget, &child);
    double seconds = static_cast<double>(platform::monotonic_milliseconds() - began) / 1000.0;
    output.resize(child.output_size);
    // With output at hand, an exit status other than the usage one counts as an answer: failed
    // checks still have metrics to hand on.
    bool answered = child.started && !child.timed_out && child.output_size > 0 && child.status != kExitUsage;
    bool success = answered && success_in(output.data(), output.size());
    if (!success) ++g_exporter.failed;
    g_exporter.in_flight.fetch_sub(1);
    note_probe(target, module_name, success, seconds);
    if (!answered) {
        if (child.started && child.status == kExitUsage) {
            std::fprintf(stderr, kProbeChildUsage, target, static_cast<int>(child.error_size), errors);
            std::fflush(stderr);
        }
        output = cut_off_metrics(seconds, child.timed_out);
    }
    res.status = 200;
    res.set_content(output, kMetricsType);
}

void handle_metrics(const httplib::Request&, httplib::Response& res) {
    double sum;
    long long count;
    {
        std::lock_guard<std::mutex> hold(g_exporter.lock);
        sum = g_exporter.duration_sum;
        count = g_exporter.duration_count;
    }
    platform::ProcessStats stats;
    platform::read_process_stats(&stats);
    char text[4096];
    std::snprintf(text, sizeof text, kExporterMetrics, g_exporter.probes.load(), g_exporter.failed.load(),
                  g_exporter.refused.load(), g_exporter.in_flight.load(), sum, count, stats.cpu_seconds,
                  static_cast<double>(stats.resident_bytes), static_cast<double>(stats.open_fds),
                  static_cast<double>(g_exporter.started_wall_ms) / 1000.0, kKitVersion);
    res.status = 200;
    res.set_content(text, kMetricsType);
}

// Target and module come from the request, so characters that could open a tag or an entity, or
// end a double-quoted attribute, are replaced before they enter the page.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void handle_root(const httplib::Request&, httplib::Response& res) {
    std::string page = kPageHead;
    std::lock_guard<std::mutex> hold(g_exporter.lock);
    for (int i = 0; i < kRecentProbes; ++i) {
        // Walks back from the newest: with recent_next 3, i = 0 gives 22 % 20, slot 2, and i = 3
        // gives slot 19. Adding kRecentProbes keeps the sum from going below zero.
        const RecentProbe& r = g_exporter.recent[(g_exporter.recent_next + kRecentProbes - 1 - i) % kRecentProbes];
        if (r.wall_ms == 0) continue;
        char row[1024];
        char when[40];
        rfc3339_utc(r.wall_ms, when, sizeof when);
        std::snprintf(row, sizeof row, kPageRow, when, html_escaped(r.module).c_str(), html_escaped(r.target).c_str(),
                      r.success ? "success" : "failure", r.seconds);
        page += row;
    }
    page += kPageTail;
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
}

}  // namespace

// Start-up errors are told before any request is taken: a bad configuration or address returns the
// usage status, the other errors kExitFailed. After that the call blocks in listen_after_bind, and
// coming back from there counts as a failure too.
int serve_probes(const ServeOptions& options) {
    char error[512] = {};
    if (!read_exporter_config(options.config, &g_exporter.config, error, sizeof error)) {
        std::fprintf(stderr, kConfigError, options.config, error);
        return kExitUsage;
    }
    char host[kTextSize] = {};
    uint16_t port = 0;
    bool port_given = false;
    if (!split_server(options.listen, host, sizeof host, &port, &port_given) || !port_given) {
        std::fprintf(stderr, kServeBadAddress, options.listen);
        return kExitUsage;
    }
    if (!platform::own_program_path(g_exporter.program, sizeof g_exporter.program)) {
        std::fprintf(stderr, "%s", kServeNoSelf);
        return kExitFailed;
    }
    g_exporter.max_concurrent = options.max_concurrent;
    g_exporter.started_wall_ms = platform::unix_milliseconds();
    // A write to a connection the client has closed can raise SIGPIPE, whose default action ends
    // the process.
    platform::ignore_broken_pipes();
    httplib::Server server;
    // Room for every probe allowed at once, and for the refusals beside them.
    int threads = options.max_concurrent + 4;
    // The server owns and deletes the pool made here. With 16 probes allowed there are 20 threads,
    // so /metrics still gets one while all 16 run.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    server.set_payload_max_length(kMaxRequestBytes);
    server.set_read_timeout(5, 0);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        size_t size = req.method.size() + req.target.size() + req.version.size() + 4 + req.body.size();
        for (const auto& h : req.headers) size += h.first.size() + h.second.size() + 4;
        if (size > kMaxRequestBytes) {
            answer_text(res, 431, kRequestTooLarge);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/probe", handle_probe);
    server.Get("/metrics", handle_metrics);
    server.Get("/", handle_root);
    if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, kServeCannotListen, options.listen);
        return kExitFailed;
    }
    std::fprintf(stderr, kServeListening, options.listen);
    std::fflush(stderr);
    server.listen_after_bind();
    return kExitFailed;
}

}  // namespace check
