// The fuzz targets have no kernel pipe: every transfer takes the copying path.
#include "platform/splice.h"

namespace platform {

bool open_splice_pipe(SplicePipe*) { return false; }

Spliced splice_to_file(const SplicePipe&, int, int, unsigned long, void*, unsigned long, unsigned long* written) {
    *written = 0;
    return Spliced::Unsupported;
}

}  // namespace platform
