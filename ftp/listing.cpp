#include "ftp/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/words.h"
#include "ftp/abort.h"
#include "ftp/arguments.h"
#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/data_connection.h"
#include "ftp/retrieve.h"
#include "ftp/send.h"
#include "ftp/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/net.h"

namespace {

// Flags of a name list entry, which keeps the name as received (a zero byte
// becomes "?", with kNameControl).
constexpr char kNameCut = 1;      // longer than the kept 255 bytes
constexpr char kNameControl = 2;  // holds a control character other than tab
constexpr char kNameTab = 4;      // holds a tab

// An endless listing must not take all memory.
constexpr int kMostNames = 100000;
constexpr size_t kMostNameBytes = 16 * 1024 * 1024;

// The words of a get or put line hold 67 characters.
constexpr size_t kLongestName = kWordSize - 1;

// ------------------------------------------------------------- name list

bool grow_name_list(size_t needed) {
    if (needed <= ftp.name_list_capacity) return true;
    size_t capacity = ftp.name_list_capacity == 0 ? 4096 : ftp.name_list_capacity;
    while (capacity < needed) capacity *= 2;
    void* grown = std::realloc(ftp.name_list, capacity);
    if (grown == nullptr) return false;
    ftp.name_list = static_cast<char*>(grown);
    ftp.name_list_capacity = capacity;
    return true;
}

void keep_name(const char* name, size_t length, char flags) {
    if (ftp.name_list_failed) return;
    if (ftp.name_count >= kMostNames || ftp.name_list_length + length + 2 > kMostNameBytes) {
        std::printf(kTooManyNames, ftp.name_count);
        ftp.name_list_failed = true;
        ftp.name_list_full = true;
        return;
    }
    if (!grow_name_list(ftp.name_list_length + length + 2)) {
        std::printf(kNamesOutOfMemory, ftp.name_count);
        ftp.name_list_failed = true;
        return;
    }
    char* entry = ftp.name_list + ftp.name_list_length;
    entry[0] = flags;
    std::memcpy(entry + 1, name, length);
    entry[length + 1] = '\0';
    ftp.name_list_length += length + 2;
    ++ftp.name_count;
}

void forget_names() {
    ftp.name_count = 0;
    ftp.name_list_length = 0;
    ftp.name_list_failed = false;
    ftp.name_list_full = false;
    ftp.name_line_length = 0;
    ftp.name_line_cut = false;
}

bool is_control(unsigned char c) { return c < 32 || c == 127; }

void end_name_line() {
    size_t length = ftp.name_line_length;
    if (!ftp.name_line_cut && length > 0 && ftp.name_line[length - 1] == '\r') --length;
    char flags = ftp.name_line_cut ? kNameCut : 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(ftp.name_line[i]);
        if (c == '\t') {
            flags |= kNameTab;
        } else if (is_control(c)) {
            flags |= kNameControl;
            if (c == 0) ftp.name_line[i] = '?';
        }
    }
    if (length > 0 || ftp.name_line_cut) keep_name(ftp.name_line, length, flags);
    ftp.name_line_length = 0;
    ftp.name_line_cut = false;
}

// The name as the console may show it: a tab as itself, any other control
// character as "?".
const char* showable(const char* name) {
    std::snprintf(ftp.shown_name, sizeof ftp.shown_name, "%s", name);
    for (char* c = ftp.shown_name; *c != '\0'; ++c) {
        if (*c != '\t' && is_control(static_cast<unsigned char>(*c))) *c = '?';
    }
    return ftp.shown_name;
}

// Calls `act` for every entry, in the order received.
template <typename Action>
void for_each_name(Action act) {
    size_t at = 0;
    const int count = ftp.name_count;
    // After a lost control connection or Ctrl+C no name is acted on.
    for (int i = 0; i < count && at < ftp.name_list_length && !control_lost() && !command_interrupted(); ++i) {
        char flags = ftp.name_list[at];
        const char* name = ftp.name_list + at + 1;
        size_t length = std::strlen(name);
        at += length + 2;
        act(name, length, flags);
    }
}

// Whether a name may be acted on as a plain file of the current
// directory; says why not when it may not.
bool plain_name(const char* name, size_t length, char flags) {
    if ((flags & kNameCut) != 0 || length > kLongestName) {
        std::printf(kNameTooLongForALine, kLongestName, showable(name), (flags & kNameCut) != 0 ? "..." : "");
        return false;
    }
    if ((flags & (kNameControl | kNameTab)) != 0) {
        std::printf(kNameWithControl, showable(name));
        return false;
    }
    if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        std::printf(kNameNotHere, name);
        return false;
    }
    return true;
}

// ------------------------------------------------------------- the loop

