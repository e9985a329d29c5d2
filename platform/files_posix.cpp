/*
 * Implements the file calls directly over POSIX descriptors, all opened close-on-exec. A search
 * reads the whole directory at once, keeps the matching names and hands them to the search table,
 * so no directory stays open between the first and the next name. Reads and writes retry when a
 * signal interrupts them.
 */
#include "platform/files.h"
#include "platform/search_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

bool current_directory(char* buffer, unsigned long size) {
    char path[4096];
    if (getcwd(path, sizeof path) == nullptr) return false;
    // "/home/a" becomes "home/a", which needs 7 bytes with its zero; a smaller buffer is left
    // untouched.
    const char* text = path[0] == '/' ? path + 1 : path;
    size_t length = std::strlen(text);
    if (length + 1 > size) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

bool set_current_directory(const char* path) { return chdir(path) == 0; }

SearchHandle find_first(const char* pattern, char* name, unsigned long size) {
    std::string text(pattern);
    size_t slash = text.rfind('/');
    std::string directory = slash == std::string::npos ? "." : text.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? text : text.substr(slash + 1);
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return -1;
    int dir_fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        struct stat st;
        // The flag 0 follows symbolic links, so a link to a regular file is found too, while a
        // dangling one is skipped.
        if (fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        if (mask_matches(mask.c_str(), entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return open_search(std::move(names), name, size);
}

FileHandle open_for_reading(const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

FileHandle create_or_replace(const char* name) {
    // O_NOFOLLOW guards the last component only; links among the directories before it are still
    // followed.
    return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

FileHandle open_for_appending(const char* name) { return open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

bool is_symbolic_link(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

bool file_size(FileHandle file, uint64_t* size) {
    struct stat st;
    if (fstat(file, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

long read_file(FileHandle file, void* buffer, unsigned long max) {
    for (;;) {
        ssize_t r = read(file, buffer, max);
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

long write_file(FileHandle file, const void* bytes, unsigned long count) {
    const char* p = static_cast<const char*>(bytes);
    unsigned long done = 0;
    while (done < count) {
        ssize_t put = write(file, p + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        // The bytes already written still count: a failure after 4096 of 10000 returns 4096.
        if (put <= 0) break;
        done += static_cast<unsigned long>(put);
    }
    return static_cast<long>(done);
}

int close_file(FileHandle file) { return close(file); }

}  // namespace platform
