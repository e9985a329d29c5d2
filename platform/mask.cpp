// The file search's name matching, the same for the real and the fake file
// layer.
#include <cstring>
#include <string>

#include "platform/files.h"

namespace platform {
namespace {

bool glob_match(const char* mask, const char* name) {
    // Iterative matching with one backtrack point for "*".
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (star != nullptr) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == '\0';
}

}  // namespace

bool mask_matches(const char* mask, const char* name) {
    if (glob_match(mask, name)) return true;
    // A trailing ".*" also matches a name without that extension.
    size_t length = std::strlen(mask);
    if (length >= 2 && std::strcmp(mask + length - 2, ".*") == 0 && std::strchr(name, '.') == nullptr) {
        std::string stem(mask, length - 2);
        return glob_match(stem.c_str(), name);
    }
    return false;
}

}  // namespace platform
