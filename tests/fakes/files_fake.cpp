// The in-memory file layer (see files_fake.h). It keeps the contract of
// files.h; the peer decides where a read or a write comes up short, so that
// the callers' handling of both is exercised.
#include "tests/fakes/files_fake.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/search_table.h"
#include "tests/fakes/peer.h"

namespace platform {
namespace {

// Bounds of the fake disk: a run that goes past them sees a full disk or no
// more handles, as it would on a real system.
constexpr size_t kMaxFileBytes = 1 << 20;
// create_or_replace checks this limit for a new name only, so a tree that already holds 64 files
// can still have any of them replaced or appended to.
constexpr size_t kMaxFiles = 64;
constexpr size_t kMaxOpenFiles = 16;
constexpr size_t kMaxPath = 4095;
constexpr size_t kMaxComponent = 255;
constexpr FileHandle kFirstHandle = 3;

using Contents = std::shared_ptr<std::vector<uint8_t>>;

// Paths are kept without their leading "/"; "" is the root.
std::vector<std::string> directories;
// The bytes are shared with the open handles: a write through a handle shows here at once, and a
// handle keeps its bytes alive even after the map is cleared.
std::map<std::string, Contents> files;
std::string current;

// One open handle. A handle reads or writes, not both: read_file refuses it while `writing` is set
// and write_file while it is not. `position` can lie past the end of `contents` when another
// handle's open has emptied the file.
struct OpenFile {
    Contents contents;
    size_t position = 0;
    bool writing = false;
};
std::map<FileHandle, OpenFile> open_files;

bool is_directory(const std::string& path) {
    return std::find(directories.begin(), directories.end(), path) != directories.end();
}

bool is_file(const std::string& path) { return files.count(path) != 0; }

// "home/kit/notes" gives "home/kit"; a name without a slash gives "", the root.
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
    return path;
}

// A name as the system would resolve it: from the root or the current
// directory, "." and ".." taken, every component before the last a
// directory. False where the system would fail (empty, too long, ENOTDIR).
bool resolve(const char* name, std::string& path, bool* wants_directory) {
    if (name == nullptr || name[0] == '\0') return false;
    size_t length = std::strlen(name);
    if (length > kMaxPath) return false;
    std::vector<std::string> parts;
    // A relative name starts from the components of the current directory, "home/kit" giving
    // "home" and "kit". At the root `current` is empty and nothing is pushed.
    if (name[0] != '/') {
        for (size_t start = 0; start < current.size();) {
            size_t end = current.find('/', start);
            if (end == std::string::npos) end = current.size();
            parts.push_back(current.substr(start, end - start));
            start = end + 1;
        }
    }
    std::vector<std::string> components;
    // Running up to and including `length` keeps the empty component after a trailing slash:
    // "/tmp/" splits into "", "tmp" and "". The last round sets `start` to length + 1, which ends
    // the loop.
    for (size_t start = 0; start <= length;) {
        const char* slash = std::strchr(name + start, '/');
        size_t end = slash == nullptr ? length : static_cast<size_t>(slash - name);
        components.emplace_back(name + start, end - start);
        start = end + 1;
    }
    // From "home/kit", "../kit/./notes" goes to "home", back to "home/kit", stays there for "."
    // and ends as "home/kit/notes". The directory test comes before "." and ".." are taken, so
    // "notes/.." fails although its text would cancel out. The last name is not looked up: callers
    // test what it is, and create_or_replace needs names that do not exist yet.
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c.size() > kMaxComponent) return false;
        // Leading, trailing and doubled slashes leave empty components, which change nothing.
        // "notes/" therefore resolves to the file's own path, and callers that want a file must
        // also refuse when `wants_directory` is set.
        if (c.empty()) continue;
        // What comes before a further component must be a directory.
        if (!is_directory(joined(parts))) return false;
        if (c == ".") continue;
        if (c == "..") {
            // At the root ".." stays at the root.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    path = joined(parts);
    *wants_directory = name[length - 1] == '/';
    return true;
}

Contents make_contents(const char* text) {
    return std::make_shared<std::vector<uint8_t>>(text, text + std::strlen(text));
}

// The pointer leads into the map: it holds while other handles come and go, but not after this one
// is closed.
OpenFile* open_file(FileHandle file) {
    auto found = open_files.find(file);
    return found == open_files.end() ? nullptr : &found->second;
}

FileHandle new_handle(Contents contents, bool writing) {
    if (open_files.size() >= kMaxOpenFiles) return -1;
    // The lowest free number is taken, as POSIX does: with 3, 4 and 5 open, closing 4 makes the
    // next open return 4 again.
    FileHandle handle = kFirstHandle;
    while (open_files.count(handle) != 0) ++handle;
    open_files[handle] = OpenFile{std::move(contents), 0, writing};
    return handle;
}

}  // namespace

