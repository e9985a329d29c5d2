#include "ftp/arguments.h"

#include <cstdio>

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

bool compose_local_pattern(const char* mask, char* pattern, size_t size) {
    platform::current_directory(ftp.current_directory, sizeof ftp.current_directory);
    int n = std::snprintf(pattern, size, "/%s/%s", ftp.current_directory, mask);
    return n >= 0 && static_cast<size_t>(n) < size;
}
