/*
 * Reads one line at a time, finds the first table row that fits its first word and runs that row's
 * action, until the user quits, input ends or the control connection is lost. The line stays in
 * ftp.console.line and its first word in ftp.first_word, and the actions draw their arguments from
 * these. Simple actions build one command in ftp.command and exchange it. Those that open data
 * connections run between begin_data_command and end_data_command. Clearing ftp.running stops the
 * loop.
 */
#include "ftp/interpreter.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "common/words.h"
#include "ftp/abort.h"
#include "ftp/arguments.h"
#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/listing.h"
#include "ftp/retrieve.h"
#include "ftp/send.h"
#include "ftp/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/net.h"

namespace {

// The format must hold exactly one %s. The result counts the line end but not the terminating
// zero: "CWD %s\r\n" with "pub" gives 9.
size_t compose(const char* format, const char* word) {
    int n = std::snprintf(ftp.command, sizeof ftp.command, format, word);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// Serves the fallback rows: nothing is sent, and only the prompt of the row, if it has one,
// follows.
void do_nothing() {}

void set_type_ascii() { exchange_text("type a\r\n"); }

void set_type_image() { exchange_text("type i\r\n"); }

void set_type_ebcdic() { exchange_text("type e\r\n"); }

// The reply to quit is the last; the server's close after it is expected.
void end_dialogue() {
    ftp.running = 0;
    take_reply();
}

void say_bye() {
    // Has to precede the send, because the server may close as soon as it has answered.
    expect_end_of_control();
    send_text("quit\r\n");
    end_dialogue();
}

// Sends the user's own word, which dispatch has already put in upper case, so "quit" goes out as
// "QUIT\r\n". The loop ends whatever the server answers.
void quit() {
    expect_end_of_control();
    send_command_text(ftp.command, compose("%s\r\n", ftp.first_word));
    end_dialogue();
}

void exchange_with_name(const char* format) {
    // Without a usable argument nothing is sent, and the user simply gets the next prompt.
    if (take_name_argument()) exchange_command(compose(format, ftp.argument_word));
}

void change_directory() { exchange_with_name("CWD %s\r\n"); }
void delete_file() { exchange_with_name("DELE %s\r\n"); }
void make_directory() { exchange_with_name("MKD %s\r\n"); }
void remove_directory() { exchange_with_name("RMD %s\r\n"); }

void remote_help() { exchange_text("HELP\r\n"); }

void print_directory() { exchange_text("pwd\r\n"); }

void system_info() {
    // The copy takes the terminating zero along, 7 bytes, while only the 6 before it are sent.
    std::memcpy(ftp.command, "SYST\r\n", sizeof "SYST\r\n");
    exchange_command_multiline(sizeof "SYST\r\n" - 1);
}

void site() {
    // Whatever case the user typed, the server gets SITE.
    std::memcpy(ftp.console.line, "SITE", sizeof "SITE" - 1);
    // Stops before the line end typed by the user, so that exactly one "\r\n" closes the command.
    // "site help\n" gives length 9 and 11 bytes to send; the zero copied after them is not
    // counted.
    size_t length = std::strcspn(ftp.console.line, "\r\n");
    std::memcpy(ftp.command, ftp.console.line, length);
    std::memcpy(ftp.command + length, "\r\n", sizeof "\r\n");
    exchange_command_multiline(length + 2);
}

void change_local_directory() {
    if (count_words(ftp.console.line) < 2 || !take_name_argument()) return;
    // Only an absolute path: relative forms are ignored.
    if (ftp.argument_word[0] != '/') return;
    // The confirmation appears only when the change succeeded.
    if (platform::set_current_directory(ftp.argument_word)) std::printf("%s", kLcdDone);
}

void print_local_directory() {
    platform::current_directory(ftp.current_directory, sizeof ftp.current_directory);
    std::memset(ftp.console.output, 0, sizeof ftp.console.output);
    int n = std::snprintf(ftp.console.output, sizeof ftp.console.output, "current local directory: %s%s ", "/",
                          ftp.current_directory);
    if (n > 0) platform::console_write(ftp.console.output, static_cast<unsigned long>(n));
}

// Rows in the order of their tests; the last row of a letter is its fallback.
const CommandRow kCommandTable[] = {
    {'a', "ASC", false, false, set_type_ascii, PromptAfter::Plain},
    {'a', "APP", false, false, append_file, PromptAfter::Plain},
    {'a', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'b', "BIN", false, false, set_type_image, PromptAfter::Plain},
    {'b', "BYE", false, false, say_bye, PromptAfter::None},
    {'b', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'c', "CD", true, true, change_directory, PromptAfter::Plain},
    {'c', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'d', "DIR", false, false, list_remote_directory, PromptAfter::Plain},
    {'d', "DEL", false, true, delete_file, PromptAfter::Plain},
    {'d', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'e', "EBC", false, false, set_type_ebcdic, PromptAfter::Plain},
    {'e', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'g', "GET", false, false, retrieve_file, PromptAfter::Plain},
    {'g', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'h', "HELP", false, false, remote_help, PromptAfter::Plain},
    {'h', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'l', "LCD", false, false, change_local_directory, PromptAfter::AfterLineEnd},
    {'l', "LDIR", false, false, list_local_directory, PromptAfter::AfterLineEnd},
    {'l', "LPWD", false, false, print_local_directory, PromptAfter::AfterLineEnd},
    {'l', "LS", false, false, list_remote_names, PromptAfter::AfterLineEnd},
    {'l', nullptr, false, false, do_nothing, PromptAfter::AfterLineEnd},
    {'m', "MGET", false, false, retrieve_files, PromptAfter::Plain},
    {'m', "MPUT", false, false, send_files, PromptAfter::Plain},
    {'m', "MDEL", false, false, delete_files, PromptAfter::Plain},
    {'m', "MKD", false, true, make_directory, PromptAfter::Plain},
    {'m', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'p', "PWD", false, false, print_directory, PromptAfter::Plain},
    {'p', "PUT", false, false, put_file, PromptAfter::Plain},
    {'p', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'q', "QUIT", false, false, quit, PromptAfter::None},
    {'q', nullptr, false, false, do_nothing, PromptAfter::Plain},
    {'r', "RMD", false, true, remove_directory, PromptAfter::None},
    {'r', nullptr, false, false, do_nothing, PromptAfter::None},
    {'s', "SYS", false, false, system_info, PromptAfter::Plain},
    {'s', "SITE", false, true, site, PromptAfter::Plain},
    {'s', nullptr, false, false, do_nothing, PromptAfter::Plain},
};

// The subcommands that open data connections: Ctrl+C ends them, not the
// session.
bool moves_data(void (*action)()) {
    // An action that opens a data connection has to be listed here, otherwise run_row calls it
    // without the begin and end calls and Ctrl+C is not handled as for a transfer.
    static constexpr void (*kDataActions[])() = {list_remote_directory, list_remote_names, retrieve_files, send_files,
                                                 delete_files,          retrieve_file,     put_file,       append_file};
    for (auto data_action : kDataActions) {
        if (action == data_action) return true;
    }
    return false;
}

void run_row(const CommandRow& row) {
    if (!moves_data(row.action)) {
        row.action();
        return;
    }
    begin_data_command();
    row.action();
    // Reached however the action ended, since actions report failures themselves and just return;
    // each begin thus has its end.
    end_data_command();
}

// Compares with ftp.first_word in upper case, so dispatch must convert it first. Without
// whole_word a longer word also fits: "DELETE" runs the DEL row, but "CDX" fails CD and falls
// through to the fallback of its letter. A row that needs an argument is passed over in the same
// way when none was typed.
bool row_matches(const CommandRow& row, bool has_argument) {
    if (row.keyword == nullptr) return true;
    size_t length = std::strlen(row.keyword);
    bool begins = std::strncmp(ftp.first_word, row.keyword, length) == 0;
    if (!begins || (row.whole_word && ftp.first_word[length] != '\0')) return false;
    return !row.needs_argument || has_argument;
}

void dispatch() {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could give.
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(ftp.first_word[0])));
    if (letter == '?') {
        show_help();
        return;
    }
    // An empty line gives the letter '\0', which counts as unknown, so it gets a fresh prompt just
    // as a letter without rows does.
    bool known = false;
    for (const CommandRow& row : kCommandTable) known = known || (row.letter == letter && letter != '\0');
    if (!known) {
        write_command_prompt(PromptAfter::AfterLineEnd);
        return;
    }
    // Changes the word in place; the line itself keeps the case typed, which matters for file
    // names taken from it later.
    for (char* c = ftp.first_word; *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    // Counted now, before the action runs, because some actions overwrite the console line with
    // commands of their own.
    bool has_argument = count_words(ftp.console.line) > 1;
    // The first fitting row wins, so order matters within a letter. Each letter in the table ends
    // with a row without a keyword, which fits any word, so a known letter always finds a row.
    for (const CommandRow& row : kCommandTable) {
        if (row.letter == letter && row_matches(row, has_argument)) {
            run_row(row);
            // After a lost control connection nothing more is asked.
            if (control_lost()) return;
            write_command_prompt(row.prompt);
            return;
        }
    }
}

}  // namespace

