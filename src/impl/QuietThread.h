#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace org::quillfen::server::api {

// A thread that takes no signal: the termination signals belong to the main thread.
template <typename Body> std::thread quiet_thread(Body body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return t;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

} // namespace org::quillfen::server::api
