#include "DbConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <errmsg.h>

#include "Logger.h"

namespace org::quillfen::server::api {

namespace {

std::mutex g_registry_mutex;
std::vector<std::pair<MYSQL *, DbConnection *>> g_registry;

// How long a lookup that finished after its attempt gave up still serves the next one.
constexpr auto kLookupFresh = std::chrono::seconds(2);

// Threads of ours take no signal: the termination signals belong to the main thread.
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

// The client library reaches "localhost" (and no host) through its socket file,
// and takes an address as it is: only another name is looked up.
bool is_name(const std::string &server) {
  if (server.empty() || server == "localhost") return false;
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, server.c_str(), buffer) != 1 &&
         inet_pton(AF_INET6, server.c_str(), buffer) != 1;
}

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

int system_name_lookup(const std::string &name, std::vector<std::string> &addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *found = nullptr;
  if (const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found)) return error;
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    const int numeric =
        getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (numeric == 0 && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses.empty() ? EAI_NONAME : 0;
}

// One lookup, run by a thread of its own so that a stalled resolver holds up no
// operation past its deadline.
struct DbConnection::PendingLookup {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  int error = 0;
  std::vector<std::string> addresses;
  DbClock::time_point finished_at{};
};

DbConnection::DbConnection(MYSQL *handle, DbLogin login, NameLookup lookup)
    : m_handle(handle), m_login(std::move(login)), m_lookup(std::move(lookup)) {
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
  std::vector<std::string> hosts;
  if (!addresses(deadline, hosts, why)) return false;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    unsigned int error_number = 0;
    if (connect_to(hosts[i], deadline, why, error_number)) break;
    // An address that refuses leaves the next one to try, as the client library does.
    if (error_number != CR_CONN_HOST_ERROR || i + 1 == hosts.size()) return false;
  }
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
  m_open = true;
  m_fresh = true;
  m_retry_at = 0;
  return true;
}

bool DbConnection::addresses(DbClock::time_point deadline, std::vector<std::string> &found,
                             std::string &why) {
  if (!is_name(m_login.server)) {
    found = {m_login.server};
    return true;
  }
  // A lookup that outlived the last attempt is waited for again rather than begun
  // twice; once finished, its answer serves while it is fresh.
  std::shared_ptr<PendingLookup> pending = m_pending;
  if (pending) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    if (pending->finished && DbClock::now() - pending->finished_at > kLookupFresh) pending.reset();
  }
  if (!pending) {
    pending = std::make_shared<PendingLookup>();
    try {
      quiet_thread([pending, lookup = m_lookup, name = m_login.server] {
        std::vector<std::string> addresses;
        const int error = lookup(name, addresses);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->error = error;
        pending->addresses = std::move(addresses);
        pending->finished = true;
        pending->finished_at = DbClock::now();
        pending->finished_cv.notify_all();
      }).detach();
    } catch (const std::system_error &e) {
      why = std::string("the server's name cannot be looked up: ") + e.what();
      return false;
    }
    m_pending = pending;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished_cv.wait_until(lock, deadline, [&] { return pending->finished; })) {
    why = "the server's name was not looked up in time";
    return false;
  }
  m_pending.reset();
  if (pending->error != 0) {
    why = std::string("the server's name cannot be looked up: ") + gai_strerror(pending->error);
    return false;
  }
  found = pending->addresses;
  return true;
}

bool DbConnection::connect_to(const std::string &host, DbClock::time_point deadline,
                              std::string &why, unsigned int &error_number) {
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
      return false;
    }
    status = mysql_real_connect_cont(&connected, m_handle, status);
  }
  if (connected == nullptr) {
    error_number = mysql_errno(m_handle);
    why = mysql_error(m_handle);
    return false;
  }
  return true;
}

bool DbConnection::waiting_to_reconnect(DbClock::time_point now) const {
  return now.time_since_epoch().count() < m_retry_at.load(std::memory_order_relaxed);
}

bool DbConnection::reopen(DbClock::time_point deadline) {
  if (m_open) return true;
  if (waiting_to_reconnect(DbClock::now())) return false;
  if (m_probe) deadline = std::min(deadline, DbClock::now() + kProbeConnectBound);
  m_probe = false;
  std::string why;
  if (open(deadline, why)) return true;
  Logger::udsf_server()->error("An error occurred while connecting to db: %s", why.c_str());
  back_off();
  return false;
}

void DbConnection::discard() {
  const bool overrun = overran();
  const bool never_served = m_fresh;
  close_handle();
  if (never_served) {
    back_off();
  } else {
    // One slow statement costs only its own request; a server that stopped
    // answering fails the probe and is backed off from then.
    m_probe = overrun;
    m_retry_at = 0;
  }
}

void DbConnection::back_off() {
  m_probe = false;
  m_retry_at = (DbClock::now() + kReconnectInterval).time_since_epoch().count();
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
  m_fresh = false;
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
