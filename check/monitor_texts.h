// The texts of sockscheck's fleet, monitoring formats and probe endpoint.
#pragma once

namespace check {

// The command line
constexpr const char* kFormatBad = "--format takes prometheus or nagios, not \"%s\"";
// The first %s is the option's name, so several options can share the text. The limits are written
// out in words and must follow the parser's.
constexpr const char* kSecondsBad = "%s takes seconds between 0.001 and 3600, not \"%s\"";
constexpr const char* kCountBad = "%s takes a number from 1 to 256, not \"%s\"";
// This text and the next cover the two halves of one rule: neither option is accepted without the
// other.
constexpr const char* kServeNeedsConfig = "--serve needs --config FILE";
constexpr const char* kConfigNeedsServe = "--config is the configuration of --serve";
constexpr const char* kServeNoServer = "--serve takes its targets from the probes; no SERVER beside it";
constexpr const char* kTargetsNoServer = "--targets takes its servers from the file; no SERVER beside it";
constexpr const char* kFormatAndJson = "--format prints on standard output as --json and --tap do; give one";
constexpr const char* kOutputNeedsPrometheus = "--output is where --format prometheus writes";
// Has no placeholder and names every option of the group, so an option that joins the group has to
// be added here by hand.
constexpr const char* kFleetOneServerOnly =
    "--format, --tap, --junit and --log-dir take one server: not with --targets or --compare";

// Starts at 1 second where kSecondsBad allows 0.001, so the two cannot share one text.
constexpr const char* kSlowLimitBad = "--slow-limit takes seconds from 1 to 3600, not \"%s\"";
// 255 is the longest password that RFC 1929 can carry, because its length field is one byte.
constexpr const char* kLongPasswordMissing =
    "--long-user needs its password in SOCKSCHECK_LONG_PASSWORD (1 to 255 bytes)";

// --targets
constexpr const char* kTargetsUnreadable = "sockscheck: cannot read the targets file %s\n";
// Supplies the program's prefix and the line end. The reasons from kTargetsLineTooLong to
// kTargetsNone have neither, so they fit its second %s.
constexpr const char* kTargetsError = "sockscheck: %s: %s\n";
constexpr const char* kTargetsLineTooLong = "line %zu is longer than 1024 bytes";
constexpr const char* kTargetsTwoWords = "line %zu holds more than one target";
// The limit comes in as an argument, unlike the 1024 above, which is fixed in the text.
constexpr const char* kTargetsTooMany = "more than %zu targets";
constexpr const char* kTargetsNone = "no target in it";
constexpr const char* kFleetNotStarted = "the check could not be started";
constexpr const char* kFleetTimedOut = "the check did not end in time and was stopped";
constexpr const char* kFleetNoDocument = "  %s";
// Takes one size_t and then five ints, in this order; a wrong type is undefined behaviour in
// printf. Five targets might read: 3 passed, 1 failed, 1 without a SOCKS v5 server, 0
// inconclusive, 0 usage errors.
constexpr const char* kFleetSummary =
    "fleet: %zu targets: %d passed, %d failed, %d without a SOCKS v5 server, %d inconclusive, %d usage errors\n";
// No quotes stand around the first two %s, so the arguments must already be JSON values, quoted
// and escaped. The object takes one line.
constexpr const char* kFleetJsonNoDocument = "{\"server\": %s, \"error\": %s, \"summary\": {\"status\": %d}}\n";

// --compare
constexpr const char* kCompareCannotRead = "sockscheck: cannot read the earlier run %s\n";
constexpr const char* kCompareError = "sockscheck: %s: %s\n";
constexpr const char* kCompareUnreadable = "document %zu is not a sockscheck JSON document";
constexpr const char* kCompareEmpty = "no document in it";
// The first word is padded to 10 columns, so "fixed" gets five spaces after it; a longer word is
// not cut but shifts the rest. The last two arguments are the values before and after.
constexpr const char* kCompareLine = "%-10s  %s  %s: %s -> %s\n";
// The counts differ in type: an int first, then a size_t.
constexpr const char* kCompareSummary = "compare: %d regressions, %zu other changes\n";

// --format prometheus
constexpr const char* kHelpProbeSuccess = "Whether the server answered and no check that ran failed.";
// This sentence, like those for success and duration, is repeated word for word in kCutOffMetrics.
// Change both together, so that a metric keeps one description whether or not its run finished.
constexpr const char* kHelpTimedOut = "Whether the run was cut off at its deadline.";
constexpr const char* kHelpDuration = "How long the run took.";
constexpr const char* kHelpCheckSuccess = "Whether a check that ran passed (1) or not (0).";
constexpr const char* kHelpCheckVerdict = "The verdict of each check: 1 for the verdict it got.";
constexpr const char* kHelpCheckDuration = "How long each check took.";
constexpr const char* kHelpLatency = "Request-to-reply time of a CONNECT through the server.";
constexpr const char* kHelpThroughput = "Bytes a second through a CONNECT, client to far end.";
constexpr const char* kHelpBuildInfo = "The version of sockscheck.";
constexpr const char* kOutputTooLong = "sockscheck: the output path %s is too long\n";
constexpr const char* kOutputUnwritable = "sockscheck: cannot write %s\n";

// --serve
constexpr const char* kConfigError = "sockscheck: the configuration %s: %s\n";
// From here to kConfigBadNetwork the texts are bare reasons with no prefix and no line end, in the
// form that the second %s of kConfigError needs.
constexpr const char* kConfigUnreadable = "cannot read %s";
constexpr const char* kConfigYaml = "not YAML: %s";
constexpr const char* kConfigWrongKind = "a value of the wrong kind on line %d";
constexpr const char* kConfigNotMap = "its top is not a map";
// The accepted keys are listed by hand, so a new top-level key must be added here too.
constexpr const char* kConfigUnknownTop = "unknown key \"%s\" (modules, allowed_targets)";
constexpr const char* kConfigModulesNotMap = "modules is not a map of names to modules";
constexpr const char* kConfigModuleNotMap = "module %s is not a map";
constexpr const char* kConfigChecks = "module %s needs checks: a list of patterns";
constexpr const char* kConfigUser = "module %s: user must be 1 to 255 bytes";
constexpr const char* kConfigNoPassword = "module %s has a user but no password_file";
constexpr const char* kConfigPasswordFile = "cannot read the password file %s";
constexpr const char* kConfigPasswordLength = "the password file %s must hold one line of 1 to 255 bytes";
constexpr const char* kConfigTimeout = "module %s: timeout must be seconds above 0, at most 300";
// The key comes first and the module second. Both are strings, so the compiler does not notice if
// they are swapped.
constexpr const char* kConfigUnknownKey =
    "unknown key \"%s\" in module %s (checks, user, password_file, timeout, "
    "foreign, ftp)";
constexpr const char* kConfigAllowedNotList = "allowed_targets is not a list of networks";
constexpr const char* kConfigBadNetwork = "\"%s\" in allowed_targets is not NET/LEN";
constexpr const char* kServeBadAddress = "sockscheck: --serve needs ADDRESS:PORT, not %s\n";
constexpr const char* kServeCannotListen = "sockscheck: cannot listen on %s\n";
constexpr const char* kServeListening = "sockscheck: serving probes on %s\n";
constexpr const char* kServeNoSelf = "sockscheck: cannot tell where its own program is\n";

// From here to kRequestTooLarge the texts end their own line but carry no program prefix, unlike
// the two log lines after them.
constexpr const char* kProbeNoTarget = "the target parameter is missing\n";
constexpr const char* kProbeDuplicate = "a parameter is given twice\n";
constexpr const char* kProbeTooLong = "a parameter is longer than 255 bytes\n";
constexpr const char* kProbeMalformed = "the query is malformed\n";
constexpr const char* kProbeUnknownModule = "unknown module \"%s\"\n";
constexpr const char* kProbeBadTarget = "the target is not HOST:PORT\n";
constexpr const char* kProbeNotAllowed = "the target is not in allowed_targets\n";
constexpr const char* kProbeBusy = "too many probes at once\n";
constexpr const char* kRequestTooLarge = "the request is larger than 8 KiB\n";
constexpr const char* kProbeRefusedLog = "sockscheck: probe of %s refused for %s: not in allowed_targets\n";
// %.*s takes an int length before its pointer, so the child's output needs no terminator. The
// format adds no line end; one appears only if the output brings it.
constexpr const char* kProbeChildUsage = "sockscheck: probe of %s: %.*s";
// A probe whose run gave nothing: cut off at the scrape's time-out, or ended without an answer.
constexpr const char* kCutOffMetrics =
    "# HELP sockscheck_probe_success Whether the server answered and no check that ran failed.\n"
    "# TYPE sockscheck_probe_success gauge\n"
    "sockscheck_probe_success 0\n"
    "# HELP sockscheck_probe_duration_seconds How long the run took.\n"
    "# TYPE sockscheck_probe_duration_seconds gauge\n"
    "sockscheck_probe_duration_seconds %.6f\n"
    "# HELP sockscheck_probe_timed_out Whether the run was cut off at its deadline.\n"
    "# TYPE sockscheck_probe_timed_out gauge\n"
    "sockscheck_probe_timed_out %d\n";
// One format for the whole page, so the arguments must follow the order and type of the
// placeholders: long long for the totals and the count, int for the probes in flight, double for
// the times and process figures. %.0f prints a double as a whole number. The summary has only a
// sum and a count, which Prometheus allows; one over the other is the mean: 12 seconds over 4
// probes is 3.
constexpr const char* kExporterMetrics =
    "# HELP sockscheck_exporter_probes_total Probes run.\n"
    "# TYPE sockscheck_exporter_probes_total counter\n"
    "sockscheck_exporter_probes_total %lld\n"
    "# HELP sockscheck_exporter_probes_failed_total Probes whose run did not succeed.\n"
    "# TYPE sockscheck_exporter_probes_failed_total counter\n"
    "sockscheck_exporter_probes_failed_total %lld\n"
    "# HELP sockscheck_exporter_probes_refused_total Probes refused: the target is not in allowed_targets.\n"
    "# TYPE sockscheck_exporter_probes_refused_total counter\n"
    "sockscheck_exporter_probes_refused_total %lld\n"
    "# HELP sockscheck_exporter_probes_in_flight Probes running now.\n"
    "# TYPE sockscheck_exporter_probes_in_flight gauge\n"
    "sockscheck_exporter_probes_in_flight %d\n"
    "# HELP sockscheck_exporter_probe_duration_seconds How long the probes took.\n"
    "# TYPE sockscheck_exporter_probe_duration_seconds summary\n"
    "sockscheck_exporter_probe_duration_seconds_sum %.6f\n"
    "sockscheck_exporter_probe_duration_seconds_count %lld\n"
    "# HELP process_cpu_seconds_total User and system processor time.\n"
    "# TYPE process_cpu_seconds_total counter\n"
    "process_cpu_seconds_total %.3f\n"
    "# HELP process_resident_memory_bytes Resident memory.\n"
    "# TYPE process_resident_memory_bytes gauge\n"
    "process_resident_memory_bytes %.0f\n"
    "# HELP process_open_fds Open file descriptors.\n"
    "# TYPE process_open_fds gauge\n"
    "process_open_fds %.0f\n"
    "# HELP process_start_time_seconds Start time of the process since 1970.\n"
    "# TYPE process_start_time_seconds gauge\n"
    "process_start_time_seconds %.3f\n"
    "# HELP sockscheck_build_info The version of sockscheck.\n"
    "# TYPE sockscheck_build_info gauge\n"
    "sockscheck_build_info{version=\"%s\"} 1\n";
// Leaves the table open for the rows, and kPageTail closes it, so the three are written in this
// order. The ampersand in the sample query is escaped because this is HTML.
constexpr const char* kPageHead =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>sockscheck probes</title></head>\n"
    "<body><h1>sockscheck probes</h1>\n<p><a href=\"/metrics\">/metrics</a>; probe with "
    "/probe?target=HOST:PORT&amp;module=NAME</p>\n"
    "<table>\n<tr><th>time</th><th>module</th><th>target</th><th>result</th><th>seconds</th></tr>\n";
// Adds no escaping, so a module or target with < or & in it has to be escaped before it comes
// here.
constexpr const char* kPageRow = "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%.3f</td></tr>\n";
constexpr const char* kPageTail = "</table>\n</body></html>\n";

}  // namespace check
