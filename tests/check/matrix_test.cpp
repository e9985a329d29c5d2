// scripts/matrix.sh: every real server's column of the verdict matrix, as the
// tests of each server hold it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "tests/check/real_servers.h"
#include "tests/check/support.h"

using namespace checktest;

namespace {

// Runs the matrix script as a program and compares what it prints with the expectations that
// real_servers() holds. parse turns the table and footnotes on standard output into a Matrix, with
// cells_of splitting the rows. run_line and word_after take the addresses of a run from the log on
// standard error, since the expected details name them by placeholders such as $SERVER. The tests
// that read a table need root and skip without it; the usage error test does not.
const std::string kMatrix = KIT_SOURCE_DIR "/scripts/matrix.sh";

// Starts past the leading "| " and steps over " | " between cells: "| a | b |" gives "a" from
// position 2 and "b" from position 6. Text with no closing bar after it is dropped.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    size_t at = 2;
    for (int round = 0; round < 64 && at < row.size(); ++round) {
        size_t end = row.find(" |", at);
        if (end == std::string::npos) break;
        cells.push_back(row.substr(at, end - at));
        at = end + 3;
    }
    return cells;
}

struct Matrix {
    std::vector<std::string> columns;                      // after "check"
    std::map<std::string, std::vector<std::string>> rows;  // check -> cells
    // The checks in printed order, the summary row included; the map alone would sort them by
    // name.
    std::vector<std::string> order;
    std::map<std::string, std::string> notes;  // "[^3]" -> "check: detail"
};

Matrix parse(const std::string& out) {
    Matrix m;
    size_t at = 0;
    for (int round = 0; round < 1000 && at < out.size(); ++round) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("[^", 0) == 0 && line.find("]: ") != std::string::npos) {
            // The key keeps its brackets: "[^3]: bind.accept: x" is stored as "[^3]" ->
            // "bind.accept: x", so a cell's text from '[' on finds it directly.
            m.notes[line.substr(0, line.find("]: ") + 1)] = line.substr(line.find("]: ") + 3);
        } else if (line.rfind("| ", 0) == 0) {
            std::vector<std::string> cells = cells_of(line);
            if (cells.empty()) continue;
            // The first table row is the header, and its first cell only labels the check column.
            if (m.columns.empty()) {
                m.columns.assign(cells.begin() + 1, cells.end());
            } else {
                m.order.push_back(cells[0]);
                m.rows[cells[0]].assign(cells.begin() + 1, cells.end());
            }
        }
    }
    return m;
}

// The script's log line of a column's run: "matrix.sh: sockscheck OPTIONS SERVER (COLUMN)".
std::string run_line(const std::string& log, const std::string& column) {
    // The closing bracket and newline are part of the search, so "Dante" does not match the line
    // of "Dante, username".
    size_t end = log.find(" (" + column + ")\n");
    if (end == std::string::npos) return "";
    size_t start = log.rfind('\n', end);
    return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

std::string word_after(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    // For the last word of a text find gives npos, and the huge length that results makes substr
    // run to the end.
    return text.substr(at, text.find(' ', at) - at);
}

TEST(Matrix, EveryColumnAsTheServersTestsHoldIt) {
    if (geteuid() != 0) GTEST_SKIP() << "matrix.sh needs root";
    harness::RunResult r = harness::run_program(kMatrix, {"--build", KIT_BUILD_DIR}, "", 190000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Matrix m = parse(r.out);
    const std::vector<std::string> columns = {
        "Dante",  "Dante, username", "microsocks",          "microsocks, username",
        "ssh -D", "ss-local -u",     "lab server, username"};
    ASSERT_EQ(m.columns, columns) << r.out;
    for (const RealServer& s : real_servers()) {
        SCOPED_TRACE(s.column);
        size_t col = 0;
        while (col < m.columns.size() && m.columns[col] != s.column) ++col;
        ASSERT_LT(col, m.columns.size());
        std::string line = run_line(r.err, s.column);
        ASSERT_NE(line, "") << r.err;
        // run_line has cut off the column, so the server is the last word of the line.
        Addresses addresses = {{"$SERVER", line.substr(line.rfind(' ') + 1)},
                               {"$FOREIGN", word_after(line, "--foreign ")},
                               {"$LISTEN", word_after(line, "--listen ")}};
        // One row more than the table has checks: the summary.
        ASSERT_EQ(m.order.size(), s.table.size() + 1) << r.out;
        for (size_t i = 0; i < s.table.size(); ++i) {
            const Expected& e = s.table[i];
            ASSERT_EQ(m.order[i], e.check);
            std::string cell = m.rows[e.check][col];
            if (std::string(e.verdict) == "pass") {
                EXPECT_EQ(cell, "pass") << e.check;
                continue;
            }
            // Any other verdict carries its detail in a footnote.
            ASSERT_EQ(cell.rfind(std::string(e.verdict) + " [^", 0), 0u) << e.check << ": " << cell;
            // A marker without a footnote gives an empty note here, which the prefix check below
            // then reports.
            std::string note = m.notes[cell.substr(cell.find('['))];
            std::string prefix = std::string(e.check) + ": ";
            ASSERT_EQ(note.rfind(prefix, 0), 0u) << note;
            if (*e.detail != '\0') {
                EXPECT_TRUE(detail_matches(note.substr(prefix.size()), e.detail, addresses)) << note;
            }
        }
        EXPECT_EQ("summary: " + m.rows["summary"][col], s.summary);
    }
    // The columns whose tables verdicts_test.cpp holds are whole here too.
    for (const std::string& check : m.order) {
        for (const std::string& cell : m.rows[check]) EXPECT_NE(cell, "—") << check;
    }
}

// Options after -- reach every run; a subset of the columns runs alone.
TEST(Matrix, PassesOptionsThroughToSockscheck) {
    if (geteuid() != 0) GTEST_SKIP() << "matrix.sh needs root";
    harness::RunResult r = harness::run_program(
        kMatrix, {"--build", KIT_BUILD_DIR, "--servers", "microsocks", "--", "--require", "bind.accept"}, "", 120000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Matrix m = parse(r.out);
    ASSERT_EQ(m.columns, std::vector<std::string>{"microsocks"});
    // A missing row comes out of the map as an empty vector, so at(0) throws and fails the test
    // where [0] would read past the end.
    std::string cell = m.rows["bind.accept"].at(0);
    ASSERT_EQ(cell.rfind("fail [^", 0), 0u) << r.out;
    EXPECT_EQ(m.notes[cell.substr(cell.find('['))],
              "bind.accept: required, but unsupported: REP 7 (command not supported)");
}

TEST(Matrix, UnknownServerIsAUsageError) {
    // One known name in the list does not save it: nothing may reach standard output.
    harness::RunResult r = harness::run_program(kMatrix, {"--servers", "dante,nosuch"}, "", 10000);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: scripts/matrix.sh"), std::string::npos) << r.err;
}

}  // namespace
