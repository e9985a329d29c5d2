// The texts of the command line and of the reports for CI and scripts.
#pragma once

namespace check {

// The compiler joins the adjacent literals into one string, so each piece carries its own \n; a
// piece without it would run into the next line. The three forms are one SERVER, a file of
// servers, and a probe service. An option added here needs its entry in kHelpText too, which
// describes all of these but --help and --version.
constexpr const char* kUsageText =
    "usage: sockscheck [-u USER] [--kit-auth] [--json | --tap] [--junit FILE] [--timeout SECONDS]\n"
    "                  [--listen ADDRESS] [--foreign ADDRESS] [--bound-ok NET/LEN] [--name NAME]\n"
    "                  [--ftp ADDRESS] [--only PATTERN,...] [--skip PATTERN,...]\n"
    "                  [--require PATTERN,...] [--expected-failures FILE] [--strict]\n"
    "                  [--log-dir DIR] [--lookups] [--slow] [--slow-limit SECONDS]\n"
    "                  [--long-user NAME] [--format prometheus|nagios] [--output FILE]\n"
    "                  [--deadline SECONDS] [--compare OLD] [--list] [--help] [--version] [--] SERVER\n"
    "       sockscheck --targets FILE [--parallel N] [--compare OLD] [options]\n"
    "       sockscheck --serve ADDRESS:PORT --config FILE [--max-concurrent N]\n";

// Defaults and exit statuses stand here as plain words (port 1080, 5 and 60 seconds, 8 and 16 at
// once), tied to no constant: whoever changes one in the code must change it here by hand. Scripts
// rely on the statuses, so a new outcome needs a new number, not a reused one.
constexpr const char* kHelpText =
    "Checks a SOCKS v5 server (RFC 1928, RFC 1929) check by check.\n"
    "\n"
    "  SERVER              HOST[:PORT]: a dotted IPv4 address, [IPv6] or a host name, port 1080\n"
    "                      by default; or socks5://[USER@]HOST[:PORT] (socks5h:// alike)\n"
    "  -u USER             check user name and password authentication; the password comes\n"
    "                      from SOCKSCHECK_PASSWORD, else it is asked on the terminal\n"
    "  --kit-auth          also try the kit's sub-negotiation form (first byte 5)\n"
    "  --json              one JSON document instead of the table\n"
    "  --tap               TAP version 14 instead of the table\n"
    "  --junit FILE        also write the run to FILE as JUnit XML\n"
    "  --timeout SECONDS   each step's wait (default 5)\n"
    "  --listen ADDRESS    the checker's own address for its echo peers\n"
    "  --foreign ADDRESS   a second local address for what the server must refuse\n"
    "  --bound-ok NET/LEN  a network where the server's BIND and relay addresses may also be\n"
    "  --name NAME         a name that the server resolves to the checker's address\n"
    "  --ftp ADDRESS       also run tovarek through the server to this anonymous FTP server\n"
    "  --only PATTERN,...  run only the checks that match (shell patterns: udp.*), and the\n"
    "                      method or authentication they need\n"
    "  --skip PATTERN,...  leave out the checks that match\n"
    "  --require PATTERN,...\n"
    "                      checks whose unsupported or skipped counts as a failure\n"
    "  --expected-failures FILE\n"
    "                      check ids known to fail, one a line: a failure there is xfail,\n"
    "                      a pass is xpass and fails the run\n"
    "  --strict            a SHOULD not met (non-strict) fails the run\n"
    "  --log-dir DIR       every byte of each check to DIR/ID.log\n"
    "  --list              list the checks (id, RFC section, MUST or SHOULD, requirement);\n"
    "                      with --json as one document\n"
    "  --lookups           also CONNECT to a name that cannot resolve (the server looks it up)\n"
    "  --slow              also the checks that wait for the server's own time-outs\n"
    "  --slow-limit SECONDS  how long those wait (default 60)\n"
    "  --long-user NAME    a 255-byte user name, its password from SOCKSCHECK_LONG_PASSWORD\n"
    "  --format prometheus|nagios\n"
    "                      the run for a monitoring system instead of the table\n"
    "  --output FILE       with --format prometheus: written whole, then renamed\n"
    "  --deadline SECONDS  no check starts later; the rest are skipped\n"
    "  --targets FILE      every server of FILE (one a line, - for standard input), each\n"
    "                      checked by a sockscheck of its own, --parallel N at once (8)\n"
    "  --compare OLD       what changed since an earlier --json run; a regression fails\n"
    "  --serve ADDRESS:PORT --config FILE\n"
    "                      answer Prometheus probes: GET /probe?target=HOST:PORT&module=NAME\n"
    "  --max-concurrent N  probes at once (default 16)\n"
    "\n"
    "Options take their value as \"--timeout 2\" or \"--timeout=2\"; \"--\" ends them. When\n"
    "GITHUB_STEP_SUMMARY names a file, a Markdown table of the run is appended to it.\n"
    "\n"
    "Exit status: 0 no check failed, 1 a check failed (or an expected failure passed),\n"
    "2 usage error, 3 no SOCKS v5 server, 4 inconclusive (no CONNECT could be made).\n";

// Usage errors: "sockscheck: TEXT" on standard error, then the usage.
constexpr const char* kErrorPrefix = "sockscheck: ";
// Like the usage errors after it, this has neither prefix nor newline, since kErrorPrefix goes in
// front: "sockscheck: no SERVER given".
constexpr const char* kNoServerGiven = "no SERVER given";
// Several servers go through --targets instead.
constexpr const char* kTwoServersGiven = "more than one SERVER given";
constexpr const char* kOptionUnknown = "unknown option %s";
// Fits "--timeout" as the last word, with nothing after it to take.
constexpr const char* kOptionNeedsValue = "%s needs a value";
// The opposite case, possible because of the "=" form: "--json=1".
constexpr const char* kOptionTakesNoValue = "%s takes no value";
// The value is a %s, not a number, so that text such as "abc" can be quoted as it was typed. The
// limits are written out and must agree with the parser's.
constexpr const char* kTimeoutBad = "--timeout takes seconds between 0.001 and 3600, not \"%s\"";
// The option comes first, then the value: --listen takes a numeric address, not "localhost".
constexpr const char* kAddressBad = "%s takes a numeric IPv4 or IPv6 address, not \"%s\"";
constexpr const char* kServerBad = "\"%s\" is no SERVER (HOST[:PORT] or socks5://[USER@]HOST[:PORT])";
constexpr const char* kServerScheme = "\"%s\": SERVER's URL is socks5:// or socks5h://";
// The URL is not shown: it holds the password.
constexpr const char* kServerPassword =
    "SERVER's URL holds a password, which the command line shows to every user of the machine; give it in "
    "SOCKSCHECK_PASSWORD";
// The user can be named in both places; the text holds only if the names differ, with that of -u
// first.
constexpr const char* kUserTwice = "-u %s and the URL's user %s differ";
// A mistyped pattern in --skip or --require would otherwise change nothing and go unnoticed.
constexpr const char* kNoMatch = "%s: no check matches \"%s\"";
// RFC 1929 sends the length of a user name or password in one byte, hence 255 at most.
constexpr const char* kValueTooLong = "%s must have 1 to 255 bytes";
// --junit does not clash with either, as it writes to a file.
constexpr const char* kJsonAndTap = "--json and --tap both print on standard output; give one";
constexpr const char* kExpectedUnreadable = "--expected-failures: cannot read \"%s\"";
// For a file that was read but not accepted: its name, then the reason.
constexpr const char* kExpectedBad = "--expected-failures %s: %s";
// The precision cuts a longer path to its first 255 bytes, which bounds that part of the message.
constexpr const char* kCannotCreate = "%s: cannot create \"%.255s\"";

// The summary line; the other verdicts follow it as ", 2 xfail" when there are any.
constexpr const char* kSummaryLine = "summary: %d pass, %d fail, %d unsupported, %d skipped";
// Continues the summary on the same line, which is why it begins with a space and kSummaryLine has
// no newline. The dash is not ASCII and takes several bytes in UTF-8.
constexpr const char* kSummaryInconclusive = " — inconclusive: %s";

// Reports that cannot be written, at the end of a run.
constexpr const char* kReportLost = "sockscheck: %s: \"%s\" could not be written whole\n";
// A whole line with its own prefix and newline, so kErrorPrefix must not precede it. %zu needs a
// size_t: the room there was, not the length of the report.
constexpr const char* kReportTooLarge = "sockscheck: %s: the report outgrew its %zu bytes\n";

}  // namespace check
