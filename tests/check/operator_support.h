// What the tests of the operators' checks share: a detail with the parts
// that change from run to run left open, and the figures of --json.
#pragma once

#include <cstring>
#include <regex>
#include <string>

namespace checktest {

// A detail as the table shows it: "{server}" the server's address, "{n}" a
// whole number, "{x}" a decimal one, "{h}" bytes in hex; everything else literal.
inline bool detail_matches(const std::string& detail, const std::string& expected, const std::string& server) {
    std::string pattern;
    for (size_t i = 0; i < expected.size();) {
        if (expected.compare(i, 8, "{server}") == 0) {
            for (char ch : server) pattern += ch == '.' ? std::string("\\.") : std::string(1, ch);
            i += 8;
        } else if (expected.compare(i, 3, "{n}") == 0) {
            pattern += "[0-9]+";
            i += 3;
        } else if (expected.compare(i, 3, "{h}") == 0) {
            pattern += "[0-9a-f]{2}( [0-9a-f]{2})*";
            i += 3;
        } else if (expected.compare(i, 3, "{x}") == 0) {
            pattern += "[0-9]+\\.[0-9]+";
            i += 3;
        } else {
            if (std::strchr(".^$|()[]{}*+?\\", expected[i]) != nullptr) pattern += '\\';
            pattern += expected[i++];
        }
    }
    return std::regex_match(detail, std::regex(pattern));
}

// A figure of the check's in the --json document, or -1.
inline double json_value(const std::string& out, const std::string& check, const std::string& key) {
    size_t at = out.find("{\"name\": \"" + check + "\"");
    if (at == std::string::npos) return -1;
    size_t end = out.find('\n', at);
    std::smatch m;
    std::string line = out.substr(at, end - at);
    if (!std::regex_search(line, m, std::regex("\"" + key + "\": ([0-9.e+-]+)"))) return -1;
    return std::stod(m[1]);
}

}  // namespace checktest
