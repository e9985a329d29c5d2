/*
 * Gathers the figures from getrusage and two directories' worth of /proc/self entries,
 * independently of each other: a source that cannot be read leaves its field at zero and the rest
 * still count.
 */
#include "platform/process_stats.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

void read_process_stats(ProcessStats* stats) {
    *stats = ProcessStats{};
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        stats->cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0, resident = 0;
        if (std::fscanf(statm, "%lu %lu", &pages, &resident) == 2) {
            // statm counts in pages: 2500 resident pages of 4096 bytes give 10240000.
            stats->resident_bytes = static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        }
        std::fclose(statm);
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        int count = 0;
        for (int round = 0; round < 1 << 20; ++round) {
            dirent* entry = readdir(fds);
            if (entry == nullptr) break;
            // Skips "." and ".."; the other entries are one per open handle.
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(fds);
        stats->open_fds = count > 0 ? count - 1 : 0;  // less the directory's own
    }
}

void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
