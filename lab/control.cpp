/*
 * Takes control requests from a machine-wide queue and carries them out on the running server.
 * control_open takes the lock and creates the segment and the queue, control_start begins the
 * reading thread, and control_close undoes all of it. Each queue element only points at text in
 * the shared segment: the thread checks its bounds, copies the text, parses it and acts on it. The
 * settings it changes live in g_lab.config under config_mutex.
 */
#include "lab/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lab/config.h"
#include "lab/lab_state.h"
#include "lab/log.h"
#include "lab/parse.h"
#include "lab/thread.h"
#include "platform/ipc.h"

namespace lab {

namespace {

constexpr char kQueueName[] = "\\QUEUES\\ZELKD";
constexpr char kSharedName[] = "\\SHAREMEM\\ZELKD\\CONFIG.DAT";
// The queue and segment names are machine-wide, so is the lock. flock ends
// with its holder, so a server killed outright does not block the next one.
constexpr char kLockPath[] = "/tmp/labsocks-zelkd.lock";
constexpr size_t kSegmentSize = 512;
constexpr unsigned kQueueCapacity = 8;
// Also bounds how long a shutdown waits for the reading thread, which looks at the stop signal
// between two reads.
constexpr int kReadTimeoutMs = 200;

// True once stop_fd is readable. Nothing is read from it, so the signal stays up for other
// waiters. With a timeout it serves as a pause that a stop cuts short.
bool stopping(int timeout_ms) {
    pollfd p{g_lab.stop_fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

std::string quoted(const std::string& text) {
    return printable(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Names are resolved against the credentials path given at the start, not the one in force, so an
// earlier -c or -p cannot shift the directory.
bool control_file_path(const std::string& name, std::string& path, std::string& error) {
    std::string start;
    {
        std::lock_guard<std::mutex> lock(g_lab.config_mutex);
        start = g_lab.config.startup_credentials_path;
    }
    return file_beside(start, name, path, error);
}

void empty_log(const std::string& request) {
    bool to_file = false;
    {
        std::lock_guard<std::mutex> lock(g_lab.config_mutex);
        // Only the flag leaves the locked block, so the mutex is not held while the log is
        // reopened or written.
        to_file = !g_lab.config.log_path.empty();
    }
    if (!to_file) {
        log_line("control: no log file to empty, the log goes to standard error");
    } else if (!log_reopen(true)) {
        log_line("control: the log file could not be emptied");
    } else {
        // Repeats the request because the line act_on wrote for it went away with the old contents
        // of the log.
        log_line("control request %s: log file emptied", request.c_str());
    }
}

void change_credentials(const std::string& name) {
    std::string path, error;
    if (!control_file_path(name, path, error)) {
        log_line("control: -c refused: %s", error.c_str());
    } else if (!use_credentials_file(path, error)) {
        log_line("control: -c failed, the credentials in force stay: %s", error.c_str());
    } else {
        log_line("control: credentials now from %s", path.c_str());
    }
}

// Does the work of -c and then reopens the log without emptying it. If the profile cannot be used,
// it returns before touching the log.
void restart_from_profile(const std::string& name) {
    std::string path, error;
    if (!control_file_path(name, path, error)) {
        log_line("control: -p refused: %s", error.c_str());
        return;
    }
    if (!use_credentials_file(path, error)) {
        log_line("control: -p failed, the settings in force stay: %s", error.c_str());
        return;
    }
    bool reopened = log_reopen(false);
    log_line("control: settings restarted from profile %s%s", path.c_str(),
             reopened ? ", log file reopened" : ", but the log file could not be reopened");
}

// Logs the request before acting, so there is a trace even of one that is ignored. The raw text
// goes to the parser, and only its printable form goes to the log.
void act_on(const std::string& text) {
    std::string request = quoted(text);
    log_line("control request %s", request.c_str());
    std::string argument;
    switch (parse_control_request(text, argument)) {
    case ControlVerb::ControlCharacters: log_line("control: control characters in the request, ignored"); break;
    case ControlVerb::WordCount: log_line("control: a request is one or two words, ignored"); break;
    case ControlVerb::EmptyLog: empty_log(request); break;
    case ControlVerb::EmptyLogWithArgument: log_line("control: -l takes no argument, ignored"); break;
    case ControlVerb::Credentials: change_credentials(argument); break;
    case ControlVerb::Profile: restart_from_profile(argument); break;
    case ControlVerb::Unknown: log_line("control: unknown request, ignored"); break;
    }
}

void take_element(const IpcQueueElement& element) {
    const IpcShared& segment = g_lab.control.segment;
    // The bounds must be checked before the text is copied, since offset and length come from
    // another process and could point past the segment.
    switch (check_element(element, segment.size)) {
    case ElementCheck::UnknownRequest:
        log_line("control: element with request %u refused, only request 1 is known", element.request);
        return;
    case ElementCheck::OutsideSegment:
        log_line("control: element refused: %u bytes at offset %u lie outside the %zu-byte segment", element.length,
                 element.offset, segment.size);
        return;
    case ElementCheck::Ok: break;
    }
    // A copy: the next quorlin may overwrite the segment while we act.
    std::string text(reinterpret_cast<const char*>(segment.base) + element.offset, element.length);
    // From here on only the copy is used, so the check made above still holds for what is parsed.
    act_on(text);
}

void* read_requests(void*) {
    while (!stopping(0)) {
        IpcQueueElement element;
        unsigned priority = 0;
        uint32_t rc = ipc_queue_read(g_lab.control.queue, kReadTimeoutMs, &element, &priority);
        // A timeout is the normal idle case: it just brings the loop back to the stop check.
        if (rc == kIpcTimeout) {
            continue;
        }
        if (rc == kIpcInvalidElement) {
            log_line("control: a message that is not a %zu-byte element, ignored", kIpcElementSize);
        } else if (rc != kIpcOk) {
            log_line("control: reading the queue failed (return code %u)", rc);
            stopping(kReadTimeoutMs);  // no busy loop on a lasting failure
        } else {
            take_element(element);
        }
    }
    return nullptr;
}

}  // namespace

// Ends with the lock, segment and queue all held, or with none of them and a message in error. The
// lock comes first so that a second server stops before it touches names the first one is using.
bool control_open(std::string& error) {
    Control& control = g_lab.control;
    // O_NOFOLLOW makes open fail if the path is a symbolic link, and O_CLOEXEC keeps the lock from
    // passing to a program started with exec.
    control.lock_fd = open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (control.lock_fd < 0) {
        error = std::string("cannot open the control lock ") + kLockPath + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB fails at once with EWOULDBLOCK when another process holds the lock, where a plain
    // flock would wait for that server to end.
    if (flock(control.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        int failure = errno;
        close(control.lock_fd);
        control.lock_fd = -1;
        if (failure == EWOULDBLOCK) {
            error = std::string("another labsocks takes control requests already (it holds ") + kLockPath + ")";
        } else {
            error = std::string("cannot lock ") + kLockPath + ": " + std::strerror(failure);
        }
        return false;
    }
    // The segment first: a queue that exists promises quorlin a segment.
    uint32_t rc = ipc_shared_create(kSharedName, kSegmentSize, &control.segment);
    if (rc != kIpcOk) {
        error =
            "cannot create the shared memory \\SHAREMEM\\ZELKD\\CONFIG.DAT (return code " + std::to_string(rc) + ")";
        control_close();
        return false;
    }
    // Set only after the creation succeeded, so control_close removes no segment that this process
    // did not make.
    control.segment_made = true;
    rc = ipc_queue_create(kQueueName, kQueueCapacity, &control.queue);
    if (rc != kIpcOk) {
        error = "cannot create the queue \\QUEUES\\ZELKD (return code " + std::to_string(rc) + ")";
        control_close();
        return false;
    }
    control.queue_made = true;
    return true;
}

bool control_start(std::string& error) {
    int failed = start_thread(g_lab.control.reader, read_requests, nullptr, false);
    if (failed != 0) {
        error = std::string("no thread for control requests: ") + std::strerror(failed);
        return false;
    }
    // Tells control_close that there is a thread to join; joining one that was never started is
    // undefined.
    g_lab.control.reader_started = true;
    return true;
}

// Serves both the normal end and a half-finished control_open: each step checks what exists and
// resets its mark, so a second call finds nothing left to undo. The stop signal must be up before
// the call when the thread runs, or the join would wait forever.
void control_close() {
    Control& control = g_lab.control;
    if (control.reader_started) {
        // The thread uses the queue and the segment, so it must have ended before either is
        // closed.
        pthread_join(control.reader, nullptr);
        control.reader_started = false;
    }
    // The queue goes first, so that nobody finds a queue without its segment.
    if (control.queue != kIpcNoQueue) {
        ipc_queue_close(control.queue);
        control.queue = kIpcNoQueue;
    }
    if (control.queue_made) {
        ipc_queue_remove(kQueueName);
        control.queue_made = false;
    }
    ipc_shared_close(&control.segment);
    if (control.segment_made) {
        ipc_shared_remove(kSharedName);
        control.segment_made = false;
    }
    // Released last, so the next server cannot create its queue and segment while the old names
    // are still being removed. The lock file itself stays.
    if (control.lock_fd >= 0) {
        close(control.lock_fd);
        control.lock_fd = -1;
    }
}

}  // namespace lab
