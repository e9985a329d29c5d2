// Line editing with a history for the session, for the prompt that reads
// commands; only where standard input and standard output are both terminals.
#pragma once

#include <cstddef>

namespace platform {

// Whether lines are edited here: both handles are terminals and the editor
// started (it is started on the first call).
bool line_editor_ready();

// One edited line. What the program wrote on the current line (its prompt)
// the editor writes again, so that it can redraw it. The line as typed, with
// its LF, and its length; nullptr at the end of input. Valid until the next
// call. A NUL byte typed is left out of the line and said in `held_nul`. A
// line that is not blank and held no NUL goes into the history.
const char* edit_line(size_t* length, bool* held_nul);

}  // namespace platform
