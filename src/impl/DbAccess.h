#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>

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

// Whether a client library error number means the connection is gone.
bool connection_lost(unsigned int error_number);

// One use of the shared connection. It takes connection_mutex on construction
// and owns every statement and result it makes; the destructor (or release())
// frees them and unlocks, on every path, exceptions included.
//
// Statement texts are assembled only here: names go in quoted, values are
// bound, so every text shown in a trace or failure line holds placeholders.
// A failed step writes its failure line and throws Pistache::Http::HttpError
// with the status for its class of failure (404 missing database, table or
// column; 400 refused shape or values; 503 connection lost; 500 else) and a
// short fixed text.
class DbAccess {
public:
  // The reads print the switch on standard output, the write logs it.
  enum class Trace { print, log };

  DbAccess(MYSQL *connection, std::mutex &connection_mutex);
  ~DbAccess();
  DbAccess(const DbAccess &) = delete;
  DbAccess &operator=(const DbAccess &) = delete;

  // Makes `database` the connection's default database. Always the first step;
  // a connection found lost here is reconnected and switched again, once.
  void use_database(const std::string &database, Trace trace);

  // CREATE TABLE IF NOT EXISTS with every column varchar(32); logged at info.
  void create_table(const std::string &table, const std::vector<std::string> &columns);

  // One row, columns named; logged at info. Never retried: it may have written.
  void insert_row(const std::string &table, const std::vector<std::string> &columns,
                  const std::vector<DbValue> &values);

  // The given columns (all of them when empty) of the rows whose key_column
  // equals key. The result is stored whole, the count lines are printed, and
  // the rows are copied out and freed before this returns.
  DbRows select_rows(const std::vector<std::string> &columns, const std::string &table,
                     const std::string &key_column, const std::string &key);

  // Frees what is left and unlocks now; the destructor then does nothing.
  void release();

private:
  enum class Step { use, create, insert, select };

  [[noreturn]] void fail(Step step, const std::string &sql, unsigned int error_number,
                         const char *message);
  void run_plain(Step step, const std::string &sql);
  void prepare_and_execute(Step step, const std::string &sql, const std::vector<DbValue> &values);
  void free_statement();

  MYSQL *m_connection;
  std::unique_lock<std::mutex> m_lock;
  MYSQL_STMT *m_stmt = nullptr;
  MYSQL_RES *m_metadata = nullptr;
};

} // namespace org::quillfen::server::api
