#include "DbConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <mysqld_error.h>

#include "Logger.h"

namespace org::quillfen::server::api {

namespace {

std::mutex g_registry_mutex;
std::vector<std::pair<MYSQL *, DbConnection *>> g_registry;

// The session is the same whatever the server's defaults: strict, so a value that
// does not fit is refused, never cut or mangled, and in no other mode that changes
// data (EMPTY_STRING_IS_NULL, ORACLE and the like); committing each statement, so
// a row answered 201 is stored; bounded in its lock waits and, on MariaDB (the
// executable comment), in every statement's time.
const std::string &init_command() {
  static const std::string text = [] {
    const long long limit_ms = std::chrono::milliseconds(kLongestStatement).count();
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION', "
                  "SESSION autocommit = 1, SESSION lock_wait_timeout = %lld"
                  " /*M!, SESSION max_statement_time = %lld.%03lld */",
                  static_cast<long long>(kLockWait.count()), limit_ms / 1000, limit_ms % 1000);
    return std::string(buffer);
  }();
  return text;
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
  // The character set whose characters the length check counts.
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(mysql, MYSQL_INIT_COMMAND, init_command().c_str());
}

// What a server says of the account or the database: every address would say
// the same. Anything else (too many connections, a host blocked, a server
// shutting down, a node not ready) belongs to that server.
bool every_address_says(unsigned int error_number) {
  switch (error_number) {
  case ER_ACCESS_DENIED_ERROR:
  case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
  case ER_DBACCESS_DENIED_ERROR:
  case ER_BAD_DB_ERROR:
    return true;
  default:
    return false;
  }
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
  // After the watchdog's thread started: a failed start leaves no entry behind.
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry.emplace_back(handle, this);
}

DbConnection::~DbConnection() {
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_registry.erase(
        std::remove(g_registry.begin(), g_registry.end(), std::make_pair(m_handle, this)),
        g_registry.end());
  }
  close_handle();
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
  // Of several addresses, each one's failure is named.
  std::string failures;
  const auto failed_at = [&](const std::string &host, const std::string &what) {
    if (hosts.size() == 1) {
      why = what;
      return;
    }
    failures += failures.empty() ? "" : "; ";
    failures += host + ": " + what;
    why = failures;
  };
  bool connected = false;
  for (std::size_t i = 0; i < hosts.size() && !connected; ++i) {
    const auto now = DbClock::now();
    if (now >= deadline) {
      failed_at(hosts[i], "the server did not answer in time");
      return false;
    }
    // An equal share of the time left, so that an address that takes the connection
    // but never answers leaves time for the next.
    const auto share = now + (deadline - now) / static_cast<DbClock::rep>(hosts.size() - i);
    bool everywhere = false;
    std::string failure;
    connected = connect_to(hosts[i], share, failure, everywhere);
    if (connected) {
      m_last_served = hosts[i];
      // The greeting, the login and the init command: three round trips.
      const auto done = DbClock::now();
      m_round_trip = (done - now) / 3;
      m_round_trip_at = done;
    } else {
      failed_at(hosts[i], failure);
      if (everywhere) {
        why = failure;
        return false;
      }
    }
  }
  if (!connected) return false;
  // Without a duplicate of its socket for the watchdog, a step could run past its
  // deadline for good.
  if (!m_watchdog.watch(mysql_get_socket(m_handle), why)) {
    close_handle();
    return false;
  }
  return true;
}

bool DbConnection::connect_to(const std::string &host, DbClock::time_point deadline,
                              std::string &why, bool &every_address_says_so) {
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
    every_address_says_so = every_address_says(mysql_errno(m_handle));
    why = mysql_error(m_handle);
    return false;
  }
  return true;
}

bool DbConnection::waiting_to_reconnect(DbClock::time_point now) const {
  return now.time_since_epoch().count() < m_retry_at.load(std::memory_order_relaxed);
}

DbConnection::Reopen DbConnection::reopen(DbClock::time_point deadline) {
  const auto now = DbClock::now();
  switch (m_state) {
  case State::fresh:
  case State::open:
    return Reopen::open;
  case State::backing_off:
    if (waiting_to_reconnect(now)) return Reopen::failed;
    break;
  case State::probing:
    deadline = std::min(deadline, now + kProbeConnectBound);
    break;
  case State::closed:
    break;
  }
  // A connect cut short by its operation's own deadline would only start the
  // back-off for the requests behind it.
  if (deadline - now < kProbeConnectBound) return Reopen::no_time;
  std::string why;
  if (connect(deadline, why)) {
    connected();
    return Reopen::open;
  }
  Logger::udsf_server()->error("An error occurred while connecting to db: %s", why.c_str());
  connect_failed();
  return Reopen::failed;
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

void DbConnection::served() {
  if (m_state == State::fresh) m_state = State::open;
}

void DbConnection::lost() {
  if (m_state == State::fresh) {
    connect_failed();
  } else if (m_state == State::open) {
    // One slow statement costs only its own request; a server that stopped
    // answering fails the probe and is backed off from then.
    const bool cut = m_watchdog.fired();
    close_handle();
    m_state = cut ? State::probing : State::closed;
  }
}

DbClock::duration DbConnection::round_trip(DbClock::time_point now) const {
  return now - m_round_trip_at < kRoundTripLife ? m_round_trip : DbClock::duration{};
}

void DbConnection::round_trip_took(DbClock::duration sample) {
  const auto now = DbClock::now();
  // Smoothed, so that one late wake-up on a busy machine does not refuse work; an
  // estimate too old to refuse anything is replaced.
  m_round_trip = now - m_round_trip_at < kRoundTripLife ? (3 * m_round_trip + sample) / 4 : sample;
  m_round_trip_at = now;
}

void DbConnection::close_handle() {
  if (!m_initialised) return;
  m_watchdog.shut();
  mysql_close(m_handle);
  m_watchdog.forget();
  m_initialised = false;
}

} // namespace org::quillfen::server::api