// Every piece of state here is set anew, including the searches kept in the search table, so
// nothing a run did to files, handles or the current directory reaches the next.
void fake_files_reset() {
    directories = {"", "etc", "tmp", "home", "home/kit"};
    files.clear();
    files["etc/passwd"] = make_contents("root:x:0:0:root:/root:/bin/sh\n");
    files["home/kit/readme.txt"] = make_contents("Files for the fuzzed session.\r\n");
    files["home/kit/notes"] = make_contents("no extension\n");
    files["home/kit/empty.txt"] = make_contents("");
    files["home/kit/.profile"] = make_contents("hidden\n");
    auto blocks = std::make_shared<std::vector<uint8_t>>(5000);
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each stretch by one, so bytes 0,
    // 256 and 512 are 0, 1 and 2. A block that is lost or written twice then changes the contents
    // visibly.
    for (size_t i = 0; i < blocks->size(); ++i) (*blocks)[i] = static_cast<uint8_t>(i * 7 + i / 256);
    files["home/kit/data.bin"] = blocks;
    current = "home/kit";
    open_files.clear();
    forget_searches();
}

bool fake_file_exists(const char* path, uint64_t* size) {
    std::string resolved;
    bool wants_directory = false;
    // is_file must come before files[resolved], since operator[] would add an entry with a null
    // pointer for an unknown path. On false `size` is left untouched.
    if (!resolve(path, resolved, &wants_directory) || wants_directory || !is_file(resolved)) return false;
    *size = files[resolved]->size();
    return true;
}

bool fake_file_contents(const char* path, std::string* contents) {
    std::string resolved;
    bool wants_directory = false;
    if (!resolve(path, resolved, &wants_directory) || wants_directory || !is_file(resolved)) return false;
    const std::vector<uint8_t>& bytes = *files[resolved];
    contents->assign(bytes.begin(), bytes.end());
    return true;
}

bool current_directory(char* buffer, unsigned long size) {
    // The NUL needs room too: "home/kit" has 8 characters and takes a buffer of 9. A smaller one
    // is refused whole, not filled with a cut name.
    if (current.size() + 1 > size) return false;
    std::memcpy(buffer, current.c_str(), current.size() + 1);
    return true;
}

bool set_current_directory(const char* path) {
    std::string resolved;
    bool wants_directory = false;
    // `current` changes only after both tests pass, so a failed change leaves the old directory in
    // force. A trailing slash is fine here, as the target is a directory.
    if (!resolve(path, resolved, &wants_directory) || !is_directory(resolved)) return false;
    current = resolved;
    return true;
}

SearchHandle find_first(const char* pattern, char* name, unsigned long size) {
    std::string text(pattern);
    size_t slash = text.rfind('/');
    std::string directory = current;
    if (slash != std::string::npos) {
        bool wants_directory = false;
        // The slash stays on the directory part, so that "/x*" resolves "/", the root; without it
        // the text would be empty, which resolve refuses.
        if (!resolve(text.substr(0, slash + 1).c_str(), directory, &wants_directory) || !is_directory(directory)) {
            return -1;
        }
    }
    std::string mask = slash == std::string::npos ? text : text.substr(slash + 1);
    std::vector<std::string> names;
    for (const auto& [path, contents] : files) {
        // Only files directly in the directory count; subdirectories are not in `files` and so are
        // not listed. The map is sorted, so the names come out in the same order each time.
        if (parent_of(path) != directory) continue;
        std::string leaf = directory.empty() ? path : path.substr(directory.size() + 1);
        // Hidden names are left out before the mask is tried, so even a mask of ".profile" finds
        // nothing.
        if (leaf[0] == '.') continue;
        if (mask_matches(mask.c_str(), leaf.c_str())) names.push_back(leaf);
    }
    return open_search(std::move(names), name, size);
}

