// The probe endpoint's configuration: modules (which checks, with which
// credentials and limits) and the networks a probe may be aimed at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "check/contact.h"

namespace check {

struct ProbeModule {
    std::string name;
    std::vector<std::string> checks;  // patterns over check ids
    std::string user;
    std::string password;  // read from password_file at start, never shown
    int timeout_ms = 0;    // 0: sockscheck's own
    std::string foreign;
    std::string ftp;
};

struct ExporterConfig {
    std::vector<ProbeModule> modules;
    std::vector<Network> allowed_targets;
};

// The built-in modules, then the file's (a module of the same name replaces
// the built-in one); false with the reason in `error` for a file that cannot
// be read, is no YAML, or holds what a module cannot be.
bool read_exporter_config(const char* path, ExporterConfig* config, char* error, size_t size);
// The same from a YAML text, for the tests.
bool parse_exporter_config(const char* text, ExporterConfig* config, char* error, size_t size);

const ProbeModule* find_module(const ExporterConfig& config, const char* name);
bool target_allowed(const ExporterConfig& config, const char* address);

}  // namespace check
