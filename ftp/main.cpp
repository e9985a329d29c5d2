/*
 * Brings up the platform, runs the client, and wipes the SOCKS credentials whichever way
 * run_tovarek returned.
 */
#include "common/socks.h"
#include "ftp/client_state.h"
#include "ftp/startup.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::open_missing_standard_handles();
    platform::console_init();
    int status = run_tovarek(argc, argv);
    wipe_socks_credentials(ftp.socks, ftp.console);
    return status;
}
