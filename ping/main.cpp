/*
 * Prepares the standard handles and console, runs the client, then wipes the SOCKS credentials
 * before handing back its status.
 */
#include "common/socks.h"
#include "ping/ping_state.h"
#include "ping/startup.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::open_missing_standard_handles();
    platform::console_init();
    int status = run_pelmint(argc, argv);
    wipe_socks_credentials(ping.socks, ping.console);
    return status;
}
