// Secrets made for one run: passwords that no file of the tree holds.
#pragma once

#include <cstdio>
#include <string>

namespace harness {

// Hex digits of `count` random bytes, or "" when there is no randomness.
inline std::string random_hex(size_t count) {
    std::string bytes(count, '\0');
    FILE* in = fopen("/dev/urandom", "rb");
    if (in == nullptr) return "";
    bool got = fread(bytes.data(), 1, count, in) == count;
    fclose(in);
    if (!got) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

}  // namespace harness
