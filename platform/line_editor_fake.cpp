// The fuzz targets have no terminal: every line is a plain console read.
#include "platform/line_editor.h"

namespace platform {

bool line_editor_ready() { return false; }
const char* edit_line(size_t* length) {
    *length = 0;
    return nullptr;
}

}  // namespace platform
