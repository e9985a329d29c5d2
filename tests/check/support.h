// What the sockscheck tests share: the program, and reading its table.
#pragma once

#include <string>
#include <vector>

#include "check/table.h"
#include "tests/harness/harness.h"

namespace checktest {

const std::string kSockscheck = SOCKSCHECK_PATH;

// The checks in the order they are shown: the table's.
inline std::vector<std::string> all_checks() {
    std::vector<std::string> names;
    for (const check::CheckRow& row : check::kCheckTable) names.push_back(row.name);
    return names;
}
const std::vector<std::string> kChecks = all_checks();

struct Line {
    std::string name, verdict, ms, detail;
};

// The table's lines after its header, up to the summary.
inline std::vector<Line> table_lines(const std::string& out) {
    std::vector<Line> lines;
    size_t at = out.find('\n');
    for (int round = 0; round < 100 && at != std::string::npos; ++round) {
        size_t end = out.find('\n', at + 1);
        if (end == std::string::npos) break;
        std::string line = out.substr(at + 1, end - at - 1);
        at = end;
        if (line.rfind("summary: ", 0) == 0) break;
        Line l;
        l.name = line.substr(0, line.find(' '));
        size_t verdict = line.find_first_not_of(' ', 28);
        l.verdict = line.substr(verdict, line.find(' ', verdict) - verdict);
        size_t ms = line.find_first_not_of(' ', 40);
        l.ms = line.substr(ms, line.find(' ', ms) - ms);
        size_t detail = line.find(" ms  ");
        l.detail = detail == std::string::npos ? "" : line.substr(detail + 5);
        lines.push_back(l);
    }
    return lines;
}

// The line of one check, or an empty one.
inline Line line_of(const std::string& out, const std::string& name) {
    for (const Line& l : table_lines(out)) {
        if (l.name == name) return l;
    }
    return Line{};
}

// PATH with the kit's programs of this build first.
inline std::string kit_path() {
    std::string path = "PATH=" TOVAREK_DIR;
#ifdef PELMINT_DIR
    path += ":" PELMINT_DIR;
#endif
    return path + ":/usr/sbin:/usr/bin:/sbin:/bin";
}

}  // namespace checktest
