/*
 * Turns the words of the console line into the names a subcommand works with, and builds local
 * search patterns. The names go into the shared ftp record, not to the caller, so each call
 * overwrites those of the one before. A false result means that a name or pattern did not fit and
 * must not be used.
 */
#include "ftp/arguments.h"

#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "common/words.h"
#include "ftp/client_state.h"
#include "ftp/texts.h"
#include "platform/files.h"

bool take_name_argument() {
    bool cut = false;
    extract_word(ftp.console.line, ftp.argument_word, sizeof ftp.argument_word, 2, &cut);
    if (cut) std::printf("%s", kNameTooLong);
    return !cut;
}

bool choose_names(NameOrder order) {
    bool cut = false;
    const int words = count_words(ftp.console.line);
    if (words < 2) {
        // The answer is taken as word 1, with no subcommand before it; this second extraction is
        // what sets cut.
        ask_word(ftp.console, prompt_whole("\r\nenter file name: "), ftp.argument_word, sizeof ftp.argument_word);
        extract_word(ftp.console.line, ftp.argument_word, sizeof ftp.argument_word, 1, &cut);
    } else if (words == 2) {
        extract_word(ftp.console.line, ftp.argument_word, sizeof ftp.argument_word, 2, &cut);
    } else {
        const bool remote_first = order == NameOrder::RemoteFirst;
        // For "get a b" word 2, a, is the remote name; for "put a b" it is word 3, b.
        extract_word(ftp.console.line, ftp.argument_word, sizeof ftp.argument_word, remote_first ? 2 : 3, &cut);
        if (!cut) {
            extract_word(ftp.console.line, ftp.local_file_name, sizeof ftp.local_file_name, remote_first ? 3 : 2, &cut);
            // The console takes the bytes, so the rest of the word does not matter.
            if (remote_first && std::strncmp(ftp.local_file_name, "con", 3) == 0) {
                ftp.console_mode = 1;
                return true;
            }
        }
    }
    if (cut) {
        std::printf("%s", kNameTooLong);
        return false;
    }
    // Both arrays hold kWordSize bytes, so the whole copy brings the terminating zero along; sizes
    // that differ would break this.
    if (words < 3) std::memcpy(ftp.local_file_name, ftp.argument_word, sizeof ftp.local_file_name);
    return true;
}

bool compose_local_pattern(const char* mask, char* pattern, size_t size) {
    platform::current_directory(ftp.current_directory, sizeof ftp.current_directory);
    int n = std::snprintf(pattern, size, "/%s/%s", ftp.current_directory, mask);
    return n >= 0 && static_cast<size_t>(n) < size;
}
