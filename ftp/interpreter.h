// The command interpreter: the prompt loop and its subcommands.
#pragma once

#include <cstddef>

void run_command_loop();
void show_help();
void list_local_directory();

// The prompt after a subcommand.
enum class PromptAfter { Plain, AfterLineEnd, None };

// One row of the dispatch table: the first letter, the keyword its word must
// begin with (nullptr: the letter's fallback row), whether the whole word
// must equal it, whether an argument must follow, the action and the prompt.
struct CommandRow {
    char letter;
    const char* keyword;
    bool whole_word;
    bool needs_argument;
    void (*action)();
    PromptAfter prompt;
};

// Writes "ftp> " or "\r\nftp> " (or nothing).
void write_command_prompt(PromptAfter prompt);
