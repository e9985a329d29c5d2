// --help and --version, which every program of the kit takes alone.
#pragma once

enum class StandardOption { None, Help, Version };

// Help or Version only when the word is the sole argument; any other command
// line is the program's own.
StandardOption standard_option(int argc, const char* const* argv);

// "NAME (sockskit) VERSION\n" on standard output.
void print_version(const char* program);
