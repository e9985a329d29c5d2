#include "ftp/startup.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::console_init();
    return run_tovarek(argc, argv);
}
