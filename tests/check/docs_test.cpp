// The man page and the README list the checks as the table has them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "check/table.h"

namespace {

// A file that cannot be opened gives an empty string, which the callers notice when their search
// for a heading fails.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string matches everywhere.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string expected_line(const check::CheckRow& row) {
    return std::string(row.section) + ", " + check::level_name(row.level) + ": " + row.requirement;
}

TEST(Docs, ManPageListsTheTableInOrder) {
    std::string man = file_text(KIT_SOURCE_DIR "/man/sockscheck.1");
    size_t begin = man.find(".SH CHECKS\n");
    size_t end = man.find(".PP\n", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The page writes "-" and "§" as roff escapes; they are undone here because the table holds
    // the plain characters.
    std::string list = replaced(replaced(man.substr(begin, end - begin), "\\-", "-"), "\\(sc", "§");
    std::string expected;
    for (const check::CheckRow& row : check::kCheckTable) {
        expected += ".TP\n.B " + std::string(row.name) + "\n" + expected_line(row) + "\n";
    }
    // Text between the heading and the first .TP is free. From there to .PP all must match, so a
    // surplus, absent or misplaced entry fails.
    EXPECT_EQ(list.substr(list.find(".TP\n")), expected);
}

TEST(Docs, ReadmeListsTheTableInOrder) {
    std::string readme = file_text(KIT_SOURCE_DIR "/README.md");
    const std::string header = "| check | tests | level | requirement |\n|---|---|---|---|\n";
    size_t begin = readme.find(header);
    ASSERT_NE(begin, std::string::npos);
    std::string expected = header;
    for (const check::CheckRow& row : check::kCheckTable) {
        expected += "| `" + std::string(row.name) + "` | " + row.section + " | " + check::level_name(row.level) +
                    " | " + row.requirement + " |\n";
    }
    // Only as many characters as the table needs are compared, so the next check must rule out a
    // further row: it would start with "|", not a newline.
    EXPECT_EQ(readme.substr(begin, expected.size()), expected);
    // The table ends there.
    EXPECT_EQ(readme.substr(begin + expected.size(), 1), "\n");
}

}  // namespace
