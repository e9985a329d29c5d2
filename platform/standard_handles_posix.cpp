// Apart from the rest of the process service: only the programs' mains call
// it, so the fuzz targets, which must not open files, never link it.
#include <fcntl.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

void open_missing_standard_handles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open takes the lowest free number, which is this one.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
}

}  // namespace platform