void write_command_prompt(PromptAfter prompt) {
    // The literal has one blank more than is shown: prompt_less_last drops the last character,
    // leaving "ftp> ".
    if (prompt == PromptAfter::Plain) write_prompt(ftp.console, prompt_less_last("ftp>  "));
    if (prompt == PromptAfter::AfterLineEnd) write_prompt(ftp.console, prompt_less_last("\r\nftp>  "));
}

// Writes the first prompt itself; later ones come from dispatch or from the refusals below. The
// checks on the line must stay ahead of extract_word, so that no part of a refused line reaches
// the table.
void run_command_loop() {
    ftp.running = 1;
    write_command_prompt(PromptAfter::Plain);
    while (ftp.running == 1) {
        if (read_command_line(ftp.console) == 0) {
            // The end of input ends the session as bye does.
            say_bye();
            break;
        }
        // A long line is refused whole: its tail must not run as a command.
        if (ftp.console.too_long) {
            std::printf("%s", kLineTooLong);
            write_command_prompt(PromptAfter::Plain);
            continue;
        }
        // So is a line with a NUL byte: its words would end at the byte, and
        // the line run would not be the line typed.
        if (ftp.console.holds_nul) {
            std::printf("%s", kLineHoldsNul);
            write_command_prompt(PromptAfter::Plain);
            continue;
        }
        extract_word(ftp.console.line, ftp.first_word, sizeof ftp.first_word, 1);
        dispatch();
        if (control_lost()) report_control_lost();
        // quit and bye have cleared the flag already; this covers a control connection that is
        // closed or was lost during the command.
        if (ftp.control_socket < 0 || control_lost()) ftp.running = 0;
    }
}

