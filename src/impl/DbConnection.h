#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mysql.h>

namespace org::quillfen::server::api {

using DbClock = std::chrono::steady_clock;

// The longest one database operation takes, from its start to its last step:
// the wait for the connection, a reconnect and every step. A request that has
// already waited this long in its worker, behind the requests before it, is
// answered 503 at once instead (DbAccess), so a request is answered within twice
// this of its arrival, whatever the database does.
constexpr auto kOperationBudget = std::chrono::milliseconds(1500);
// How long the start-up connect may take.
constexpr auto kStartupConnectBound = std::chrono::seconds(2);
// While the database cannot be reached, connecting is tried at most this often;
// the operations in between are answered 503 at once.
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);
// After a statement overran, the next operation connects again at once, given
// this long: a server that answers completes its handshake in milliseconds, and
// one that does not then costs no more than this before the back-off.
constexpr auto kProbeConnectBound = std::chrono::milliseconds(300);

// What the connection opens with: the configured server, account and database.
struct DbLogin {
  std::string server;
  std::string user;
  std::string password;
  std::string database;
  unsigned int port = 0;
};

// The addresses of a server's name, as numeric text: 0, or an EAI_ error code.
using NameLookup = std::function<int(const std::string &name, std::vector<std::string> &addresses)>;
int system_name_lookup(const std::string &name, std::vector<std::string> &addresses);

// Owns the life of the one connection: opens it into the configured database
// with fixed options (no automatic reconnect, bounded timeouts, a pinned session),
// closes it when it is lost, and opens it again for the next operation.
//
// A server given by name is looked up anew for each connect, within the connect's
// deadline, and the connect goes to the address found.
//
// The statements of an operation run against its deadline even when bytes
// trickle in: between arm() and disarm(), a watchdog thread shuts the socket of
// a connection still busy at the deadline, which ends the step at once. A
// connection that cannot be watched is not used.
//
// Everything but waiting_to_reconnect() and the watchdog is used under connection_mutex
// (or at start-up, before any other thread uses the connection).
class DbConnection {
public:
  // Keeps `handle` (opened later by open()) for the operations that use it.
  DbConnection(MYSQL *handle, DbLogin login, NameLookup lookup = system_name_lookup);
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
  // The server answered a statement past the switch on this session: it serves.
  void answered() { m_fresh = false; }
  // Closes a lost connection. A session that never served a statement past the
  // switch (a node that accepts connections but cannot serve) waits
  // kReconnectInterval before the next attempt; after an overrun the next attempt
  // comes at once, bounded by kProbeConnectBound; a session that the server ended
  // is opened again at once.
  void discard();

  void arm(DbClock::time_point deadline);
  // True when the deadline passed and the socket was shut.
  bool disarm();
  bool overran();

private:
  struct PendingLookup;

  bool addresses(DbClock::time_point deadline, std::vector<std::string> &found, std::string &why);
  bool connect_to(const std::string &host, DbClock::time_point deadline, std::string &why,
                  unsigned int &error_number);
  void back_off();
  void close_handle();
  void watch();

  MYSQL *m_handle;
  DbLogin m_login;
  NameLookup m_lookup;
  std::shared_ptr<PendingLookup> m_pending; // a lookup that outlived the attempt that began it
  bool m_initialised = false;
  bool m_open = false;
  bool m_fresh = false; // opened, and no statement past the switch answered yet
  bool m_probe = false; // the last session ended in an overrun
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
