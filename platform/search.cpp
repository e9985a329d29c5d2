// The file search's name matching and its table of open searches, the same
// for the real and the fake file layer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/search_table.h"

namespace platform {
namespace {

// Case counts. On a mismatch the latest "*" swallows one more character and matching resumes
// behind it: "*ab" against "aab" fails at the second "a", restarts there and succeeds.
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

// One slot of the table; its index is the handle, so closed slots stay in place and are reused.
struct Search {
    std::vector<std::string> names;
    size_t next = 0;
    bool open = false;
};
constexpr size_t kMaxSearches = 16;
std::vector<Search> searches;

bool copy_name(const std::string& from, char* to, unsigned long size) {
    // The extra one is the terminator: a name of 12 characters needs a size of 13.
    if (from.size() + 1 > size) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

}  // namespace

SearchHandle open_search(std::vector<std::string> names, char* name, unsigned long size) {
    if (names.empty()) return -1;
    // Makes the order independent of how the file layer listed the names.
    std::sort(names.begin(), names.end());
    SearchHandle handle = -1;
    for (size_t i = 0; i < searches.size() && handle < 0; ++i) {
        if (!searches[i].open) handle = static_cast<SearchHandle>(i);
    }
    if (handle < 0) {
        if (searches.size() >= kMaxSearches) return -1;
        searches.push_back(Search{});
        handle = static_cast<SearchHandle>(searches.size() - 1);
    }
    // The slot must be open before find_next is called, which gives nothing from a closed one.
    searches[static_cast<size_t>(handle)] = Search{std::move(names), 0, true};
    if (!find_next(handle, name, size)) {
        // Without this, a search whose names are all too long would keep its slot with no handle
        // to close it by.
        find_close(handle);
        return -1;
    }
    return handle;
}

bool find_next(SearchHandle handle, char* name, unsigned long size) {
    if (handle < 0 || static_cast<size_t>(handle) >= searches.size()) return false;
    Search& search = searches[static_cast<size_t>(handle)];
    // A name that does not fit the caller's room is passed over, never cut.
    while (search.open && search.next < search.names.size()) {
        // The position moves on even when the name does not fit, so the loop ends and a skipped
        // name is not offered again.
        if (copy_name(search.names[search.next++], name, size)) return true;
    }
    return false;
}

void find_close(SearchHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= searches.size()) return;
    // Frees the names and the slot; the next open_search may give out the same number again.
    searches[static_cast<size_t>(handle)] = Search{};
}

void forget_searches() { searches.clear(); }

bool mask_matches(const char* mask, const char* name) {
    if (glob_match(mask, name)) return true;
    // A trailing ".*" also matches a name without that extension.
    size_t length = std::strlen(mask);
    // For "*.*" and "README" the first match fails for want of a dot; the stem "*" then matches.
    if (length >= 2 && std::strcmp(mask + length - 2, ".*") == 0 && std::strchr(name, '.') == nullptr) {
        std::string stem(mask, length - 2);
        return glob_match(stem.c_str(), name);
    }
    return false;
}

}  // namespace platform