FileHandle open_for_reading(const char* name) {
    std::string resolved;
    bool wants_directory = false;
    if (!resolve(name, resolved, &wants_directory) || wants_directory || !is_file(resolved)) return -1;
    return new_handle(files[resolved], false);
}

bool is_symbolic_link(const char*) { return false; }

FileHandle open_for_appending(const char* name) {
    std::string resolved;
    bool wants_directory = false;
    if (!resolve(name, resolved, &wants_directory) || wants_directory || is_directory(resolved)) return -1;
    auto found = files.find(resolved);
    // An absent file is created under the name as given; it resolves to the same path again, since
    // the current directory has not changed.
    if (found == files.end()) return create_or_replace(name);
    FileHandle h = new_handle(found->second, true);
    // The position is set once, at the end as it is now; write_file goes on from there.
    if (h >= 0) open_files[h].position = found->second->size();
    return h;
}

FileHandle create_or_replace(const char* name) {
    std::string resolved;
    bool wants_directory = false;
    if (!resolve(name, resolved, &wants_directory) || wants_directory || is_directory(resolved)) return -1;
    auto found = files.find(resolved);
    if (found != files.end()) {
        // The shared vector is emptied in place rather than replaced, which is what lets handles
        // that are already open see the change.
        found->second->clear();  // open readers see it emptied, as with O_TRUNC
        return new_handle(found->second, true);
    }
    if (files.size() >= kMaxFiles) return -1;
    Contents contents = std::make_shared<std::vector<uint8_t>>();
    // The map and the handle get the same pointer, so the file exists from this moment, before a
    // byte is written.
    files[resolved] = contents;
    return new_handle(contents, true);
}

bool file_size(FileHandle file, uint64_t* size) {
    OpenFile* f = open_file(file);
    if (f == nullptr) return false;
    *size = f->contents->size();
    return true;
}

long read_file(FileHandle file, void* buffer, unsigned long max) {
    OpenFile* f = open_file(file);
    if (f == nullptr || f->writing) return -1;
    const std::vector<uint8_t>& bytes = *f->contents;
    // The test guards the unsigned subtraction: a reader at 3000 of a file that was since emptied
    // has 0 bytes left, not a huge number.
    size_t left = f->position < bytes.size() ? bytes.size() - f->position : 0;
    size_t count = std::min<size_t>(left, max);
    // The end of the file is answered before the peer is asked, so it takes no number from the
    // input and cannot turn into an error.
    if (count == 0) return 0;
    // A peer that chooses the lowest makes every read whole.
    switch (fake_peer().choose(0, 15)) {
    // The position stays where it was, so another read would start at the same byte.
    case 15: return -1;  // an I/O error
    // At least 1, because a count of 0 would look like the end of the file.
    case 14: count = fake_peer().choose(1, count); break;
    default: break;
    }
    std::memcpy(buffer, bytes.data() + f->position, count);
    f->position += count;
    return static_cast<long>(count);
}

long write_file(FileHandle file, const void* bytes, unsigned long count) {
    OpenFile* f = open_file(file);
    if (f == nullptr || !f->writing) return -1;
    if (count == 0) return 0;
    // With the position at 1048570, six bytes of room are left below the limit of 1048576, so a
    // write of 10 is accepted for 6. At or past the limit the room is 0 and the write returns 0.
    size_t room = f->position < kMaxFileBytes ? kMaxFileBytes - f->position : 0;
    size_t accepted = std::min<size_t>(count, room);
    // The disk fills up where the input says.
    if (accepted > 0 && fake_peer().choose(0, 15) == 15) accepted = fake_peer().choose(0, accepted - 1);
    if (accepted == 0) return 0;
    std::vector<uint8_t>& contents = *f->contents;
    // Grows the file only when the write passes its end; bytes overwritten in the middle keep the
    // size. If the file was emptied under this handle, resize fills the gap before the position
    // with zeros.
    if (contents.size() < f->position + accepted) contents.resize(f->position + accepted);
    std::memcpy(contents.data() + f->position, bytes, accepted);
    f->position += accepted;
    return static_cast<long>(accepted);
}

// Closing drops the handle's share of the bytes, while the file stays in the tree. A handle that
// is not open, or is closed twice, gives -1.
int close_file(FileHandle file) { return open_files.erase(file) == 1 ? 0 : -1; }

}  // namespace platform
