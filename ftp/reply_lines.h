// Control replies as the data commands take them, piece by piece from
// next_reply_line: which piece opens a reply and which one ends it.
#pragma once

#include <cstddef>

struct ReplyTracker {
    bool mid_line = false;          // the last piece ended without its LF
    bool inside = false;            // within a multi-line reply
    bool ends_at_line_end = false;  // the current line is a reply's last
    char code[4] = {};              // of the reply being read
};

struct ReplyPiece {
    bool opens;   // the start of a reply's first line
    bool closes;  // the end of a reply's last line
};

// Whether the line begins with three digits.
bool begins_with_code(const char* line, size_t length);

// Follows one piece; a line that begins with no code outside a reply
// neither opens nor closes one.
ReplyPiece track_reply(ReplyTracker& tracker, const char* piece, size_t length);

// Whether the reply being read has the code ("226") or a code that begins
// with the digit ("4").
bool reply_code_is(const ReplyTracker& tracker, const char* code);
