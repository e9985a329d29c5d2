// Console lines: word extraction, counting and the answer to a prompt.
#include <cstring>
#include <string>

#include "common/prompts.h"
#include "common/words.h"
#include "tests/fakes/fuzz_peer.h"

static ConsoleItems console;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size < 200 ? size : 200);
    // Cuts the line at its first NUL, so that find() below searches the same text the C functions
    // read: "ab\0cd" becomes "ab".
    line.resize(std::strlen(line.c_str()));
    int count = count_words(line.c_str());
    for (size_t room : {size_t{1}, size_t{2}, size_t{68}}) {
        // Runs from below the first word to one past the last, where the result must be empty.
        for (int n = -1; n <= count + 1; ++n) {
            char word[68];
            bool cut = false;
            extract_word(line.c_str(), word, room, n, &cut);
            size_t length = std::strlen(word);
            if (length >= room) __builtin_trap();
            if (n > count && length != 0) __builtin_trap();
            // An uncut word that fills a small room must stand in the line as it is; with room 1
            // the word is empty, which find() matches at once.
            if (!cut && length == room - 1 && room < 68 && line.find(word) == std::string::npos) __builtin_trap();
        }
    }
    platform::fake_net_begin(data, size);
    char answer[68];
    ask_word(console, "prompt: ", 8, answer, sizeof answer);
    if (std::strlen(answer) >= sizeof answer) __builtin_trap();
    return 0;
}
