/*
 * Recognises the two options by exact comparison, and only as the sole argument, so a program can
 * call this before parsing its own command line.
 */
#include "common/standard_options.h"

#include <cstdio>
#include <cstring>

#include "common/version.h"

namespace {

constexpr char kVersionLine[] = "%s (sockskit) %s\n";

}  // namespace

StandardOption standard_option(int argc, const char* const* argv) {
    // argc counts the program name, so 2 means one argument.
    if (argc != 2 || argv[1] == nullptr) return StandardOption::None;
    if (std::strcmp(argv[1], "--help") == 0) return StandardOption::Help;
    if (std::strcmp(argv[1], "--version") == 0) return StandardOption::Version;
    return StandardOption::None;
}

void print_version(const char* program) { std::printf(kVersionLine, program, kKitVersion); }
