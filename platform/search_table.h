// The table of open file searches, the same for the real and the fake file
// layer: each layer lists the matching names, the table hands them out.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

// Opens a search over the names (sorted here) and gives the first that fits
// `size`; -1 when there is none or no handle is free.
SearchHandle open_search(std::vector<std::string> names, char* name, unsigned long size);
// Forgets every search (the fake's reset).
void forget_searches();

}  // namespace platform