// Joins the lines in the console buffer and writes them in one call. No terminating zero is added,
// as the length is passed along. All of kHelpLines together must fit in ftp.console.output, which
// matters when help text is added.
void show_help() {
    size_t length = 0;
    for (const char* line : kHelpLines) {
        size_t n = std::strlen(line);
        std::memcpy(ftp.console.output + length, line, n);
        length += n;
    }
    platform::console_write(ftp.console.output, length);
}

void list_local_directory() {
    char* pattern = ftp.search_pattern;
    char* name = ftp.found_name;
    // With no argument everything is listed through "*.*"; a given one is turned into a search
    // pattern first, and one that does not fit is refused rather than shortened.
    if (count_words(ftp.console.line) > 1) {
        if (!take_name_argument()) return;
        if (!compose_local_pattern(ftp.argument_word, pattern, sizeof ftp.search_pattern)) {
            std::printf("%s", kPatternTooLong);
            return;
        }
    } else {
        std::memcpy(pattern, "*.*", sizeof "*.*");
    }
    platform::SearchHandle search = platform::find_first(pattern, name, sizeof ftp.found_name);
    // A negative handle means there is no first entry, so the loop is skipped. Otherwise
    // find_first has already filled in a name, which has to be written before find_next replaces
    // it.
    bool found = search >= 0;
    while (found) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        int n = std::snprintf(ftp.console.output, sizeof ftp.console.output, "     %s\r\n", name);
        if (n > 0) platform::console_write(ftp.console.output, static_cast<unsigned long>(n));
        found = platform::find_next(search, name, sizeof ftp.found_name);
    }
    platform::find_close(search);
}
