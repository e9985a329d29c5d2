// The command line through the line editor. In a file of its own, so that
// only the program that reads commands links the editor.
#include <cstddef>

#include "common/prompts.h"
#include "platform/line_editor.h"

namespace {

// The edited line, handed out as the console would deliver its bytes.
struct EditedLine {
    const char* text;
    size_t length;
    size_t taken;
} edited;

long read_edited(char* buffer, unsigned long max) {
    unsigned long count = 0;
    while (count < max && edited.taken < edited.length) {
        buffer[count++] = edited.text[edited.taken++];
        if (buffer[count - 1] == '\n') break;
    }
    return static_cast<long>(count);
}

}  // namespace

long read_command_line(ConsoleItems& console) {
    if (!platform::line_editor_ready()) return read_console_line(console);
    edited.taken = 0;
    bool held_nul = false;
    edited.text = platform::edit_line(&edited.length, &held_nul);
    long count = take_console_line(console, read_edited);
    // The editor cannot keep the byte in its line; the line is refused as
    // typed all the same.
    if (held_nul) console.holds_nul = true;
    return count;
}
