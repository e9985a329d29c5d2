// A detail too long for its record is cut between words, and says so.
#include <gtest/gtest.h>

#include <string>

#include "check/detail.h"

namespace {

std::string fitted(const std::string& text, size_t size) {
    char out[64];
    check::fit_detail(text.c_str(), out, size);
    return out;
}

TEST(FitDetail, CutsOnlyBetweenWords) {
    struct Case {
        std::string text;
        size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"fits as it is", 14, "fits as it is"},
        {"one two three four", 18, "one two three ..."},  // "four" would lose its last letter
        {"one two three four", 15, "one two ..."},        // the cut falls inside "three"
        {"one two   three", 14, "one two ..."},           // blanks before the cut go too
        {"abcdefghijklmnopqrstuvwxyz", 10, "..."},        // one word too long: nothing of it
        {"one two", 4, ""},
    };
    for (const Case& c : cases) {
        std::string got = fitted(c.text, c.size);
        EXPECT_EQ(got, c.expected) << c.text << " in " << c.size;
        EXPECT_LT(got.size(), c.size) << c.text;
    }
}

}  // namespace
