#include "Watchdog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QuietThread.h"

namespace org::quillfen::server::api {

Watchdog::Watchdog() {
  m_thread = quiet_thread([this] { run(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_one();
  m_thread.join();
  forget();
}

bool Watchdog::watch(int socket, std::string &why) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_guard_fd = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (m_guard_fd >= 0) return true;
  why = std::string("the connection cannot be watched: ") + std::strerror(errno);
  return false;
}

void Watchdog::shut() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_guard_fd >= 0) ::shutdown(m_guard_fd, SHUT_RDWR);
}

void Watchdog::forget() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_guard_fd >= 0) ::close(m_guard_fd);
  m_guard_fd = -1;
}

void Watchdog::arm(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_deadline = deadline;
  m_armed = true;
  m_fired = false;
  // The thread sleeps until an earlier deadline, or for good when idle: only a
  // deadline before its wake-up needs waking it.
  if (deadline < m_wakeup) m_cv.notify_one();
}

bool Watchdog::disarm() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_armed = false;
  return m_fired;
}

bool Watchdog::fired() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fired;
}

void Watchdog::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    if (m_armed && Clock::now() >= m_deadline) {
      // The blocked call sees the connection lost and returns.
      if (m_guard_fd >= 0) ::shutdown(m_guard_fd, SHUT_RDWR);
      m_fired = true;
      m_armed = false;
    }
    m_wakeup = m_armed ? m_deadline : Clock::time_point::max();
    if (m_armed)
      m_cv.wait_until(lock, m_wakeup);
    else
      m_cv.wait(lock);
  }
}

} // namespace org::quillfen::server::api