// One block of the data connection; false when the loop is to end.
bool take_listing_block(ListingMode mode, bool* bind_reply_pending) {
    if (*bind_reply_pending) {
        // In SOCKS mode the first 10 bytes are the second BIND reply.
        *bind_reply_pending = false;
        SecondBindReply second = receive_second_bind_reply();
        if (second == SecondBindReply::Accepted) return true;
        close_data_connection();
        if (second != SecondBindReply::TimedOut) return true;
        std::printf("%s", kTimeOut);
        return false;
    }
    long got = platform::recv_bytes(ftp.data_socket, ftp.reply, kReplyBufferSize);
    if (got == platform::kReceiveTimedOut) return true;
    if (got <= 0) {
        close_data_connection();
        if (mode == ListingMode::Collect) finish_names();
        return true;
    }
    if (mode == ListingMode::Show) {
        platform::console_write(ftp.reply, static_cast<unsigned long>(got));
    } else {
        collect_names(ftp.reply, static_cast<size_t>(got));
        // No more is kept: the rest of the listing is not read.
        if (ftp.name_list_full) close_data_connection();
    }
    return true;
}

enum class PieceResult { Go, End, Stop };

// One piece of a control reply. The closing reply is kept back until the
// listing has been shown; a refusal ends the loop at its last line.
PieceResult take_control_piece(ReplyTracker& tracker, bool* completion_whole, bool* refused) {
    ReplyLine r = read_reply(ReplyWait::Data);
    if (r == ReplyLine::TimedOut) {
        std::printf("%s", kTimeOut);
        return PieceResult::Stop;
    }
    if (r != ReplyLine::Line) return PieceResult::End;
    const char* line = ftp.reply_line;
    size_t length = ftp.reply_line_length;
    ReplyPiece piece = track_reply(tracker, line, length);
    if (piece.opens && tracker.code[0] == '2') {
        ftp.completion = 1;
        std::memcpy(ftp.saved_completion, line, length);
        ftp.saved_completion_length = length;
        *completion_whole = piece.closes;
        return PieceResult::Go;
    }
    platform::console_write(line, length);
    if (piece.opens && tracker.code[0] >= '3' && tracker.code[0] <= '5') *refused = true;
    return *refused && piece.closes ? PieceResult::End : PieceResult::Go;
}

// After the listing: the saved closing reply, and its lines that were left
// unread.
void show_completion(ReplyTracker& tracker, bool whole) {
    platform::console_write(ftp.saved_completion, ftp.saved_completion_length);
    if (whole) return;
    if (finish_multiline_reply(tracker, ReplyWait::Data) == ReplyLine::TimedOut) std::printf("%s", kTimeOut);
}

// ------------------------------------------------------------- commands

// "VERB\r\n", or "VERB word\r\n" with word 2.
bool compose_listing_command(const char* verb) {
    if (count_words(ftp.console.line) < 2) {
        std::snprintf(ftp.command, sizeof ftp.command, "%s\r\n", verb);
        return true;
    }
    if (!take_name_argument()) return false;
    std::snprintf(ftp.command, sizeof ftp.command, "%s %s\r\n", verb, ftp.argument_word);
    return true;
}

// NLST into the name list; false when no listing came.
bool collect_listing() {
    forget_names();
    bool listed = open_data_connection(DataVariant::Listing);
    if (listed) read_listing(ListingMode::Collect);
    close_data_sockets();
    return listed && !command_interrupted();
}

bool mask_given(const char* command) {
    if (count_words(ftp.console.line) < 2) {
        std::printf(kMaskRequired, command);
        return false;
    }
    return compose_listing_command("NLST");
}

bool fits_a_word(const char* name) {
    if (std::strlen(name) > kLongestName) return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == ' ' || is_control(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

}  // namespace

void collect_names(const char* block, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (ftp.name_list_full) {
            ftp.name_line_length = 0;
            ftp.name_line_cut = false;
            return;
        }
        if (block[i] == '\n') {
            end_name_line();
        } else if (ftp.name_line_length < sizeof ftp.name_line - 1) {
            ftp.name_line[ftp.name_line_length++] = block[i];
        } else {
            ftp.name_line_cut = true;
        }
    }
}

void finish_names() {
    if (ftp.name_line_length > 0 || ftp.name_line_cut) end_name_line();
}

