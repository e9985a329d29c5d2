#include "ping/startup.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::open_missing_standard_handles();
    platform::console_init();
    return run_pelmint(argc, argv);
}
