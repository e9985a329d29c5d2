// dir, ls and the commands on several files: mget, mput, mdel.
#pragma once

#include <cstddef>

enum class ListingMode { Show, Collect };

// Reads the open data connection to its end and the control connection to
// the closing reply. Show mode writes the listing as it comes and the
// closing reply after it; collect mode keeps the names.
void read_listing(ListingMode mode);

// Adds the names of one block of NLST data to the name list: one name a
// line, a name that goes on in the next block joined to its rest.
void collect_names(const char* block, size_t length);
// The name whose line has not ended, at the end of the listing.
void finish_names();

// The interpreter's rows.
void list_remote_directory();  // dir
void list_remote_names();      // ls
void retrieve_files();         // mget
void send_files();             // mput
void delete_files();           // mdel
