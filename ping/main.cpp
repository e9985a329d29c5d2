#include "ping/startup.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::console_init();
    return run_pelmint(argc, argv);
}
