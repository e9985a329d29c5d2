// A reader of TAP version 14 that fails the test at every line outside its
// grammar: the version, the plan, points numbered in order, a YAML block only
// right after a point, the SKIP and TODO directives, "Bail out!".
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace checktest {

struct TapPoint {
    bool ok;
    int number;
    std::string id, directive, yaml;
};

inline std::vector<TapPoint> parse_tap(const std::string& text, int plan, std::string* bail_out) {
    static const std::regex point(R"(^(ok|not ok) ([0-9]+) - ([^#\\ ]+)(?: # (SKIP|TODO)(?: (.*))?)?$)");
    static const std::regex yaml_line(R"(^  [a-z_]+: .*$)");
    std::vector<TapPoint> points;
    std::istringstream lines(text);
    std::string line;
    EXPECT_TRUE(std::getline(lines, line) && line == "TAP version 14") << line;
    EXPECT_TRUE(std::getline(lines, line) && line == "1.." + std::to_string(plan)) << line;
    for (int round = 0; round < 1000 && std::getline(lines, line); ++round) {
        std::smatch m;
        if (std::regex_match(line, m, point)) {
            points.push_back({m[1] == "ok", std::stoi(m[2]), m[3], m[4], ""});
            EXPECT_EQ(points.back().number, static_cast<int>(points.size())) << line;
        } else if (line == "  ---") {
            EXPECT_FALSE(points.empty() || !points.back().yaml.empty()) << "a YAML block after no point";
            for (int inner = 0; inner < 100 && std::getline(lines, line) && line != "  ..."; ++inner) {
                EXPECT_TRUE(std::regex_match(line, yaml_line)) << line;
                if (!points.empty()) points.back().yaml += line.substr(2) + "\n";
            }
            EXPECT_EQ(line, "  ...");
        } else if (line.rfind("Bail out! ", 0) == 0) {
            *bail_out = line.substr(10);
        } else {
            ADD_FAILURE() << "not TAP: " << line;
        }
    }
    return points;
}

}  // namespace checktest
