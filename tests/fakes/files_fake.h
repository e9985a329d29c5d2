// The file layer of the fakes: a small tree of directories and files in
// memory, made afresh for every run, so that whatever a fuzzed or scripted
// session types (lcd /, get x /etc/passwd, put, mget) never reaches the disk.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Back to the initial tree: the current directory "home/kit" holding a few
// files (one hidden, one empty, one of several blocks), and "etc", "tmp".
// fake_begin calls it, so each run starts from the same tree.
void fake_files_reset();

// Whether the fake holds a regular file at `path` (from the fake's current
// directory unless it begins with "/"), and its size.
bool fake_file_exists(const char* path, uint64_t* size);
// The file's bytes; false when there is no such file.
bool fake_file_contents(const char* path, std::string* contents);

}  // namespace platform
