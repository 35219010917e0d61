#include "DbConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <errmsg.h>

#include "Logger.h"
#include "QuietThread.h"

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
  // The session is the same whatever the server's defaults: strict, so a value that
  // does not fit is refused, never cut or mangled; committing each statement, so a
  // row answered 201 is stored; and in the character set whose characters the
  // length check counts.
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(mysql, MYSQL_INIT_COMMAND,
                "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
                "'STRICT_ALL_TABLES'), SESSION autocommit = 1");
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

DbConnection::DbConnection(MYSQL *handle, DbLogin login, NameLookup lookup)
    : m_handle(handle), m_login(std::move(login)), m_resolver(m_login.server, std::move(lookup)) {
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_registry.emplace_back(handle, this);
  }
  m_watchdog = quiet_thread([this] { watch(); });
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
  g_registry.erase(
      std::remove(g_registry.begin(), g_registry.end(), std::make_pair(m_handle, this)),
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
  if (!connect(deadline, why)) return false;
  m_state = State::open;
  return true;
}

bool DbConnection::connect(DbClock::time_point deadline, std::string &why) {
  std::vector<std::string> hosts;
  if (!m_resolver.addresses(deadline, hosts, why)) return false;
  // The address that served last goes first: the others may be dead.
  const auto last = std::find(hosts.begin(), hosts.end(), m_last_served);
  if (last != hosts.end()) std::rotate(hosts.begin(), last, last + 1);
  bool connected = false;
  for (std::size_t i = 0; i < hosts.size() && !connected; ++i) {
    const auto now = DbClock::now();
    if (now >= deadline) {
      why = "the server did not answer in time";
      return false;
    }
    // An equal share of the time left, so that an address that takes the connection
    // but never answers leaves time for the next.
    const auto share = now + (deadline - now) / static_cast<DbClock::rep>(hosts.size() - i);
    bool unreachable = false;
    connected = connect_to(hosts[i], share, why, unreachable);
    // A server that answered (a refused login, an unknown database) says the same
    // at every address.
    if (!connected && !unreachable) return false;
    if (connected) {
      m_last_served = hosts[i];
      // The greeting, the login and the init command: three round trips.
      m_round_trip = (DbClock::now() - now) / 3;
    }
  }
  if (!connected) return false;
  // The watchdog shuts a duplicate of the socket; without one, a step could run
  // past its deadline for good.
  int guard = -1, dup_error = 0;
  {
    std::lock_guard<std::mutex> lock(m_watch_mutex);
    guard = m_guard_fd = fcntl(mysql_get_socket(m_handle), F_DUPFD_CLOEXEC, 0);
    if (guard < 0) dup_error = errno;
  }
  if (guard < 0) {
    why = std::string("the connection cannot be watched: ") + std::strerror(dup_error);
    close_handle();
    return false;
  }
  return true;
}

bool DbConnection::connect_to(const std::string &host, DbClock::time_point deadline,
                              std::string &why, bool &unreachable) {
  close_handle();
  if (mysql_init(m_handle) == nullptr) {
    why = "the client library cannot be initialised";
    return false;
  }
  m_initialised = true;
  set_options(m_handle);
  MYSQL *connected = nullptr;
  int status = mysql_real_connect_start(&connected, m_handle, host.c_str(), m_login.user.c_str(),
                                        m_login.password.c_str(), m_login.database.c_str(),
                                        m_login.port, nullptr, 0);
  while (status != 0) {
    status = wait_for(m_handle, status, deadline);
    if (status == 0) {
      // Abandoned half-way: shut first, so that closing sends nothing that could wait.
      const my_socket fd = mysql_get_socket(m_handle);
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      close_handle();
      why = "the server did not answer in time";
      unreachable = true;
      return false;
    }
    status = mysql_real_connect_cont(&connected, m_handle, status);
  }
  if (connected == nullptr) {
    const unsigned int error_number = mysql_errno(m_handle);
    // The client library's own errors: refused, unreachable, cut off, timed out.
    unreachable = error_number >= CR_MIN_ERROR && error_number <= CR_MAX_ERROR;
    why = mysql_error(m_handle);
    return false;
  }
  return true;
}

bool DbConnection::waiting_to_reconnect(DbClock::time_point now) const {
  return now.time_since_epoch().count() < m_retry_at.load(std::memory_order_relaxed);
}

bool DbConnection::reopen(DbClock::time_point deadline) {
  switch (m_state) {
  case State::fresh:
  case State::open:
    return true;
  case State::backing_off:
    if (waiting_to_reconnect(DbClock::now())) return false;
    break;
  case State::probing:
    deadline = std::min(deadline, DbClock::now() + kProbeConnectBound);
    break;
  case State::closed:
    break;
  }
  std::string why;
  if (connect(deadline, why)) {
    connected();
    return true;
  }
  Logger::udsf_server()->error("An error occurred while connecting to db: %s", why.c_str());
  connect_failed();
  return false;
}

void DbConnection::connected() {
  m_state = State::fresh;
  m_retry_at = 0;
}

void DbConnection::connect_failed() {
  close_handle();
  m_state = State::backing_off;
  m_retry_at = (DbClock::now() + kReconnectInterval).time_since_epoch().count();
}

void DbConnection::answered() {
  if (m_state == State::fresh) m_state = State::open;
}

void DbConnection::finished() {
  // A session whose operation ran out of time before its statements is kept:
  // on a slow link its connect alone may take most of an operation's time.
  if (m_state == State::fresh) m_state = State::open;
}

void DbConnection::lost() {
  if (m_state == State::fresh) {
    connect_failed();
  } else if (m_state == State::open) {
    close_handle();
    m_state = State::closed;
  }
}

void DbConnection::overran() {
  if (m_state == State::fresh) {
    connect_failed();
  } else if (m_state == State::open) {
    // One slow statement costs only its own request; a server that stopped
    // answering fails the probe and is backed off from then.
    close_handle();
    m_state = State::probing;
  }
}

void DbConnection::round_trip_took(DbClock::duration sample) {
  // Smoothed, so that one late wake-up on a busy machine does not refuse work.
  m_round_trip = (3 * m_round_trip + sample) / 4;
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

bool DbConnection::cut() {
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
