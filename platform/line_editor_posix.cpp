#include "platform/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/console.h"

namespace platform {
namespace {

constexpr int kHistorySize = 500;

EditLine* editor = nullptr;
History* history_list = nullptr;
bool tried = false;
char prompt_text[128];

char* current_prompt(EditLine*) { return prompt_text; }

bool nul_typed = false;  // in the line being edited
mbstate_t key_state;

// The keys as the editor's own reader decodes them, by the locale's character
// set, except that a NUL byte, which the editor would take for a key of its
// own and lose the line's end after, is noted and left out.
int read_key(EditLine*, wchar_t* key) {
    bool unblocked = false;
    for (;;) {
        char byte = 0;
        ssize_t got = read(0, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        // A terminal left non-blocking by an earlier program: waited on once
        // more, as the editor's own reader does.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !unblocked) {
            unblocked = true;
            int flags = fcntl(0, F_GETFL);
            if (flags >= 0 && fcntl(0, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
        }
        if (got < 0) return -1;
        if (got == 0) return 0;
        if (byte == '\0') {
            nul_typed = true;
            key_state = mbstate_t{};
            continue;
        }
        size_t r = std::mbrtowc(key, &byte, 1, &key_state);
        if (r == static_cast<size_t>(-2)) continue;
        if (r == static_cast<size_t>(-1)) {
            // A broken sequence is dropped; its last byte may begin the next.
            key_state = mbstate_t{};
            r = std::mbrtowc(key, &byte, 1, &key_state);
            if (r == static_cast<size_t>(-2)) continue;
            if (r == static_cast<size_t>(-1)) {
                key_state = mbstate_t{};
                continue;
            }
        }
        return 1;
    }
}

// The editor decodes what is typed by the character set of the locale: in the
// C locale it would drop every byte above 127. The program itself keeps the C
// locale; the user's (or, where that is C, UTF-8) holds only while editing.
void enter_user_locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void leave_user_locale() { std::setlocale(LC_CTYPE, "C"); }

void start_editor() {
    tried = true;
    // Through the console service: a fake console is no terminal.
    if (!console_is_terminal() || isatty(1) != 1) return;
    history_list = history_init();
    if (history_list == nullptr) return;
    enter_user_locale();
    // The editor sets modes of its own from here on; between lines the
    // terminal is as it was found.
    console_editing(true);
    editor = el_init("tovarek", stdin, stdout, stderr);
    if (editor != nullptr) {
        // The key map too is made for the locale's character set.
        el_set(editor, EL_EDITOR, "emacs");
        // Ctrl+C, Ctrl+Z and fg while a line is edited: the terminal as the user
        // had it for the signal's own effect, and the edited line back after fg.
        el_set(editor, EL_SIGNAL, 1);
        el_set(editor, EL_PROMPT, current_prompt);
        el_set(editor, EL_HIST, history, history_list);
        el_set(editor, EL_GETCFN, read_key);
    }
    console_editing(false);
    leave_user_locale();
    if (editor == nullptr) {
        history_end(history_list);
        history_list = nullptr;
        return;
    }
    HistEvent event;
    history(history_list, &event, H_SETSIZE, kHistorySize);
    history(history_list, &event, H_SETUNIQUE, 1);
}

// A prompt the editor can write again as it stands: printable ASCII only.
bool printable(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < 0x20 || *c > 0x7e) return false;
    }
    return true;
}

bool blank(const char* line, int count) {
    for (int i = 0; i < count; ++i) {
        if (line[i] != ' ' && line[i] != '\r' && line[i] != '\n') return false;
    }
    return true;
}

}  // namespace

bool line_editor_ready() {
    if (!tried) start_editor();
    return editor != nullptr;
}

const char* edit_line(size_t* length, bool* held_nul) {
    *length = 0;
    *held_nul = false;
    if (!line_editor_ready()) return nullptr;
    char tail[sizeof prompt_text];
    prompt_text[0] = '\0';
    if (console_take_line_tail(tail, sizeof tail) && tail[0] != '\0' && printable(tail)) {
        // Back to the start of the line, where the editor writes the prompt again.
        std::memcpy(prompt_text, tail, sizeof prompt_text);
        console_write("\r", 1);
    }
    int count = 0;
    nul_typed = false;
    key_state = mbstate_t{};
    enter_user_locale();
    console_editing(true);
    const char* line = el_gets(editor, &count);
    console_editing(false);
    leave_user_locale();
    // The Enter moved the cursor to a new line.
    console_take_line_tail(tail, sizeof tail);
    if (line == nullptr || count <= 0) return nullptr;
    *held_nul = nul_typed;
    if (!blank(line, count) && !nul_typed) {
        HistEvent event;
        history(history_list, &event, H_ENTER, line);
    }
    *length = static_cast<size_t>(count);
    return line;
}

}  // namespace platform
