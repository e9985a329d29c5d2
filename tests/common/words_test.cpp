/*
 * Runs count_words and extract_word over one table of lines, so that the count and the words taken
 * from a line have to agree, then covers word numbers below 1 and words at the limit of their
 * buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/words.h"

namespace {

struct WordCase {
    const char* line;
    int count;
    std::vector<std::string> words;  // words 1, 2, ... (the rest are empty)
};

// A line break with no word before it counts as one empty word: "\r\nabc" gives 2, while blanks
// alone give 0.
const WordCase kWordCases[] = {
    {"get a.txt b.txt\r\n", 3, {"get", "a.txt", "b.txt", ""}},
    {"   ls\r\n", 1, {"ls", ""}},
    {"\r\n", 1, {"", ""}},
    {"\n", 1, {"", ""}},
    {"\r\nabc", 2, {"", "abc", ""}},
    {"", 0, {"", ""}},
    {"    ", 0, {"", ""}},
    {"a\tb c", 2, {"a\tb", "c", ""}},
    {"put  x \n", 2, {"put", "x", ""}},
    {"get my\r\r\nfile", 3, {"get", "my", "file"}},
};

TEST(Words, ExtractAndCountAgree) {
    for (const WordCase& c : kWordCases) {
        EXPECT_EQ(count_words(c.line), c.count) << "line: " << c.line;
        for (size_t i = 0; i < c.words.size(); ++i) {
            // The filler shows that a missing word is written as empty, not left as it was.
            char word[68] = "garbage";
            extract_word(c.line, word, sizeof word, static_cast<int>(i + 1));
            EXPECT_EQ(std::string(word), c.words[i]) << "line: " << c.line << " word " << i + 1;
        }
    }
}

TEST(Words, WordZeroOrNegativeIsEmpty) {
    char word[8] = "x";
    EXPECT_STREQ(extract_word("abc def", word, sizeof word, 0), "");
    EXPECT_STREQ(extract_word("abc def", word, sizeof word, -3), "");
}

TEST(Words, LongWordIsCutToItsRoomAndSaysSo) {
    std::string line = "cd " + std::string(70, 'x') + " next\r\n";
    char word[68];
    std::memset(word, 'Z', sizeof word);
    bool cut = false;
    extract_word(line.c_str(), word, sizeof word, 2, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::string(word), std::string(67, 'x'));

    // cut is still true from the call before, so this shows that it is reset.
    extract_word(line.c_str(), word, sizeof word, 3, &cut);
    EXPECT_FALSE(cut);
    EXPECT_STREQ(word, "next");

    // 67 characters and the zero fill the 68 bytes exactly.
    std::string exact = "cd " + std::string(67, 'y');
    extract_word(exact.c_str(), word, sizeof word, 2, &cut);
    EXPECT_FALSE(cut);
    EXPECT_EQ(std::string(word), std::string(67, 'y'));
}

}  // namespace
