#include "ftp/client_state.h"

FtpClientState ftp;

void reset_ftp_state() { ftp = FtpClientState{}; }
