#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <mysql.h>

#include "NameResolver.h"
#include "Watchdog.h"

namespace org::quillfen::server::api {

using DbClock = std::chrono::steady_clock;

// The longest one database operation takes, from its start to its last step:
// the wait for the connection, a reconnect and every step. It ends sooner when
// its request arrived long before (see kArrivalBound).
constexpr auto kOperationBudget = std::chrono::milliseconds(1500);
// Every request is answered within this of its arrival: its operation ends
// kReplyAfterDeadline sooner, the time it takes after the deadline to unwind and
// write the reply, with room for a busy machine.
constexpr auto kArrivalBound = std::chrono::milliseconds(3000);
constexpr auto kReplyAfterDeadline = std::chrono::milliseconds(250);
// How long the start-up connect may take.
constexpr auto kStartupConnectBound = std::chrono::seconds(2);
// While the database cannot be reached, connecting is tried at most this often;
// the operations in between are answered 503 at once.
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);
// After a statement overran, the next operation connects again at once, given
// this long: a server that answers completes its handshake in milliseconds, and
// one that does not then costs no more than this before the back-off. An
// operation with less time left starts no connect: its failure would say nothing
// of the server.
constexpr auto kProbeConnectBound = std::chrono::milliseconds(300);
// The server ends each statement this long, plus a round trip, before its
// operation's deadline, so that its answer is read before the watchdog would cut it.
constexpr auto kReplyMargin = std::chrono::milliseconds(100);
// On MariaDB the session's own limit: no statement, the switch included, holds
// the one connection longer, so an operation that waited behind a slow one from
// its own start still has time for its statements. A statement whose operation
// has less time left carries a shorter limit of its own. MySQL has no such limit:
// there the watchdog's deadline bounds every step.
constexpr auto kLongestStatement = std::chrono::milliseconds(1200);
// The session's longest wait for a table's metadata lock (a pending ALTER, LOCK
// TABLES, a global read lock), which no statement time limit covers while a
// statement is prepared. The server counts it in whole seconds; a statement whose
// operation has less time left waits for none.
constexpr auto kLockWait = std::chrono::seconds(1);
// A round trip measured longer ago than this is no reason to refuse an operation:
// a database that was slow may be fast again, and only a statement can tell.
constexpr auto kRoundTripLife = std::chrono::milliseconds(500);

// What the connection opens with: the configured server, account and database.
struct DbLogin {
  std::string server;
  std::string user;
  std::string password;
  std::string database;
  unsigned int port = 0;
};

// Owns the life of the one connection: opens it into the configured database
// with fixed options (no automatic reconnect, bounded timeouts, a pinned session),
// closes it when it is lost, and opens it again for the next operation.
//
// Its life is one state, moved by one function per event. An event that finds no
// session (a loss reported again, by another path) changes nothing, so each loss
// is decided once. A loss is a cut when the watchdog shut the session at its
// deadline.
//
//   state \ event | connected | served | lost        | lost (cut)  | connect failed
//   --------------+-----------+--------+-------------+-------------+---------------
//   closed        | fresh     |        |             |             | backing_off
//   probing       | fresh     |        |             |             | backing_off
//   backing_off   | fresh     |        |             |             | backing_off
//   fresh         |           | open   | backing_off | backing_off |
//   open          |           |        | closed      | probing     |
//
//   closed       no session; the next operation connects at once.
//   probing      no session, the last one overran; the next connect is given at
//                most kProbeConnectBound.
//   backing_off  no session; operations are answered 503 at once until
//                kReconnectInterval after the failure.
//   fresh        a session that the operation under way opened, and that has not
//                answered a statement past the switch: one that fails there (a
//                node that accepts sessions but cannot serve, a server that stops
//                after the handshake) backs off.
//   open         a session that has served, or that an earlier operation (or the
//                start-up) opened: one lost while idle (wait_timeout, a proxy's
//                timeout, a kill) is opened again at once.
//
// `served`: the server answered a statement past the switch, or the operation is
// done with a session that lives. A session whose operation ran out of time
// before its statements is kept: on a slow link its connect alone may take most
// of an operation's time.
//
// The start-up connect leaves the connection open (or closed, when it failed).
//
// The statements of an operation run against its deadline even when bytes
// trickle in: between arm() and disarm(), the watchdog shuts the socket of a
// connection still busy at the deadline. A connection that cannot be watched is
// not used.
//
// A server given by name is looked up anew for each connect, and its addresses
// are tried in turn, beginning with the one that last served, until one serves;
// each is given its share of the time left, so one that takes the connection but
// never answers leaves time for the next.
//
// Everything but waiting_to_reconnect() and the watchdog is used under
// connection_mutex (or at start-up, before any other thread uses the connection).
class DbConnection {
public:
  // Keeps `handle` (opened later by open()) for the operations that use it.
  DbConnection(MYSQL *handle, DbLogin login, NameLookup lookup = system_name_lookup);
  ~DbConnection();
  DbConnection(const DbConnection &) = delete;
  DbConnection &operator=(const DbConnection &) = delete;

  // The keeper of a handle, or nullptr: a handle nobody keeps is used as it is.
  static DbConnection *of(MYSQL *handle);

  // The start-up connect, giving up at `deadline`; `why` says why it failed.
  bool open(DbClock::time_point deadline, std::string &why);

  // True while the connection is lost and the next attempt is not yet due.
  // Read without the lock, so that waiting requests are answered at once.
  bool waiting_to_reconnect(DbClock::time_point now) const;

  enum class Reopen { open, failed, no_time };
  // For an operation: `open` with a session, opened now when none is open and an
  // attempt is due. A failed attempt is logged; `no_time` when none was started
  // because the operation has too little time left.
  Reopen reopen(DbClock::time_point deadline);

  // The events of a session, as the operation using it sees them.
  void served();
  void lost();

  // About one round trip to the server, as the session has shown it lately; zero
  // when not measured for kRoundTripLife.
  DbClock::duration round_trip(DbClock::time_point now) const;
  void round_trip_took(DbClock::duration sample);

  void arm(DbClock::time_point deadline) { m_watchdog.arm(deadline); }
  // True when the deadline passed and the socket was shut.
  bool disarm() { return m_watchdog.disarm(); }
  bool cut() { return m_watchdog.fired(); }

private:
  enum class State { closed, probing, backing_off, fresh, open };

  bool connect(DbClock::time_point deadline, std::string &why);
  bool connect_to(const std::string &host, DbClock::time_point deadline, std::string &why,
                  bool &every_address_says_so);
  void connected();
  void connect_failed();
  void close_handle();

  MYSQL *m_handle;
  DbLogin m_login;
  NameResolver m_resolver;
  Watchdog m_watchdog;
  std::string m_last_served; // the address whose connect last completed
  bool m_initialised = false;
  State m_state = State::closed;
  std::atomic<DbClock::rep> m_retry_at{0};
  DbClock::duration m_round_trip{};
  DbClock::time_point m_round_trip_at{};
};

} // namespace org::quillfen::server::api
