// A report built whole in memory before it goes to standard output or a
// file, so that a report that did not fit is known and never half written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace check {

constexpr size_t kDocumentSize = 512 * 1024;

struct Document {
    char bytes[kDocumentSize];
    size_t length = 0;
    bool overflow = false;
};

void clear(Document& d);
void put(Document& d, const char* text);
void put_format(Document& d, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text from the server or a program may be any bytes: what is no UTF-8 or a
// control character goes in as "\xNN", so every format below stays valid.
void put_plain_text(Document& d, const char* text);     // as it is, but for those
void put_json_string(Document& d, const char* text);    // with its quotes
void put_xml_text(Document& d, const char* text);       // for text and attribute values
void put_markdown_cell(Document& d, const char* text);  // one table cell of GitHub's Markdown

// "2026-12-25T14:01:02.345Z" (RFC 3339, UTC) from milliseconds since 1970.
void rfc3339_utc(int64_t unix_ms, char* out, size_t size);

}  // namespace check
