#include "tests/load/support.h"

#include <cstdlib>

namespace loadtest {
namespace {

struct Reader {
    const std::string& t;
    size_t at = 0;
    int depth = 0;
    void space() {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r')) ++at;
    }
    bool literal(const char* word) {
        size_t n = std::string(word).size();
        if (t.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool string() {
        if (at >= t.size() || t[at] != '"') return false;
        for (++at; at < t.size(); ++at) {
            unsigned char c = static_cast<unsigned char>(t[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++at >= t.size()) return false;
                char e = t[at];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (++at >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[at]))) return false;
                    }
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool number() {
        size_t start = at;
        if (at < t.size() && t[at] == '-') ++at;
        if (at >= t.size() || !std::isdigit(static_cast<unsigned char>(t[at]))) return false;
        if (t[at] == '0') {
            ++at;
        } else {
            while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
        }
        if (at < t.size() && t[at] == '.') {
            ++at;
            if (at >= t.size() || !std::isdigit(static_cast<unsigned char>(t[at]))) return false;
            while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
        }
        if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
            ++at;
            if (at < t.size() && (t[at] == '+' || t[at] == '-')) ++at;
            if (at >= t.size() || !std::isdigit(static_cast<unsigned char>(t[at]))) return false;
            while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
        }
        return at > start;
    }
    bool value() {
        if (++depth > 64) return false;
        space();
        bool ok = false;
        if (at >= t.size()) return false;
        char c = t[at];
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++at;
            space();
            if (at < t.size() && t[at] == close) {
                ++at;
                ok = true;
            } else {
                for (int items = 0; items < 1000000; ++items) {
                    space();
                    if (c == '{') {
                        if (!string()) return false;
                        space();
                        if (at >= t.size() || t[at++] != ':') return false;
                    }
                    if (!value()) return false;
                    space();
                    if (at < t.size() && t[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at < t.size() && t[at] == close) {
                        ++at;
                        ok = true;
                    }
                    break;
                }
            }
        } else if (c == '"') {
            ok = string();
        } else if (c == 't' || c == 'f' || c == 'n') {
            ok = literal("true") || literal("false") || literal("null");
        } else {
            ok = number();
        }
        --depth;
        return ok;
    }
};

}  // namespace

harness::RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    if (env.empty()) return harness::run_program(kSocksload, args, "", 30000);
    std::vector<std::string> with_env = {"env"};
    with_env.insert(with_env.end(), env.begin(), env.end());
    with_env.push_back(kSocksload);
    with_env.insert(with_env.end(), args.begin(), args.end());
    std::vector<std::string> rest(with_env.begin() + 1, with_env.end());
    return harness::run_program("/usr/bin/env", rest, "", 30000);
}

bool well_formed_json(const std::string& text) {
    Reader r{text};
    if (!r.value()) return false;
    r.space();
    return r.at == text.size();
}

double json_number(const std::string& text, const std::vector<std::string>& path) {
    size_t at = 0;
    for (const std::string& key : path) {
        at = text.find("\"" + key + "\":", at);
        if (at == std::string::npos) return -1;
        at += key.size() + 3;
    }
    const char* start = text.c_str() + at;
    char* end = nullptr;
    double v = std::strtod(start, &end);
    return end == start ? -1 : v;
}

}  // namespace loadtest
