/*
 * Starts a thread with SIGTERM, SIGINT and SIGHUP blocked, which leaves these signals to threads
 * that do not block them.
 */
#include "lab/thread.h"

#include <signal.h>

namespace lab {

int start_thread(pthread_t& thread, void* (*run)(void*), void* argument, bool detached) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    // A new thread inherits its creator's mask, so the block must precede pthread_create; the
    // caller's mask returns even when that fails.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (detached) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    int failed = pthread_create(&thread, &attributes, run, argument);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failed;
}

}  // namespace lab
