#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>
#include <pistache/http_defs.h>

#include "DbConnection.h"

namespace org::quillfen::server::api {

// A value bound to a placeholder; nullopt binds (or reads) NULL.
using DbValue = std::optional<std::string>;

// A stored result, copied out of the client library before it is freed.
struct DbRows {
  std::vector<std::string> columns; // names by position
  std::vector<std::vector<DbValue>> rows;
};

// "`name`" with every backtick inside doubled. A name holding a NUL byte is
// refused (400): the server would cut the statement there.
std::string quote_identifier(const std::string &name);

// Whether a client library error number means that the session cannot be used
// any more: gone, ended by the server, refused by a node that cannot serve, or in
// a state the client library no longer knows.
bool connection_lost(unsigned int error_number);

// The failure of an insert into a table that is not there: nothing was stored,
// and the table may be made again. Answered as any other 404 "table not found".
struct MissingTable : Pistache::Http::HttpError {
  MissingTable() : HttpError(Pistache::Http::Code::Not_Found, "table not found") {}
};

// One use of the shared connection. It takes connection_mutex on construction
// and owns every statement and result it makes; the destructor (or release())
// frees them and unlocks, on every path, exceptions included.
//
// The whole operation (the wait for the lock, a reconnect and every step, see
// DbConnection) ends by its deadline: kOperationBudget after its construction,
// or kArrivalBound less kReplyAfterDeadline after its request arrived, whichever
// comes first. A request that arrived kOperationBudget or more before (it waited
// in its worker behind others) is answered 503 "database busy" at once, so that a
// database that is slow but answering cannot make the waits add up.
//
// On MariaDB the server ends each statement before the deadline (the session's
// limit, or a shorter one of the statement's own), and every statement's wait
// for a lock, its prepare's included, ends by then too: answered 503 "database
// busy" with the session kept, as is a statement that an operator ends (KILL
// QUERY). A step that the time left cannot hold, at the session's round trip, is
// answered so before it is sent. A lost connection is closed, and opened again (see
// DbConnection); while the database cannot be reached, operations are answered
// 503 at once.
//
// Statement texts are assembled only here: names go in quoted, values are
// bound, so every text shown in a trace or failure line holds placeholders.
// A failed step writes its failure line and throws Pistache::Http::HttpError
// with the status for its class of failure (404 missing database, table or
// column; 400 refused shape or values; 503 connection lost, database busy or
// taking no writes; 500 else) and a short fixed text.
class DbAccess {
public:
  // The reads print the switch on standard output, the write logs it.
  enum class Trace { print, log };

  // `arrived`: when the request was received whole.
  DbAccess(MYSQL *connection, std::timed_mutex &connection_mutex,
           DbClock::time_point arrived = DbClock::now());
  ~DbAccess();
  DbAccess(const DbAccess &) = delete;
  DbAccess &operator=(const DbAccess &) = delete;

  // Makes `database` the connection's default database. Always the first step.
  // A session that the server ended fails it at once, before anything of this
  // operation was written: the switch alone is then sent once more, on a fresh
  // connection. A switch that ran into the deadline is not repeated.
  void use_database(const std::string &database, Trace trace);

  // CREATE TABLE IF NOT EXISTS with every column varchar(32); logged at info.
  void create_table(const std::string &table, const std::vector<std::string> &columns);

  // One row, columns named; logged at info. A value longer than its column is
  // refused before the statement. Repeated only when the server rolled it back as
  // a deadlock (nothing stored), within the bound: else it may have written. A
  // table that is not there throws MissingTable.
  void insert_row(const std::string &table, const std::vector<std::string> &columns,
                  const std::vector<DbValue> &values);

  // The given columns (all of them when empty) of the rows whose key_column
  // equals key byte for byte. The result is stored whole, the count lines are
  // printed, and the rows are copied out and freed before this returns.
  DbRows select_rows(const std::vector<std::string> &columns, const std::string &table,
                     const std::string &key_column, const std::string &key);

  // Frees what is left and unlocks now; the destructor then does nothing.
  void release();

private:
  enum class Step { use, create, insert, select };

  [[noreturn]] void fail(Step step, const std::string &sql, unsigned int error_number,
                         const char *message);
  [[noreturn]] void give_up(Step step, unsigned int error_number);
  // The session cannot serve after this error, or the watchdog cut it.
  bool session_gone(unsigned int error_number);
  void reopen();
  unsigned int noted(unsigned int error_number);
  unsigned int run_plain(const std::string &sql);
  unsigned int run_switch(const std::string &sql);
  void ensure_time_for(int round_trips) const;
  DbClock::duration round_trip() const;
  std::string bounded(const std::string &sql) const;
  unsigned int prepare_and_execute(const std::string &sql, const std::vector<DbValue> &values);
  const char *statement_error() const;
  void free_statement();

  MYSQL *m_connection;
  DbConnection *m_keeper; // nullptr: a handle used as it is, never reopened
  DbClock::time_point m_deadline;
  std::unique_lock<std::timed_mutex> m_lock;
  MYSQL_STMT *m_stmt = nullptr;
  MYSQL_RES *m_metadata = nullptr;
};

} // namespace org::quillfen::server::api
