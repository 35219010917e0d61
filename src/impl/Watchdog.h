#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace org::quillfen::server::api {

// Bounds the steps on one connection's socket: between arm() and disarm(), a
// thread of its own shuts the socket of a connection still busy at the deadline,
// which ends the blocked step at once. It shuts a duplicate of the socket, which
// is never reused while the thread may shut it.
class Watchdog {
public:
  using Clock = std::chrono::steady_clock;

  // Starts the thread; throws std::system_error when it cannot.
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  // Watches `socket` from now on; false, saying why, when no duplicate can be made.
  bool watch(int socket, std::string &why);
  // Shuts the watched socket, so that closing its connection sends nothing that
  // could wait on a server that does not read.
  void shut();
  // Forgets the socket once its connection is closed.
  void forget();

  void arm(Clock::time_point deadline);
  // True when the deadline passed and the socket was shut.
  bool disarm();
  bool fired();

private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_guard_fd = -1;
  bool m_armed = false;
  bool m_fired = false;
  bool m_stopping = false;
  Clock::time_point m_deadline{};
  Clock::time_point m_wakeup = Clock::time_point::max();
  std::thread m_thread;
};

} // namespace org::quillfen::server::api