void read_listing(ListingMode mode) {
    ftp.completion = 0;
    ftp.saved_completion_length = 0;
    bool bind_reply_pending = ftp.socks_mode == 'Y';
    bool completion_whole = false, refused = false, timed_out = false;
    ReplyTracker tracker;
    while (!command_interrupted()) {
        // Once the closing reply is there, only the data is still awaited.
        bool watch_control = ftp.completion == 0;
        if (watch_control && reply_line_held()) {
            PieceResult result = take_control_piece(tracker, &completion_whole, &refused);
            if (result == PieceResult::Go) continue;
            timed_out = result == PieceResult::Stop;
            break;
        }
        if (!watch_control && ftp.data_socket < 0) break;
        int sockets[2] = {ftp.data_socket, ftp.control_socket};
        bool readable[2] = {false, false};
        const int* first = ftp.data_socket >= 0 ? sockets : sockets + 1;
        int count = (ftp.data_socket >= 0 ? 1 : 0) + (watch_control ? 1 : 0);
        bool* flags = ftp.data_socket >= 0 ? readable : readable + 1;
        int ready = platform::wait_readable(first, count, kDataWaitSeconds, flags);
        if (ready == 0) {
            std::printf("%s", kTimeOut);
            timed_out = true;
            break;
        }
        if (ready < 0) break;
        if (ftp.data_socket >= 0 && readable[0] && !take_listing_block(mode, &bind_reply_pending)) {
            timed_out = true;
            break;
        }
        if (watch_control && readable[1]) {
            PieceResult result = take_control_piece(tracker, &completion_whole, &refused);
            if (result == PieceResult::Go) continue;
            timed_out = result == PieceResult::Stop;
            break;
        }
    }
    if (command_interrupted()) return;
    if (mode == ListingMode::Collect && (ftp.name_line_length > 0 || ftp.name_line_cut)) {
        // The listing ended inside a name: what came of it is not the name.
        ftp.name_line[ftp.name_line_length] = '\0';
        std::printf(kNameCutByTheEnd, ftp.name_line);
        ftp.name_line_length = 0;
        ftp.name_line_cut = false;
    }
    if (ftp.completion == 1 && !timed_out) show_completion(tracker, completion_whole);
}

void list_remote_directory() {
    if (!compose_listing_command("LIST")) return;
    if (open_data_connection(DataVariant::Listing)) read_listing(ListingMode::Show);
    close_data_sockets();
}

void list_remote_names() {
    if (!compose_listing_command("NLST") || !collect_listing()) return;
    // Every name is shown; one cut at the kept length says so.
    for_each_name([](const char* name, size_t, char flags) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        int n = std::snprintf(ftp.console.output, sizeof ftp.console.output, "  %s%s \r\n", showable(name),
                              (flags & kNameCut) != 0 ? "..." : "");
        if (n > 0) platform::console_write(ftp.console.output, static_cast<unsigned long>(n));
    });
}

void retrieve_files() {
    if (!mask_given("mget") || !collect_listing()) return;
    for_each_name([](const char* name, size_t length, char flags) {
        if (!plain_name(name, length, flags)) return;
        if (std::strchr(name, ' ') != nullptr) {
            std::printf(kNameWithBlank, name);
            return;
        }
        // A link here could send the file anywhere.
        if (platform::is_symbolic_link(name)) {
            std::printf(kSymbolicLinkSkipped, name);
            return;
        }
        std::snprintf(ftp.console.line, sizeof ftp.console.line, "get %s \n", name);
        retrieve_file();
    });
}

void delete_files() {
    if (!mask_given("mdel") || !collect_listing()) return;
    // Nothing is written locally, so a name with a directory part is the
    // server's to judge; a cut or a control character could make it another.
    for_each_name([](const char* name, size_t, char flags) {
        if (name[0] == '\0' || name[0] == ' ') return;
        if ((flags & kNameCut) != 0) {
            std::printf(kNameCutAtTheKeptLength, kNameLineSize - 1, showable(name));
            return;
        }
        if ((flags & kNameControl) != 0) {
            std::printf(kNameWithControl, showable(name));
            return;
        }
        int n = std::snprintf(ftp.command, sizeof ftp.command, "DELE %s\r\n", name);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof ftp.command) {
            std::printf(kNameNotFittingDele, showable(name));
            return;
        }
        exchange_command(static_cast<size_t>(n));
    });
}

void send_files() {
    if (count_words(ftp.console.line) < 2 || !take_name_argument()) return;
    // put reads from the current directory, so the search must look there.
    if (std::strchr(ftp.argument_word, '/') != nullptr) {
        std::printf(kMputMaskHere, ftp.argument_word);
        return;
    }
    if (!compose_local_pattern(ftp.argument_word, ftp.search_pattern, sizeof ftp.search_pattern)) {
        std::printf("%s", kPatternTooLong);
        return;
    }
    platform::SearchHandle search = platform::find_first(ftp.search_pattern, ftp.found_name, sizeof ftp.found_name);
    bool found = search >= 0;
    // mput stops after the file that Ctrl+C or the server's going ended.
    while (found && !command_interrupted() && !control_lost()) {
        int n = fits_a_word(ftp.found_name)
                    ? std::snprintf(ftp.console.line, sizeof ftp.console.line, "put %s \n", ftp.found_name)
                    : -1;
        if (n > 0 && static_cast<size_t>(n) < sizeof ftp.console.line) {
            std::printf("%s \n", ftp.console.line);
            send_file("STOR");
        } else {
            for (char* c = ftp.found_name; *c != '\0'; ++c) {
                if (is_control(static_cast<unsigned char>(*c))) *c = '?';
            }
            std::printf(kNameNotFittingPut, ftp.found_name);
        }
        found = platform::find_next(search, ftp.found_name, sizeof ftp.found_name);
    }
    platform::find_close(search);
}
