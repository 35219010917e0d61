#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <mysql.h>

namespace org::quillfen::server::api {

using DbClock = std::chrono::steady_clock;

// The longest one database operation takes, from its start to its last step:
// the wait for the connection, a reconnect and every statement. A request waits
// behind at most one such operation in its worker, so it is answered within 3 s.
constexpr auto kOperationBudget = std::chrono::milliseconds(1500);
// How long the start-up connect may take.
constexpr auto kStartupConnectBound = std::chrono::seconds(2);
// While the database cannot be reached, connecting is tried at most this often;
// the operations in between are answered 503 at once.
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);

// What the connection opens with: the configured server, account and database.
struct DbLogin {
  std::string server;
  std::string user;
  std::string password;
  std::string database;
  unsigned int port = 0;
};

// Owns the life of the one connection: opens it into the configured database
// with fixed options (no automatic reconnect, bounded timeouts, strict mode),
// closes it when it is lost, and opens it again for the next operation.
//
// The statements of an operation run against its deadline even when bytes
// trickle in: between arm() and disarm(), a watchdog thread shuts the socket of
// a connection still busy at the deadline, which ends the step at once.
//
// Everything but waiting_to_reconnect() and the watchdog is used under connection_mutex
// (or at start-up, before any other thread uses the connection).
class DbConnection {
public:
  // Keeps `handle` (opened later by open()) for the operations that use it.
  DbConnection(MYSQL *handle, DbLogin login);
  ~DbConnection();
  DbConnection(const DbConnection &) = delete;
  DbConnection &operator=(const DbConnection &) = delete;

  // The keeper of a handle, or nullptr: a handle nobody keeps is used as it is.
  static DbConnection *of(MYSQL *handle);

  // Opens the connection, giving up at `deadline`; `why` says why it failed.
  bool open(DbClock::time_point deadline, std::string &why);

  // True while the connection is lost and the next attempt is not yet due.
  // Read without the lock, so that waiting requests are answered at once.
  bool waiting_to_reconnect(DbClock::time_point now) const;
  // Opens a lost connection again when an attempt is due. A failed attempt is
  // logged, and the next one comes no sooner than kReconnectInterval after it.
  bool reopen(DbClock::time_point deadline);
  // Closes a lost connection. After an overrun the server is not answering, so
  // the next attempt waits kReconnectInterval; a session that the server ended
  // may be opened again at once.
  void discard();

  void arm(DbClock::time_point deadline);
  // True when the deadline passed and the socket was shut.
  bool disarm();
  bool overran();

private:
  void close_handle();
  void watch();

  MYSQL *m_handle;
  DbLogin m_login;
  bool m_initialised = false;
  bool m_open = false;
  std::atomic<DbClock::rep> m_retry_at{0};

  std::mutex m_watch_mutex;
  std::condition_variable m_watch_cv;
  int m_guard_fd = -1; // a duplicate of the socket: never reused while the watchdog may shut it
  bool m_armed = false;
  bool m_overran = false;
  bool m_stopping = false;
  DbClock::time_point m_deadline{};
  DbClock::time_point m_wakeup = DbClock::time_point::max();
  std::thread m_watchdog;
};

} // namespace org::quillfen::server::api
