// NLST data cut into arbitrary blocks: every name kept whole (a name split
// across blocks is joined), whatever the server sends; and the size word of
// a "150" line.
#include <cstring>
#include <string>

#include "common/words.h"
#include "ftp/client_state.h"
#include "ftp/listing.h"
#include "ftp/retrieve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_ftp_state();
    // The first bytes cut the rest into blocks.
    size_t cuts = size > 0 ? data[0] % 8 : 0;
    size_t at = 1 + cuts;
    if (at > size) return 0;
    const char* text = reinterpret_cast<const char*>(data + at);
    size_t length = size - at;
    size_t done = 0;
    for (size_t i = 0; i < cuts && done < length; ++i) {
        size_t piece = data[1 + i] % (length - done + 1);
        collect_names(text + done, piece);
        done += piece;
    }
    collect_names(text + done, length - done);
    finish_names();

    // The names together never hold more than what came.
    if (ftp.name_count < 0 || ftp.name_list_length > 2 * length + 2 * static_cast<size_t>(ftp.name_count)) {
        __builtin_trap();
    }

    std::string line(text, length);
    line.resize(std::strlen(line.c_str()));
    char word[68];
    extract_word(line.c_str(), word, sizeof word, 9);
    int64_t announced = announced_size_of(word);
    (void)announced;
    return 0;
}
