/*
 * Raises the process's limit on open descriptors towards a wanted count, never lowering it, and
 * reports the limits in force afterwards. It tries both limits together first and falls back to
 * the soft one alone.
 */
#include "platform/limits.h"

#include <sys/resource.h>

#include <cstdio>

namespace platform {
namespace {

uint64_t system_ceiling() {
    unsigned long long value = 0;
    if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "r")) {
        if (std::fscanf(f, "%llu", &value) != 1) value = 0;
        std::fclose(f);
    }
    // 0 stands for an unreadable ceiling and makes the caller skip the privileged attempt.
    return value;
}

}  // namespace

DescriptorLimit raise_descriptor_limit(uint64_t wanted) {
    DescriptorLimit result;
    rlimit l;
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return result;
    result.before = l.rlim_cur;
    result.now = l.rlim_cur;
    result.hard = l.rlim_max;
    if (wanted <= l.rlim_cur) return result;
    // Past the hard limit only with the privilege; the attempt tells.
    uint64_t ceiling = system_ceiling();
    if (wanted > l.rlim_max && ceiling > l.rlim_max) {
        rlimit raised = {static_cast<rlim_t>(wanted < ceiling ? wanted : ceiling),
                         static_cast<rlim_t>(wanted < ceiling ? wanted : ceiling)};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            result.now = result.hard = raised.rlim_cur;
            return result;
        }
    }
    // With soft 1024, hard 4096 and 10000 wanted, a refused first attempt ends here with 4096.
    rlimit soft = {static_cast<rlim_t>(wanted < l.rlim_max ? wanted : l.rlim_max), l.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &soft) == 0) result.now = soft.rlim_cur;
    return result;
}

}  // namespace platform
