/*
 * Defines the shared record; a reset frees the name list first, as the assignment overwrites its
 * pointer.
 */
#include "ftp/client_state.h"

#include <cstdlib>

FtpClientState ftp;

void reset_ftp_state() {
    std::free(ftp.name_list);
    ftp = FtpClientState{};
}
