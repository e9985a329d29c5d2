// sockscheck --serve: an HTTP endpoint that runs a module's checks on a
// target for each GET /probe, in a child process, and answers the metrics.
#pragma once

#include "check/exporter_config.h"

namespace check {

struct ServeOptions {
    const char* listen = "";  // ADDRESS:PORT
    const char* config = "";
    int max_concurrent = 16;
};

// Runs until the process is ended; the status when it cannot start.
int serve_probes(const ServeOptions& options);

}  // namespace check
