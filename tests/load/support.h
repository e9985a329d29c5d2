// What the socksload tests share: the program, and reading its JSON.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace loadtest {

const std::string kSocksload = SOCKSLOAD_PATH;

// Runs socksload to its end (30 s at most).
harness::RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Whether `text` is one well-formed JSON value (RFC 8259), nothing after it
// but a line end.
bool well_formed_json(const std::string& text);

// The number at "key": in the JSON text after `from` (a key path such as
// "failed" then "rep_5" is found by searching key after key); -1 when absent.
double json_number(const std::string& text, const std::vector<std::string>& path);

}  // namespace loadtest
