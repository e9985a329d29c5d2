// Local files, the current directory and file searches.
#pragma once

#include <cstdint>

namespace platform {

// The current directory without its leading "/" ("" in the root).
bool current_directory(char* buffer, unsigned long size);
bool set_current_directory(const char* path);

// A search for regular files whose names match the last component of the
// pattern ("*" and "?"; "*.*" matches every name, also one without a dot).
// Names that begin with "." are hidden and never found. Names come sorted.
using SearchHandle = int;
// The first name; -1 when nothing matches.
SearchHandle find_first(const char* pattern, char* name, unsigned long size);
bool find_next(SearchHandle handle, char* name, unsigned long size);
void find_close(SearchHandle handle);
// Whether a name matches a mask by the rules above.
bool mask_matches(const char* mask, const char* name);

using FileHandle = int;  // below 0 means "no file"
FileHandle open_for_reading(const char* name);
// Creates the file or replaces (truncates) an existing one; never through a
// symbolic link.
FileHandle create_or_replace(const char* name);
// Opens for writing at its end, creating it when there is none.
FileHandle open_for_appending(const char* name);
// Whether the name is a symbolic link (of the current directory, when it
// has no directory part).
bool is_symbolic_link(const char* name);
bool file_size(FileHandle file, uint64_t* size);
long read_file(FileHandle file, void* buffer, unsigned long max);
// Writes all of it; the count written (short when the disk is full).
long write_file(FileHandle file, const void* bytes, unsigned long count);
int close_file(FileHandle file);

}  // namespace platform
