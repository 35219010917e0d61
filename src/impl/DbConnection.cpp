#include "DbConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Logger.h"

namespace org::quillfen::server::api {

namespace {

std::mutex g_registry_mutex;
std::vector<std::pair<MYSQL *, DbConnection *>> g_registry;

void set_options(MYSQL *mysql) {
  // Connects without blocking, so that a server that trickles its handshake
  // cannot hold a connect past its deadline; statements still block.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  // udsfd reconnects itself, into the configured database: the library's own
  // reconnect would reopen the last realm and repeat statements behind our back.
  my_bool reconnect = 0;
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
  unsigned int connect_timeout = 2;
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  // A backstop for one socket read or write; the watchdog bounds the whole step.
  unsigned int io_timeout = 2;
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  // Strict whatever the server's default, so a value that does not fit is refused,
  // never cut or mangled.
  mysql_options(mysql, MYSQL_INIT_COMMAND,
                "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
                "'STRICT_ALL_TABLES')");
}

// Waits for what a non-blocking call asked for. Returns the status to continue
// with, or 0 when `deadline` came first.
int wait_for(MYSQL *mysql, int status, DbClock::time_point deadline) {
  pollfd p{mysql_get_socket(mysql), 0, 0};
  if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - DbClock::now()).count();
    if (left <= 0) return 0;
    long long timeout = left;
    bool library_timeout = false;
    if (status & MYSQL_WAIT_TIMEOUT) {
      const long long own = mysql_get_timeout_value_ms(mysql);
      if (own <= timeout) {
        timeout = own;
        library_timeout = true;
      }
    }
    const int ready = poll(&p, 1, static_cast<int>(timeout));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (library_timeout) return MYSQL_WAIT_TIMEOUT;
      continue; // the deadline check above ends it
    }
    int got = 0;
    if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
      got = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    if (p.revents & POLLIN) got |= MYSQL_WAIT_READ;
    if (p.revents & POLLOUT) got |= MYSQL_WAIT_WRITE;
    if (p.revents & POLLPRI) got |= MYSQL_WAIT_EXCEPT;
    return got != 0 ? got : status;
  }
}

} // namespace

DbConnection::DbConnection(MYSQL *handle, DbLogin login)
    : m_handle(handle), m_login(std::move(login)) {
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_registry.emplace_back(handle, this);
  }
  // The watchdog takes no signal: the termination signals belong to the main thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  m_watchdog = std::thread([this] { watch(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DbConnection::~DbConnection() {
  {
    std::lock_guard<std::mutex> lock(m_watch_mutex);
    m_stopping = true;
  }
  m_watch_cv.notify_one();
  m_watchdog.join();
  close_handle();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), std::make_pair(m_handle, this)),
                   g_registry.end());
}

DbConnection *DbConnection::of(MYSQL *handle) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  for (const auto &[h, keeper] : g_registry)
    if (h == handle) return keeper;
  return nullptr;
}

bool DbConnection::open(DbClock::time_point deadline, std::string &why) {
  close_handle();
  if (mysql_init(m_handle) == nullptr) {
    why = "the client library cannot be initialised";
    return false;
  }
  m_initialised = true;
  set_options(m_handle);
  MYSQL *connected = nullptr;
  int status = mysql_real_connect_start(&connected, m_handle, m_login.server.c_str(),
                                        m_login.user.c_str(), m_login.password.c_str(),
                                        m_login.database.c_str(), m_login.port, nullptr, 0);
  while (status != 0) {
    status = wait_for(m_handle, status, deadline);
    if (status == 0) {
      // Abandoned half-way: shut first, so that closing sends nothing that could wait.
      const my_socket fd = mysql_get_socket(m_handle);
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      close_handle();
      why = "the server did not answer in time";
      return false;
    }
    status = mysql_real_connect_cont(&connected, m_handle, status);
  }
  if (connected == nullptr) {
    why = mysql_error(m_handle);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_watch_mutex);
    m_guard_fd = fcntl(mysql_get_socket(m_handle), F_DUPFD_CLOEXEC, 0);
  }
  m_open = true;
  m_retry_at = 0;
  return true;
}

bool DbConnection::waiting_to_reconnect(DbClock::time_point now) const {
  return now.time_since_epoch().count() < m_retry_at.load(std::memory_order_relaxed);
}

bool DbConnection::reopen(DbClock::time_point deadline) {
  if (m_open) return true;
  if (waiting_to_reconnect(DbClock::now())) return false;
  std::string why;
  if (open(deadline, why)) return true;
  Logger::udsf_server()->error("An error occurred while connecting to db: %s", why.c_str());
  m_retry_at = (DbClock::now() + kReconnectInterval).time_since_epoch().count();
  return false;
}

void DbConnection::discard() {
  const bool not_answering = overran();
  close_handle();
  m_retry_at = not_answering ? (DbClock::now() + kReconnectInterval).time_since_epoch().count() : 0;
}

void DbConnection::close_handle() {
  if (!m_initialised) return;
  {
    // Closing then sends nothing that could wait on a server that does not read.
    std::lock_guard<std::mutex> lock(m_watch_mutex);
    if (m_guard_fd >= 0) ::shutdown(m_guard_fd, SHUT_RDWR);
  }
  mysql_close(m_handle);
  {
    std::lock_guard<std::mutex> lock(m_watch_mutex);
    if (m_guard_fd >= 0) ::close(m_guard_fd);
    m_guard_fd = -1;
  }
  m_initialised = false;
  m_open = false;
}

void DbConnection::arm(DbClock::time_point deadline) {
  std::lock_guard<std::mutex> lock(m_watch_mutex);
  m_deadline = deadline;
  m_armed = true;
  m_overran = false;
  // The watchdog sleeps until an earlier deadline, or for good when idle: only
  // a deadline before its wake-up needs waking it.
  if (deadline < m_wakeup) m_watch_cv.notify_one();
}

bool DbConnection::disarm() {
  std::lock_guard<std::mutex> lock(m_watch_mutex);
  m_armed = false;
  return m_overran;
}

bool DbConnection::overran() {
  std::lock_guard<std::mutex> lock(m_watch_mutex);
  return m_overran;
}

void DbConnection::watch() {
  std::unique_lock<std::mutex> lock(m_watch_mutex);
  while (!m_stopping) {
    if (m_armed && DbClock::now() >= m_deadline) {
      // The blocked call sees the connection lost and returns.
      if (m_guard_fd >= 0) ::shutdown(m_guard_fd, SHUT_RDWR);
      m_overran = true;
      m_armed = false;
    }
    m_wakeup = m_armed ? m_deadline : DbClock::time_point::max();
    if (m_armed)
      m_watch_cv.wait_until(lock, m_wakeup);
    else
      m_watch_cv.wait(lock);
  }
}

} // namespace org::quillfen::server::api
