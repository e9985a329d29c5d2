// Command line, credentials file, and the reload of what may change at run time.
#pragma once

#include <string>

#include "lab/lab_state.h"

namespace lab {

enum class ParseOutcome { Run, Help, Usage };

extern const char kUsage[];

// Fills config from the command line; on Usage, error says what was wrong.
ParseOutcome parse_command_line(int argc, char** argv, Config& config, std::string& error);

// One line "NAME:PASSWORD"; the name ends at the first colon.
bool read_credentials_file(const std::string& path, std::string& user, std::string& password, std::string& error);

struct Credentials {
    std::string user, password;
};
Credentials current_credentials();

// Reads NAME:PASSWORD from path and makes it the credentials file in force;
// on failure the credentials in force stay.
bool use_credentials_file(const std::string& path, std::string& error);

// Re-reads the credentials file (when one is in use) and reopens the log file.
// A failed read keeps the credentials in force.
bool reload_configuration(bool truncate_log, std::string& error);

}  // namespace lab
