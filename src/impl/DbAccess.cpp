#include "DbAccess.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include <errmsg.h>
#include <mysqld_error.h>
#include <pistache/http_defs.h>

#include "Layout.h"
#include "Logger.h"

namespace org::quillfen::server::api {

namespace {

using Pistache::Http::Code;
using Pistache::Http::HttpError;

static_assert(kLockWait <= kLongestStatement,
              "a statement short of time for its limit has none for a lock");

constexpr const char *kFailureLine = "mysql_real_query failure\xEF\xBC\x81SQL(%s) error:%s\n";
constexpr const char *kStoreFailureLine =
    "mysql_store_result failure\xEF\xBC\x81SQL(%s) error(%d):%s\n";

// Fixed reply texts: they name the class of failure, never a name or a value.
HttpError lost_reply() { return HttpError(Code::Service_Unavailable, "database connection lost"); }

HttpError busy_reply() { return HttpError(Code::Service_Unavailable, "database busy"); }

HttpError read_only_reply() {
  return HttpError(Code::Service_Unavailable, "database takes no writes now");
}

HttpError failure_reply(bool select_step, unsigned int error_number) {
  if (connection_lost(error_number)) return lost_reply();
  switch (error_number) {
  case ER_LOCK_DEADLOCK: // rolled back: nothing was applied, and a later try may pass
  case ER_LOCK_WAIT_TIMEOUT:
  case ER_STATEMENT_TIMEOUT: // ended by the server at its time limit, with no effect
  case ER_QUERY_INTERRUPTED: // ended by an operator's KILL QUERY; the session lives
    return busy_reply();
  // A replica, a server in maintenance or in a failover: reads go on, and writes
  // pass again once it is writable.
  case ER_OPTION_PREVENTS_STATEMENT:
  case ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION:
    return read_only_reply();
  case ER_BAD_DB_ERROR:
  case ER_DBACCESS_DENIED_ERROR: // what the server says for an unknown database to a restricted
                                 // user
    return HttpError(Code::Not_Found, "database not found");
  case ER_NO_SUCH_TABLE:
    return HttpError(Code::Not_Found, "table not found");
  case ER_BAD_FIELD_ERROR:
    // A read names a column that is not there; a write names one the table lacks.
    if (select_step) return HttpError(Code::Not_Found, "column not found");
    return HttpError(Code::Bad_Request, "record does not fit the table");
  case ER_WRONG_VALUE_COUNT_ON_ROW:
  case ER_WRONG_VALUE_COUNT:
  case ER_FIELD_SPECIFIED_TWICE:
  case ER_NO_DEFAULT_FOR_FIELD:
  case ER_BAD_NULL_ERROR:
    return HttpError(Code::Bad_Request, "record does not fit the table");
  case ER_DATA_TOO_LONG:
  case WARN_DATA_TRUNCATED:
  case ER_TRUNCATED_WRONG_VALUE:
  case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
  case ER_INVALID_CHARACTER_STRING:
  case ER_CANT_AGGREGATE_2COLLATIONS:
    return HttpError(Code::Bad_Request, "value refused by the database");
  case ER_WRONG_DB_NAME:
  case ER_WRONG_TABLE_NAME:
  case ER_WRONG_COLUMN_NAME:
  case ER_TOO_LONG_IDENT:
  case ER_PARSE_ERROR:
    return HttpError(Code::Bad_Request, "invalid name");
  case ER_DUP_FIELDNAME:
  case ER_TOO_MANY_FIELDS:
  case ER_TOO_BIG_ROWSIZE:
  case ER_TABLE_MUST_HAVE_COLUMNS:
    return HttpError(Code::Bad_Request, "record shape refused by the database");
  default:
    return HttpError(Code::Internal_Server_Error, "database failure");
  }
}

std::string quoted_list(const std::vector<std::string> &names, const char *suffix) {
  std::string out;
  for (const auto &name : names) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(name);
    out += suffix;
  }
  return out;
}

// Ids must match byte for byte: the default collations ignore case, accents and
// trailing blanks, which would hand one subscriber another's rows. Binary strings
// compare bytes without padding, on MariaDB and MySQL alike; converting first
// makes this hold for tables of any character set made from outside too.
std::string exact_match(const std::string &key_column) {
  return "CAST(CONVERT(" + quote_identifier(key_column) +
         " USING utf8mb4) AS BINARY) = CAST(? AS BINARY)";
}

std::size_t characters(const std::string &utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

void print_line(const char *format, const char *text) {
  std::printf(format, text);
  std::fflush(stdout);
}

} // namespace

std::string quote_identifier(const std::string &name) {
  if (name.find('\0') != std::string::npos) throw HttpError(Code::Bad_Request, "invalid name");
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

bool connection_lost(unsigned int error_number) {
  // Every error of the client library itself: after one, what the session holds
  // (a statement, a half-read reply) is no longer known.
  if ((error_number >= CR_MIN_ERROR && error_number <= CR_MAX_ERROR) ||
      (error_number >= CER_MIN_ERROR && error_number <= CER_MAX_ERROR))
    return true;
  switch (error_number) {
  case ER_CONNECTION_KILLED:
  case ER_SERVER_SHUTDOWN:
  case ER_NEW_ABORTING_CONNECTION:
  case ER_ABORTING_CONNECTION:
  case ER_NET_PACKET_TOO_LARGE:
  case ER_NET_READ_ERROR:
  case ER_NET_READ_INTERRUPTED:
  case ER_NET_ERROR_ON_WRITE:
  case ER_NET_WRITE_INTERRUPTED:
  case ER_NET_PACKETS_OUT_OF_ORDER:
  case ER_UNKNOWN_STMT_HANDLER:
  // Also what a cluster node that cannot serve (no quorum, not yet synced) answers
  // to every statement, and to a write in flight when it was cut off (rolled back):
  // another node may serve, through a new connection.
  case ER_UNKNOWN_COM_ERROR:
  case ER_ERROR_DURING_COMMIT:
    return true;
  default:
    return false;
  }
}

namespace {

// The lock changes hands between the two workers on almost every request, and is
// held for a few database round trips. Sleeping on it costs a wake-up that is
// often longer than the wait itself, so a waiter first spins for about that long.
bool lock_connection(std::unique_lock<std::timed_mutex> &lock, DbClock::time_point deadline) {
  constexpr auto kSpin = std::chrono::microseconds(200);
  const auto until = DbClock::now() + kSpin;
  do {
    for (int i = 0; i < 16; ++i) {
      if (lock.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (DbClock::now() < until);
  return lock.try_lock_until(deadline);
}

// A deadlocked insert is sent again at most this many times, after these pauses.
constexpr std::chrono::milliseconds kDeadlockPauses[] = {
    std::chrono::milliseconds(1), std::chrono::milliseconds(4), std::chrono::milliseconds(16),
    std::chrono::milliseconds(64)};

} // namespace

DbAccess::DbAccess(MYSQL *connection, std::timed_mutex &connection_mutex,
                   DbClock::time_point arrived)
    : m_connection(connection), m_keeper(DbConnection::of(connection)),
      m_lock(connection_mutex, std::defer_lock) {
  const auto now = DbClock::now();
  m_deadline = std::min(now + kOperationBudget, arrived + kArrivalBound - kReplyAfterDeadline);
  // Known to be unreachable: no wait, no statement, no line; the failure that
  // made it so was logged.
  if (m_keeper != nullptr && m_keeper->waiting_to_reconnect(now)) throw lost_reply();
  // Its time is up already: serving it would only make those behind it late too.
  if (now - arrived >= kOperationBudget || now >= m_deadline) throw busy_reply();
  if (!lock_connection(m_lock, m_deadline)) throw busy_reply();
  if (m_keeper != nullptr) reopen();
}

void DbAccess::reopen() {
  switch (m_keeper->reopen(m_deadline)) {
  case DbConnection::Reopen::open:
    // Watches the socket; a deadline that passed meanwhile shuts it at once.
    m_keeper->arm(m_deadline);
    return;
  case DbConnection::Reopen::failed:
    throw lost_reply();
  case DbConnection::Reopen::no_time:
    throw busy_reply();
  }
}

DbAccess::~DbAccess() { release(); }

void DbAccess::release() {
  free_statement();
  if (m_keeper != nullptr && m_lock.owns_lock()) {
    // A deadline that passed after the last step still shut the socket.
    if (m_keeper->disarm())
      m_keeper->lost();
    else
      m_keeper->served();
  }
  if (m_lock.owns_lock()) m_lock.unlock();
}

void DbAccess::free_statement() {
  if (m_metadata != nullptr) {
    mysql_free_result(m_metadata);
    m_metadata = nullptr;
  }
  if (m_stmt != nullptr) {
    mysql_stmt_close(m_stmt); // also frees the stored result
    m_stmt = nullptr;
  }
}

bool DbAccess::session_gone(unsigned int error_number) {
  return connection_lost(error_number) || (m_keeper != nullptr && m_keeper->cut());
}

void DbAccess::fail(Step step, const std::string &sql, unsigned int error_number,
                    const char *message) {
  Logger::udsf_server()->error(kFailureLine, sql.c_str(), message);
  give_up(step, error_number);
}

// The switch alone proves nothing: a cluster node that cannot serve still switches.
unsigned int DbAccess::noted(unsigned int error_number) {
  if (m_keeper != nullptr && (error_number == 0 || !session_gone(error_number))) m_keeper->served();
  return error_number;
}

void DbAccess::give_up(Step step, unsigned int error_number) {
  const bool gone = session_gone(error_number);
  free_statement();
  if (!gone && step == Step::insert && error_number == ER_NO_SUCH_TABLE) throw MissingTable();
  if (!gone) throw failure_reply(step == Step::select, error_number);
  if (m_keeper != nullptr) m_keeper->lost();
  throw lost_reply();
}

unsigned int DbAccess::run_plain(const std::string &sql) {
  assert(m_lock.owns_lock());
  if (mysql_real_query(m_connection, sql.data(), sql.size()) == 0) return 0;
  return mysql_errno(m_connection);
}

void DbAccess::use_database(const std::string &database, Trace trace) {
  const std::string sql = "USE " + quote_identifier(database);
  // The switch and at least one statement after it.
  ensure_time_for(2);
  if (trace == Trace::print)
    print_line("------------%s------------------\n", sql.c_str());
  else
    Logger::udsf_server()->info("------------%s------------------", sql.c_str());
  unsigned int error_number = run_switch(sql);
  if (error_number == 0) return;
  if (m_keeper != nullptr && connection_lost(error_number) && !m_keeper->cut()) {
    Logger::udsf_server()->error(kFailureLine, sql.c_str(), mysql_error(m_connection));
    m_keeper->lost();
    reopen();
    ensure_time_for(2);
    error_number = run_switch(sql);
    if (error_number == 0) return;
  }
  fail(Step::use, sql, error_number, mysql_error(m_connection));
}

// The switch does nothing on the server but look the database up: its time is the
// session's round trip.
unsigned int DbAccess::run_switch(const std::string &sql) {
  const auto start = DbClock::now();
  const unsigned int error_number = run_plain(sql);
  if (m_keeper != nullptr && error_number == 0) m_keeper->round_trip_took(DbClock::now() - start);
  return error_number;
}

// An operation that cannot finish its next steps in the time left, judged from the
// session's round trips, ends before them: cut midway, it would lose the session.
void DbAccess::ensure_time_for(int round_trips) const {
  if (DbClock::now() + round_trips * round_trip() + kReplyMargin >= m_deadline) throw busy_reply();
}

DbClock::duration DbAccess::round_trip() const {
  return m_keeper != nullptr ? m_keeper->round_trip(DbClock::now()) : DbClock::duration{};
}

// The server ends the statement before the deadline, answered, with the session
// still usable: by the session's own limits, or, when the time left is shorter,
// by limits of the statement's own (MariaDB alone reads the executable comment;
// to MySQL it is a comment, and only the watchdog bounds it). The statement's
// text stays as it was for the common case, where the session's limits do.
std::string DbAccess::bounded(const std::string &sql) const {
  ensure_time_for(1);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      m_deadline - DbClock::now() - round_trip() - kReplyMargin);
  if (left >= kLongestStatement) return sql;
  const long long limit_ms = std::max<long long>(left.count(), 1);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix,
                "/*M! SET STATEMENT max_statement_time=%lld.%03lld%s FOR */ ", limit_ms / 1000,
                limit_ms % 1000, left < kLockWait ? ", lock_wait_timeout=0" : "");
  return prefix + sql;
}

void DbAccess::create_table(const std::string &table, const std::vector<std::string> &columns) {
  const std::string type = " varchar(" + std::to_string(kColumnLength) + ")";
  const std::string sql = "CREATE TABLE IF NOT EXISTS " + quote_identifier(table) + " (" +
                          quoted_list(columns, type.c_str()) + ")";
  const std::string limited = bounded(sql);
  Logger::udsf_server()->info("%s", sql.c_str());
  if (const unsigned int error_number = noted(run_plain(limited)))
    fail(Step::create, sql, error_number, mysql_error(m_connection));
}

void DbAccess::insert_row(const std::string &table, const std::vector<std::string> &columns,
                          const std::vector<DbValue> &values) {
  assert(columns.size() == values.size());
  std::string placeholders;
  for (std::size_t i = 0; i < values.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  const std::string sql = "INSERT INTO " + quote_identifier(table) + " (" +
                          quoted_list(columns, "") + ") VALUES (" + placeholders + ")";
  ensure_time_for(1);
  Logger::udsf_server()->info("%s", sql.c_str());
  // Even strict, the server cuts the blanks that pass a varchar's length with only
  // a note, and the row would then read as another record: such a value is refused
  // here, in the server's own words.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] && characters(*values[i]) > static_cast<std::size_t>(kColumnLength)) {
      const std::string why = "Data too long for column '" + columns[i] + "' at row 1";
      fail(Step::insert, sql, ER_DATA_TOO_LONG, why.c_str());
    }
  }
  for (std::size_t repeat = 0;; ++repeat) {
    const unsigned int error_number = prepare_and_execute(sql, values);
    if (error_number == 0) break;
    // A deadlock (on a cluster, also a conflict with another node's write) rolled
    // the row back: it may be sent again while the bound allows.
    if (error_number != ER_LOCK_DEADLOCK || session_gone(error_number) ||
        repeat == std::size(kDeadlockPauses) ||
        DbClock::now() + kDeadlockPauses[repeat] >= m_deadline)
      fail(Step::insert, sql, error_number, statement_error());
    Logger::udsf_server()->error(kFailureLine, sql.c_str(), statement_error());
    free_statement();
    std::this_thread::sleep_for(kDeadlockPauses[repeat]);
  }
  free_statement();
}

const char *DbAccess::statement_error() const {
  return m_stmt != nullptr ? mysql_stmt_error(m_stmt) : mysql_error(m_connection);
}

unsigned int DbAccess::prepare_and_execute(const std::string &sql,
                                           const std::vector<DbValue> &values) {
  assert(m_lock.owns_lock());
  const std::string limited = bounded(sql);
  free_statement();
  m_stmt = mysql_stmt_init(m_connection);
  if (m_stmt == nullptr)
    return mysql_errno(m_connection) != 0 ? mysql_errno(m_connection) : CR_OUT_OF_MEMORY;
  // Prepared and executed in one round trip: the same statement text and
  // parameters, with the prepare's answer read before the execute's.
  unsigned int param_count = static_cast<unsigned int>(values.size());
  mysql_stmt_attr_set(m_stmt, STMT_ATTR_PREBIND_PARAMS, &param_count);

  std::vector<MYSQL_BIND> binds(values.size());
  std::vector<unsigned long> lengths(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    MYSQL_BIND &b = binds[i];
    std::memset(&b, 0, sizeof b);
    if (values[i]) {
      lengths[i] = values[i]->size();
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char *>(values[i]->data());
      b.buffer_length = lengths[i];
      b.length = &lengths[i];
    } else {
      b.buffer_type = MYSQL_TYPE_NULL;
    }
  }
  if ((!binds.empty() && mysql_stmt_bind_param(m_stmt, binds.data()) != 0) ||
      mariadb_stmt_execute_direct(m_stmt, limited.data(), limited.size()) != 0)
    return noted(mysql_stmt_errno(m_stmt) != 0 ? mysql_stmt_errno(m_stmt) : CR_UNKNOWN_ERROR);
  return noted(0);
}

DbRows DbAccess::select_rows(const std::vector<std::string> &columns, const std::string &table,
                             const std::string &key_column, const std::string &key) {
  const std::string sql = "SELECT " +
                          (columns.empty() ? std::string("*") : quoted_list(columns, "")) +
                          " FROM " + quote_identifier(table) + " WHERE " + exact_match(key_column);
  if (const unsigned int error_number = prepare_and_execute(sql, {key}))
    fail(Step::select, sql, error_number, statement_error());

  my_bool update_max_length = 1;
  mysql_stmt_attr_set(m_stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_store_result(m_stmt) != 0) {
    const unsigned int error_number = mysql_stmt_errno(m_stmt);
    std::printf(kStoreFailureLine, sql.c_str(), static_cast<int>(error_number),
                mysql_stmt_error(m_stmt));
    std::fflush(stdout);
    give_up(Step::select, error_number);
  }
  m_metadata = mysql_stmt_result_metadata(m_stmt);
  if (m_metadata == nullptr)
    fail(Step::select, sql, mysql_stmt_errno(m_stmt), mysql_stmt_error(m_stmt));

  const unsigned int field_count = mysql_num_fields(m_metadata);
  std::printf("got:%d row:\n", static_cast<int>(mysql_stmt_num_rows(m_stmt)));
  std::printf("number of fields:%d\n", static_cast<int>(field_count));
  std::fflush(stdout);

  DbRows out;
  std::vector<MYSQL_BIND> binds(field_count);
  std::vector<std::vector<char>> buffers(field_count);
  std::vector<unsigned long> lengths(field_count);
  std::vector<my_bool> nulls(field_count);
  std::vector<my_bool> errors(field_count);
  for (unsigned int i = 0; i < field_count; ++i) {
    const MYSQL_FIELD *field = mysql_fetch_field_direct(m_metadata, i);
    out.columns.emplace_back(field->name, field->name_length);
    // Truncated columns are fetched again below, so the size is only a first guess.
    buffers[i].resize(std::max<unsigned long>(field->max_length, 64) + 1);
    MYSQL_BIND &b = binds[i];
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = buffers[i].data();
    b.buffer_length = buffers[i].size();
    b.length = &lengths[i];
    b.is_null = &nulls[i];
    b.error = &errors[i];
  }
  if (field_count > 0 && mysql_stmt_bind_result(m_stmt, binds.data()) != 0)
    fail(Step::select, sql, mysql_stmt_errno(m_stmt), mysql_stmt_error(m_stmt));

  for (;;) {
    const int rc = mysql_stmt_fetch(m_stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) fail(Step::select, sql, mysql_stmt_errno(m_stmt), mysql_stmt_error(m_stmt));
    std::vector<DbValue> row;
    row.reserve(field_count);
    for (unsigned int i = 0; i < field_count; ++i) {
      if (nulls[i]) {
        row.emplace_back(std::nullopt);
      } else if (lengths[i] <= buffers[i].size()) {
        row.emplace_back(std::string(buffers[i].data(), lengths[i]));
      } else {
        std::string whole(lengths[i], '\0');
        unsigned long whole_length = 0;
        MYSQL_BIND b;
        std::memset(&b, 0, sizeof b);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = whole.data();
        b.buffer_length = whole.size();
        b.length = &whole_length;
        if (mysql_stmt_fetch_column(m_stmt, &b, i, 0) != 0)
          fail(Step::select, sql, mysql_stmt_errno(m_stmt), mysql_stmt_error(m_stmt));
        whole.resize(std::min<unsigned long>(whole_length, whole.size()));
        row.emplace_back(std::move(whole));
      }
    }
    out.rows.push_back(std::move(row));
  }
  free_statement();
  return out;
}

} // namespace org::quillfen::server::api
