// sockscheck's shell-style patterns of --only, --skip and --require: a
// pattern and a text, and a list over the ids; every match ends in time
// linear in the text, whatever the stars.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check/patterns.h"

namespace {

const char* const kNames[] = {"method.none", "auth.rfc1929-wrong-password", "connect.ipv4", "udp.echo",
                              "kit.ping",    "throughput.connect"};
constexpr int kCount = sizeof kNames / sizeof kNames[0];

bool plain(const std::string& pattern) { return pattern.find_first_of("*?[\\") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size < 2000 ? size : 2000);
    input.resize(std::strlen(input.c_str()));
    size_t newline = input.find('\n');
    std::string pattern = input.substr(0, newline);
    std::string text = newline == std::string::npos ? "" : input.substr(newline + 1);
    bool matches = check::pattern_matches(pattern.c_str(), text.c_str());
    if (plain(pattern) && matches != (pattern == text)) __builtin_trap();
    // A star before any pattern widens it, never narrows it.
    if (matches && !check::pattern_matches(("*" + pattern).c_str(), text.c_str())) __builtin_trap();
    if (!check::pattern_matches("*", text.c_str())) __builtin_trap();

    bool chosen[kCount] = {};
    char bad[64];
    std::memset(bad, 'x', sizeof bad);
    bool ok = check::select_names(pattern.c_str(), kNames, kCount, chosen, bad, sizeof bad);
    int any = 0;
    for (bool c : chosen) any += c;
    if (ok && any == 0) __builtin_trap();
    if (!ok && std::memchr(bad, '\0', sizeof bad) == nullptr) __builtin_trap();
    return 0;
}
