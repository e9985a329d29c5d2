/*
 * Finds where control replies begin and end while their lines arrive in pieces. The caller keeps
 * one ReplyTracker and passes it every piece in order, since the state left by one piece decides
 * how the next is read.
 */
#include "ftp/reply_lines.h"

#include <cstring>

bool begins_with_code(const char* line, size_t length) {
    if (length < 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    return true;
}

ReplyPiece track_reply(ReplyTracker& tracker, const char* piece, size_t length) {
    ReplyPiece result = {false, false};
    bool line_start = !tracker.mid_line;
    tracker.mid_line = length == 0 || piece[length - 1] != '\n';
    if (line_start) {
        if (!tracker.inside) {
            if (begins_with_code(piece, length)) {
                result.opens = true;
                std::memcpy(tracker.code, piece, 3);
                tracker.code[3] = '\0';
                // "226 Done" is a whole reply, while "226-Done" opens one that lasts until a line
                // begins with "226 "; lines between them may begin with other codes.
                tracker.inside = length >= 4 && piece[3] == '-';
                tracker.ends_at_line_end = !tracker.inside;
            }
        } else if (length >= 4 && std::memcmp(piece, tracker.code, 3) == 0 && piece[3] == ' ') {
            tracker.inside = false;
            tracker.ends_at_line_end = true;
        }
    }
    // A last line split over two pieces closes only at the piece that brings its LF.
    if (tracker.ends_at_line_end && !tracker.mid_line) {
        tracker.ends_at_line_end = false;
        result.closes = true;
    }
    return result;
}

bool reply_code_is(const ReplyTracker& tracker, const char* code) {
    return std::strncmp(tracker.code, code, std::strlen(code)) == 0;
}
