// Threads beside the main one; only the main thread takes the server's signals.
#pragma once

#include <pthread.h>

namespace lab {

// pthread_create with SIGTERM, SIGINT and SIGHUP blocked in the new thread, so
// that they wake the main thread's poll. Returns pthread_create's result.
int start_thread(pthread_t& thread, void* (*run)(void*), void* argument, bool detached);

}  // namespace lab
