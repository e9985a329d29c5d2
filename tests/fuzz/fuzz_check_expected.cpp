// sockscheck's --expected-failures file: whatever a repository holds under
// that name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check/expected.h"

namespace {

const char* const kNames[] = {"method.none", "connect.ipv4", "connect.ipv6", "udp.echo", "kit.ping"};
constexpr int kCount = sizeof kNames / sizeof kNames[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    bool listed[kCount] = {};
    char error[96];
    std::memset(error, 'x', sizeof error);
    bool ok = check::parse_expected_failures(text, size, kNames, kCount, listed, error, sizeof error);
    std::string file(text, size);
    for (int i = 0; i < kCount; ++i) {
        // Only an id that the file holds is listed.
        if (listed[i] && file.find(kNames[i]) == std::string::npos) __builtin_trap();
    }
    if (!ok && std::memchr(error, '\0', sizeof error) == nullptr) __builtin_trap();
    if (ok && std::memchr(text, '\0', size) != nullptr) __builtin_trap();
    return 0;
}
