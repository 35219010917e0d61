// The database helper straight against the private MariaDB.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pistache/http_defs.h>

#include "DbAccess.h"
#include "Logger.h"
#include "impl_fixtures.h"
#include "private_mariadb.h"
#include "tcp_relay.h"

using namespace org::quillfen::server::api;
using impl_test::q;

namespace {

void ensure_logger() {
  if (Logger::udsf_server() == nullptr) Logger::init("UDSF", false, false);
}

// True when another thread can take the lock right now.
bool lock_free(std::timed_mutex &m) {
  bool free = false;
  std::thread([&] {
    if (m.try_lock()) {
      free = true;
      m.unlock();
    }
  }).join();
  return free;
}

class DbAccessTest : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_DB();
    ensure_logger();
    db = std::make_unique<udsf_test::ScopedDatabase>("udsf_dbaccess");
    conn = std::make_unique<udsf_test::Sql>();
  }
  // Holds the connection from now for `how_long`, as another worker's operation
  // would; no thread for none.
  std::thread hold_connection(std::chrono::milliseconds how_long) {
    if (how_long.count() == 0) return {};
    mutex.lock();
    return std::thread([this, how_long] {
      std::this_thread::sleep_for(how_long);
      mutex.unlock();
    });
  }

  std::unique_ptr<udsf_test::ScopedDatabase> db;
  std::unique_ptr<udsf_test::Sql> conn;
  std::timed_mutex mutex;
};

} // namespace

TEST(QuoteIdentifier, DoublesBackticksAndRefusesNul) {
  const struct {
    std::string name, quoted;
  } cases[] = {
      {"a", "`a`"},         {"a`b", "`a``b`"},
      {"``", "``````"},     {"x` ; DROP TABLE t; -- ", "`x`` ; DROP TABLE t; -- `"},
      {"%s'\"", "`%s'\"`"},
  };
  for (const auto &c : cases) EXPECT_EQ(quote_identifier(c.name), c.quoted) << c.name;
  try {
    quote_identifier(std::string("a\0b", 3));
    ADD_FAILURE() << "a NUL byte went into a statement";
  } catch (const Pistache::Http::HttpError &e) {
    EXPECT_EQ(e.code(), 400);
  }
}

TEST_F(DbAccessTest, HoldsTheLockForItsLifetimeOnly) {
  {
    DbAccess access(conn->handle(), mutex);
    EXPECT_FALSE(lock_free(mutex));
    access.use_database(db->name(), DbAccess::Trace::log);
    access.release();
    EXPECT_TRUE(lock_free(mutex));
  }
  EXPECT_TRUE(lock_free(mutex));
}

// Hostile names become columns and tables of exactly that name; nothing else runs.
TEST_F(DbAccessTest, HostileNamesStayNames) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".canary (c int)");
  const std::string table = "t`; DROP TABLE canary; --";
  const std::vector<std::string> columns = {"a`b", "c'd", "e\"f;", "%s%n", "\xC3\xBC\xE2\x82\xAC"};
  const std::vector<DbValue> values = {std::string("v1"), std::string("'); DROP TABLE canary; --"),
                                       std::nullopt, std::string("%s"), std::string("\xC3\xA9")};
  DbRows rows;
  {
    DbAccess access(conn->handle(), mutex);
    access.use_database(db->name(), DbAccess::Trace::log);
    access.create_table(table, columns);
    access.insert_row(table, columns, values);
    rows = access.select_rows({}, table, "a`b", "v1");
  }
  EXPECT_EQ(conn->columns(db->name(), table), columns);
  EXPECT_EQ(conn->rows("SELECT COUNT(*) FROM " + q(db->name()) + ".canary").size(), 1u);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.columns, columns);
  EXPECT_EQ(rows.rows[0], values);
}

TEST_F(DbAccessTest, ReadsNullAndValuesLargerThanTheFirstBuffer) {
  const std::string big(100000, 'x');
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (imsi varchar(8), v mediumtext, n int)");
  conn->exec("INSERT INTO " + q(db->name()) +
             ".t VALUES ('i', REPEAT('x', 100000), 42), ('i', NULL, NULL)");
  DbAccess access(conn->handle(), mutex);
  access.use_database(db->name(), DbAccess::Trace::print);
  const DbRows rows = access.select_rows({"v", "n"}, "t", "imsi", "i");
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0][0], big);
  EXPECT_EQ(rows.rows[0][1], std::string("42"));
  EXPECT_EQ(rows.rows[1][0], std::nullopt);
  EXPECT_EQ(rows.rows[1][1], std::nullopt);
}

// Each failed step answers with the status and text of its class of failure, and
// unlocks. What an operator does every day (a KILL QUERY, a server made read-only)
// is 503, not 500.
TEST_F(DbAccessTest, FailedStepsMapToStatusesAndUnlock) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (a varchar(32))");
  const std::string name = db->name();
  const std::string own_id = conn->rows("SELECT CONNECTION_ID()").at(0).at(0).value();
  // Ends this session's statement once it waits on the lock that `locker` holds.
  const auto kill_query_when_waiting = [&](udsf_test::Sql &locker) {
    return std::thread([&locker, own_id] {
      for (int i = 0; i < 500; ++i) {
        if (!locker
                 .rows("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + own_id +
                       " AND STATE LIKE 'Waiting for table%'")
                 .empty()) {
          locker.exec("KILL QUERY " + own_id);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  };
  using Step = std::function<void(DbAccess &)>;
  const struct {
    const char *what;
    Step step;
    int status;
    const char *text;
  } cases[] = {
      {"unknown database",
       [&](DbAccess &a) { a.use_database(name + "_none", DbAccess::Trace::print); }, 404,
       "database not found"},
      {"name too long",
       [&](DbAccess &a) { a.use_database(std::string(65, 'd'), DbAccess::Trace::print); }, 400,
       "invalid name"},
      {"no table",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::print);
         a.select_rows({}, "none", "a", "v");
       },
       404, "table not found"},
      {"no column",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::print);
         a.select_rows({}, "t", "RECORD_ID", "v");
       },
       404, "column not found"},
      {"insert of a column the table lacks",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.insert_row("t", {"b"}, {std::string("v")});
       },
       400, "record does not fit the table"},
      {"value too long",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.insert_row("t", {"a"}, {std::string(33, 'v')});
       },
       400, "value refused by the database"},
      {"duplicate column",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.create_table("u", {"a", "A"});
       },
       400, "record shape refused by the database"},
      {"column name too long",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.create_table("u", {std::string(65, 'c')});
       },
       400, "invalid name"},
      {"a write in a read-only transaction",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         conn->exec("SET SESSION TRANSACTION READ ONLY");
         a.insert_row("t", {"a"}, {std::string("ro")});
       },
       503, "database takes no writes now"},
      {"an insert waiting on a table lock, ended by KILL QUERY",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         udsf_test::Sql locker;
         locker.exec("LOCK TABLES " + q(name) + ".t WRITE");
         std::thread killer = kill_query_when_waiting(locker);
         try {
           a.insert_row("t", {"a"}, {std::string("killed")});
         } catch (...) {
           killer.join();
           throw;
         }
         killer.join();
       },
       503, "database busy"},
  };
  for (const auto &c : cases) {
    conn->exec("SET SESSION TRANSACTION READ WRITE");
    try {
      DbAccess access(conn->handle(), mutex);
      c.step(access);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Pistache::Http::HttpError &e) {
      EXPECT_EQ(e.code(), c.status) << c.what;
      EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    }
    EXPECT_TRUE(lock_free(mutex)) << c.what;
  }
  conn->exec("SET SESSION TRANSACTION READ WRITE");
  // Neither ended statement stored anything, and the session serves on.
  EXPECT_TRUE(conn->rows("SELECT a FROM " + q(name) + ".t").empty());
  EXPECT_EQ(conn->rows("SELECT CONNECTION_ID()").at(0).at(0).value(), own_id);
}

TEST_F(DbAccessTest, LostConnectionIs503) {
  udsf_test::Sql victim;
  const auto victim_id = victim.rows("SELECT CONNECTION_ID()").at(0).at(0).value();
  conn->exec("KILL CONNECTION " + victim_id);
  try {
    DbAccess access(victim.handle(), mutex);
    access.use_database(db->name(), DbAccess::Trace::print);
    ADD_FAILURE() << "a killed connection answered";
  } catch (const Pistache::Http::HttpError &e) {
    EXPECT_EQ(e.code(), 503);
  }
  EXPECT_TRUE(lock_free(mutex));
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The status an operation ends with: 0 when it completes.
int status_of(const std::function<void()> &operation) {
  try {
    operation();
    return 0;
  } catch (const Pistache::Http::HttpError &e) {
    return e.code();
  }
}

// A connection kept as udsfd keeps its own: opened into the test's database and
// opened again by the operation after it is lost.
class KeptConnection : public DbAccessTest {
protected:
  void SetUp() override {
    DbAccessTest::SetUp();
    if (IsSkipped()) return;
    const udsf_test::DbSettings s = udsf_test::db_settings();
    keeper = std::make_unique<DbConnection>(
        &handle, DbLogin{s.host, s.user, s.password, db->name(), s.port});
    std::string why;
    ASSERT_TRUE(keeper->open(Clock::now() + kStartupConnectBound, why)) << why;
  }
  // udsfd's session, found by the database it last switched to.
  void kill_session_in(const std::string &database) {
    const auto ids = conn->rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                database + "' AND ID <> CONNECTION_ID()");
    ASSERT_EQ(ids.size(), 1u);
    conn->exec("KILL CONNECTION " + ids[0].at(0).value());
  }

  MYSQL handle;
  std::unique_ptr<DbConnection> keeper;
};

} // namespace

// An operation ends by whichever comes first: its own budget, or the bound from
// its request's arrival. A request that has already waited its budget in its
// worker is answered at once, however free the connection.
TEST_F(DbAccessTest, OperationEndsByItsBudgetOrItsRequestsBound) {
  using std::chrono::milliseconds;
  const struct {
    const char *what;
    milliseconds waited; // before its operation began
  } cases[] = {
      {"a request that waited its budget", kOperationBudget},
      {"a request that waited a little less", kOperationBudget - milliseconds(1)},
      {"a request that arrived now", milliseconds(0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // With the connection held elsewhere, the operation waits for it until its deadline.
    mutex.lock();
    std::atomic<bool> release{false};
    std::thread holder([&] {
      while (!release) std::this_thread::sleep_for(milliseconds(5));
      mutex.unlock();
    });
    const auto start = Clock::now();
    std::string reply;
    try {
      DbAccess access(conn->handle(), mutex, start - c.waited);
    } catch (const Pistache::Http::HttpError &e) {
      reply = std::to_string(e.code()) + " " + e.what();
    }
    const double took = seconds_since(start);
    release = true;
    holder.join();
    EXPECT_EQ(reply, "503 database busy");
    if (c.waited >= kOperationBudget) {
      EXPECT_LT(took, 0.25) << "not answered at once";
    } else {
      const double deadline =
          std::chrono::duration<double>(
              std::min<Clock::duration>(kOperationBudget,
                                        kArrivalBound - kReplyAfterDeadline - c.waited))
              .count();
      EXPECT_GE(took, deadline - 0.05);
      EXPECT_LT(took, deadline + 0.18);
    }
  }
}

// A reconnect lands in the configured database, never in the realm used last,
// which may be gone; only the switch is sent again on the new connection.
TEST_F(KeptConnection, ReopensIntoTheConfiguredDatabase) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".home (imsi varchar(8), v varchar(8))");
  conn->exec("INSERT INTO " + q(db->name()) + ".home VALUES ('i', 'home')");
  udsf_test::ScopedDatabase other("udsf_dbaccess_other");
  auto read_home = [&] {
    DbAccess access(&handle, mutex);
    return access.select_rows({"v"}, "home", "imsi", "i");
  };
  // A session that has served (a fresh one that is lost waits its turn instead).
  ASSERT_EQ(read_home().rows.size(), 1u);
  {
    DbAccess access(&handle, mutex);
    access.use_database(other.name(), DbAccess::Trace::print);
  }
  kill_session_in(other.name());
  // A statement other than the switch is not sent again: this one is lost.
  EXPECT_EQ(status_of([&] { read_home(); }), 503);
  EXPECT_TRUE(lock_free(mutex));
  const DbRows rows = read_home();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], std::string("home"));

  // A switch that finds its session ended is sent once more, and goes on.
  kill_session_in(db->name());
  DbAccess access(&handle, mutex);
  access.use_database(other.name(), DbAccess::Trace::log);
  access.create_table("t", {"a"});
  access.insert_row("t", {"a"}, {std::string("after")});
  access.release();
  EXPECT_EQ(conn->rows("SELECT a FROM " + q(other.name()) + ".t"),
            (std::vector<udsf_test::Row>{{"after"}}));
}

// A statement that runs long on a server that still answers is ended by the
// server before the deadline, at once or after its operation waited for the
// connection: 503 "database busy", and the session lives on to serve the next
// operations.
TEST_F(KeptConnection, SlowStatementIsEndedByTheServerAndTheSessionLives) {
  conn->exec("CREATE VIEW " + q(db->name()) + ".slow AS SELECT SLEEP(3) AS imsi, 'v' AS v");
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (imsi varchar(8))");
  const unsigned long session = mysql_thread_id(&handle);
  const double budget = std::chrono::duration<double>(kOperationBudget).count();
  for (const auto waited : {std::chrono::milliseconds(0), std::chrono::milliseconds(1000)}) {
    SCOPED_TRACE("after a wait of " + std::to_string(waited.count()) + " ms");
    std::thread holder = hold_connection(waited);
    const auto start = Clock::now();
    std::string reply;
    try {
      DbAccess access(&handle, mutex);
      access.select_rows({}, "slow", "imsi", "x");
    } catch (const Pistache::Http::HttpError &e) {
      reply = std::to_string(e.code()) + " " + e.what();
    }
    const double took = seconds_since(start);
    if (holder.joinable()) holder.join();
    EXPECT_EQ(reply, "503 database busy");
    EXPECT_GE(took, budget - 0.5) << "ended long before its deadline";
    EXPECT_LT(took, budget + 1.0) << "the step outlived its deadline";
    EXPECT_TRUE(lock_free(mutex));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(status_of([&] {
                  DbAccess access(&handle, mutex);
                  EXPECT_TRUE(access.select_rows({}, "t", "imsi", "x").rows.empty());
                }),
                0)
          << "operation " << i << " after the slow one";
    }
    EXPECT_EQ(mysql_thread_id(&handle), session) << "the session was lost";
  }
}

// Every wait for a lock ends within its operation with 503 "database busy" and the
// session kept: a table's metadata lock behind a pending ALTER (which the prepare
// waits for, where no statement limit reaches), a table under LOCK TABLES, a row
// lock; at once or after the operation waited for the connection.
TEST_F(KeptConnection, LockWaitsEndWithinTheOperationAndTheSessionLives) {
  const std::string d = q(db->name());
  conn->exec("CREATE TABLE " + d + ".t (imsi varchar(8))");
  conn->exec("CREATE TABLE " + d + ".other (imsi varchar(8))");
  const unsigned long session = mysql_thread_id(&handle);
  const auto waiting_for = [&](const std::string &state, const std::string &statement) {
    for (int i = 0; i < 500; ++i) {
      if (!conn->rows("SELECT ID FROM information_schema.PROCESSLIST WHERE STATE LIKE '" + state +
                      "%' AND INFO LIKE '" + statement + "%'")
               .empty())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const auto read = [&](DbAccess &a) { a.select_rows({}, "t", "imsi", "x"); };
  const auto write = [&](DbAccess &a) { a.insert_row("t", {"imsi"}, {std::string("locked")}); };
  enum class Lock { pending_alter, lock_tables, row_lock };
  const struct {
    const char *what;
    Lock lock;
    std::function<void(DbAccess &)> step;
  } cases[] = {
      {"a read behind a pending ALTER", Lock::pending_alter, read},
      {"a write behind a pending ALTER", Lock::pending_alter, write},
      {"a write to a table under LOCK TABLES", Lock::lock_tables, write},
      {"a write waiting on a row lock", Lock::row_lock, write},
  };
  for (const auto &c : cases) {
    for (const auto waited : {std::chrono::milliseconds(0), std::chrono::milliseconds(1000)}) {
      SCOPED_TRACE(std::string(c.what) + ", after a wait of " + std::to_string(waited.count()) +
                   " ms");
      udsf_test::Sql holder, alterer;
      std::thread alter;
      switch (c.lock) {
      case Lock::pending_alter:
        holder.exec("START TRANSACTION");
        holder.rows("SELECT * FROM " + d + ".t");
        alter = std::thread([&] { alterer.exec("ALTER TABLE " + d + ".t ADD COLUMN n int"); });
        ASSERT_TRUE(waiting_for("Waiting for table metadata lock", "ALTER TABLE " + d));
        break;
      case Lock::lock_tables:
        holder.exec("LOCK TABLES " + d + ".t WRITE");
        break;
      case Lock::row_lock:
        holder.exec("START TRANSACTION");
        holder.rows("SELECT * FROM " + d + ".t FOR UPDATE");
        break;
      }
      std::thread connection_holder = hold_connection(waited);
      std::string reply;
      const auto start = Clock::now();
      try {
        DbAccess access(&handle, mutex);
        access.use_database(db->name(), DbAccess::Trace::print);
        c.step(access);
      } catch (const Pistache::Http::HttpError &e) {
        reply = std::to_string(e.code()) + " " + e.what();
      }
      const double took = seconds_since(start);
      if (connection_holder.joinable()) connection_holder.join();
      holder.exec(c.lock == Lock::lock_tables ? "UNLOCK TABLES" : "COMMIT");
      if (alter.joinable()) alter.join();
      if (c.lock == Lock::pending_alter) conn->exec("ALTER TABLE " + d + ".t DROP COLUMN n");

      EXPECT_EQ(reply, "503 database busy");
      EXPECT_LT(took, std::chrono::duration<double>(kOperationBudget).count() + 1.0);
      EXPECT_EQ(status_of([&] {
                  DbAccess access(&handle, mutex);
                  access.select_rows({}, "other", "imsi", "x");
                }),
                0);
      EXPECT_EQ(mysql_thread_id(&handle), session) << "the session was lost";
    }
  }
  EXPECT_TRUE(conn->rows("SELECT imsi FROM " + d + ".t").empty()) << "a refused write was stored";
}

// A session lost while idle (the server's wait_timeout, a proxy's timeout, a kill)
// is opened again by the operation that finds it gone: the start-up's, one that
// has served, and one that an operation opened, whether that operation went no
// further than the switch or lost it after a statement had served.
TEST_F(KeptConnection, SessionLostWhileIdleIsOpenedAgainAtOnce) {
  const auto serve = [&] {
    DbAccess access(&handle, mutex);
    access.use_database(db->name(), DbAccess::Trace::print);
    access.create_table("t", {"a"});
  };
  const auto kill = [&] { kill_session_in(db->name()); };
  // Each leaves the session lost while idle.
  const struct {
    const char *what;
    std::function<void()> lose;
  } cases[] = {
      {"the start-up session", kill},
      {"a session that served",
       [&] {
         serve();
         kill();
       }},
      {"a session opened by an operation that went no further than the switch",
       [&] {
         kill();
         {
           DbAccess access(&handle, mutex);
           access.use_database(db->name(), DbAccess::Trace::print);
         }
         kill();
       }},
      {"a session opened by an operation that lost it after a statement served",
       [&] {
         kill();
         EXPECT_EQ(status_of([&] {
                     DbAccess access(&handle, mutex);
                     access.use_database(db->name(), DbAccess::Trace::print);
                     access.create_table("t", {"a"});
                     kill();
                     access.create_table("t", {"a"});
                   }),
                   503);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.lose();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status_of(serve), 0) << "operation " << i;
  }
}

// The session is pinned whatever the server's defaults: a server that commits
// nothing by itself, speaks latin1 and turns empty strings into NULL still gets a
// session that commits each statement, in utf8mb4, strict and in no other mode,
// with its lock waits and statements bounded; an empty value is stored and read
// back as it was sent.
TEST_F(DbAccessTest, SessionSettingsArePinned) {
  udsf_test::PrivateMariaDb odd;
  ASSERT_TRUE(odd.start()) << "the private MariaDB did not start: " << odd.script_errors();
  odd.exec("CREATE DATABASE pinned_r");
  odd.exec(
      "SET GLOBAL autocommit = 0, GLOBAL sql_mode = 'EMPTY_STRING_IS_NULL,ANSI_QUOTES', "
      "GLOBAL lock_wait_timeout = 3600, GLOBAL max_statement_time = 0, "
      "GLOBAL character_set_server = latin1, GLOBAL collation_server = latin1_swedish_ci, "
      "GLOBAL character_set_client = latin1, GLOBAL character_set_connection = latin1, "
      "GLOBAL character_set_results = latin1, GLOBAL collation_connection = latin1_swedish_ci");
  const udsf_test::DbSettings s = udsf_test::db_settings();
  MYSQL handle;
  DbConnection keeper(&handle, DbLogin{"127.0.0.1", s.user, s.password, "pinned_r", odd.port()});
  std::string why;
  ASSERT_TRUE(keeper.open(Clock::now() + kStartupConnectBound, why)) << why;
  ASSERT_EQ(mysql_query(&handle, "SELECT @@SESSION.autocommit, @@SESSION.character_set_client, "
                                 "@@SESSION.character_set_connection, "
                                 "@@SESSION.character_set_results, @@SESSION.sql_mode, "
                                 "@@SESSION.lock_wait_timeout, @@SESSION.max_statement_time"),
            0)
      << mysql_error(&handle);
  MYSQL_RES *res = mysql_store_result(&handle);
  ASSERT_NE(res, nullptr);
  MYSQL_ROW row = mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  const std::vector<std::string> got(row, row + 7);
  mysql_free_result(res);
  EXPECT_EQ(
      got, (std::vector<std::string>{"1", "utf8mb4", "utf8mb4", "utf8mb4",
                                     "STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION", "1", "1.200000"}));

  const std::vector<std::string> columns = {"RECORD_ID", "v"};
  const std::vector<DbValue> empty = {std::string(), std::string()};
  DbRows rows;
  {
    DbAccess access(&handle, mutex);
    access.use_database("pinned_r", DbAccess::Trace::log);
    access.create_table("t", columns);
    access.insert_row("t", columns, empty);
    rows = access.select_rows({}, "t", "RECORD_ID", "");
  }
  ASSERT_EQ(rows.rows.size(), 1u) << "a record whose id is empty cannot be read";
  EXPECT_EQ(rows.rows[0], empty);
  EXPECT_EQ(odd.column("SELECT CONCAT(ISNULL(RECORD_ID), ISNULL(v)) FROM pinned_r.t"),
            std::vector<std::string>{"00"})
      << "an empty value was stored as NULL";
}

namespace {

// A connection kept as udsfd keeps its own, through a relay that can stop the
// server's answers.
class RelayedConnection : public DbAccessTest {
protected:
  void SetUp() override {
    DbAccessTest::SetUp();
    if (IsSkipped()) return;
    const udsf_test::DbSettings s = udsf_test::db_settings();
    relay = std::make_unique<udsf_test::TcpRelay>(static_cast<uint16_t>(s.port));
    keeper = std::make_unique<DbConnection>(
        &handle, DbLogin{"127.0.0.1", s.user, s.password, db->name(), relay->port()});
    std::string why;
    ASSERT_TRUE(keeper->open(Clock::now() + kStartupConnectBound, why)) << why;
  }
  int read() {
    return status_of([&] {
      DbAccess access(&handle, mutex);
      access.use_database(db->name(), DbAccess::Trace::print);
      access.select_rows({}, "t", "a", "x");
    });
  }

  MYSQL handle;
  std::unique_ptr<udsf_test::TcpRelay> relay;
  std::unique_ptr<DbConnection> keeper;
};

} // namespace

// A server that stops answering between the handshake and the first statement of
// a new session, or ends every new session there: that loss (a cut, or a loss
// the session reports itself) is decided once, as a back-off, and the operations
// until it ends are answered 503 at once, without a connect.
TEST_F(RelayedConnection, NewSessionThatFailsAfterTheHandshakeBacksOff) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (a varchar(8))");
  const struct {
    const char *what;
    void (udsf_test::TcpRelay::*fault)();
  } cases[] = {{"stalled", &udsf_test::TcpRelay::stall_after_login},
               {"dropped", &udsf_test::TcpRelay::drop_after_login}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read(), 0);
    ((*relay).*c.fault)();
    conn->exec("KILL CONNECTION " + std::to_string(mysql_thread_id(&handle)));
    EXPECT_EQ(read(), 503) << "the new session's switch was answered";
    const int connections = relay->connections();
    const auto start = Clock::now();
    EXPECT_EQ(read(), 503);
    EXPECT_LT(seconds_since(start), 0.25) << "the back-off did not hold";
    EXPECT_EQ(relay->connections(), connections) << "connected again during the back-off";

    relay->flow();
    std::this_thread::sleep_for(kReconnectInterval);
    EXPECT_EQ(read(), 0);
  }
}

// After an overrun the next connect is bounded by kProbeConnectBound, so a server
// that stopped costs the probing request that much rather than a whole budget;
// the back-off follows.
TEST_F(RelayedConnection, ProbeAfterAnOverrunIsBounded) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (a varchar(8))");
  ASSERT_EQ(read(), 0);
  relay->silence();
  EXPECT_EQ(read(), 503) << "a stopped server's session answered";
  auto start = Clock::now();
  EXPECT_EQ(read(), 503);
  const double probe = std::chrono::duration<double>(kProbeConnectBound).count();
  EXPECT_GE(seconds_since(start), probe - 0.05) << "no connect was tried";
  EXPECT_LT(seconds_since(start), probe + 0.5) << "the probe was not bounded";
  start = Clock::now();
  EXPECT_EQ(read(), 503);
  EXPECT_LT(seconds_since(start), 0.25) << "the failed probe started no back-off";

  relay->flow();
  std::this_thread::sleep_for(kReconnectInterval);
  EXPECT_EQ(read(), 0);
}

// An operation with too little time left for a connect, behind one that was cut,
// starts none: a connect cut short by its own deadline would say nothing of the
// server. It answers 503 "database busy", and the next operation probes and is served.
TEST_F(RelayedConnection, ConnectWithoutTimeIsNotStartedAndStartsNoBackOff) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (a varchar(8))");
  ASSERT_EQ(read(), 0);
  relay->silence();
  EXPECT_EQ(read(), 503) << "a stopped server's session answered";
  relay->flow();
  const int connections = relay->connections();
  std::string reply;
  try {
    // Its request arrived so long ago that 0.2 s are left of its bound.
    DbAccess access(&handle, mutex,
                    Clock::now() - (kArrivalBound - kReplyAfterDeadline) +
                        std::chrono::milliseconds(200));
    access.use_database(db->name(), DbAccess::Trace::print);
  } catch (const Pistache::Http::HttpError &e) {
    reply = std::to_string(e.code()) + " " + e.what();
  }
  EXPECT_EQ(reply, "503 database busy");
  EXPECT_EQ(relay->connections(), connections) << "a connect was started without the time for it";
  EXPECT_EQ(read(), 0) << "the next operation was backed off";
}

namespace {

// A lookup that finds `found` (the test server's address) for any name, the
// first time only after `first_stall`.
struct SlowLookup {
  std::chrono::milliseconds first_stall;
  std::vector<std::string> found = {"127.0.0.1"};
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  int operator()(const std::string &, std::vector<std::string> &addresses) const {
    if (++*calls == 1) std::this_thread::sleep_for(first_stall);
    addresses = found;
    return 0;
  }
};

// A keeper of `handle` for the test server under a name only `lookup` knows.
std::unique_ptr<DbConnection> named_keeper(MYSQL &handle, const std::string &database,
                                           const SlowLookup &lookup) {
  const udsf_test::DbSettings s = udsf_test::db_settings();
  return std::make_unique<DbConnection>(
      &handle, DbLogin{"udsf-db.invalid", s.user, s.password, database, s.port}, lookup);
}

} // namespace

// A server given by name is looked up for each connect, and the connect goes to
// the address found: the name itself means nothing to the system's resolver.
TEST_F(DbAccessTest, NamedServerIsLookedUpAtEachConnect) {
  MYSQL handle;
  SlowLookup lookup{std::chrono::milliseconds(0)};
  const auto keeper = named_keeper(handle, db->name(), lookup);
  std::string why;
  ASSERT_TRUE(keeper->open(Clock::now() + kStartupConnectBound, why)) << why;
  EXPECT_EQ(*lookup.calls, 1);
  {
    // Past the switch, so that the session has served and is opened again at once.
    DbAccess access(&handle, mutex);
    access.use_database(db->name(), DbAccess::Trace::log);
    access.create_table("t", {"a"});
  }
  const auto ids = conn->rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                              db->name() + "' AND ID <> CONNECTION_ID()");
  ASSERT_EQ(ids.size(), 1u);
  conn->exec("KILL CONNECTION " + ids[0].at(0).value());
  DbAccess access(&handle, mutex);
  access.use_database(db->name(), DbAccess::Trace::print);
  EXPECT_EQ(*lookup.calls, 2) << "the reconnect did not look the name up again";
}

// A lookup that stalls holds no connect past its deadline; it counts as a
// failed connect, and a lookup still running is waited for, not begun again.
TEST_F(DbAccessTest, StalledNameLookupIsBoundedAndBacksOff) {
  MYSQL handle;
  SlowLookup lookup{std::chrono::milliseconds(2500)};
  const auto keeper = named_keeper(handle, db->name(), lookup);
  std::string why;
  auto start = Clock::now();
  EXPECT_FALSE(keeper->open(start + std::chrono::milliseconds(500), why));
  EXPECT_LT(seconds_since(start), 1.5) << "the connect waited for the lookup";
  EXPECT_NE(why.find("name"), std::string::npos) << why;

  start = Clock::now();
  EXPECT_EQ(status_of([&] { DbAccess access(&handle, mutex); }), 503);
  EXPECT_LT(seconds_since(start), 2.5) << "the operation outlived its bound";
  EXPECT_TRUE(lock_free(mutex));
  start = Clock::now();
  EXPECT_EQ(status_of([&] { DbAccess access(&handle, mutex); }), 503);
  EXPECT_LT(seconds_since(start), 0.25) << "the failed lookup started no back-off";
  EXPECT_EQ(*lookup.calls, 1);

  // Once the lookup has answered, the next attempt connects to what it found.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(status_of([&] {
              DbAccess access(&handle, mutex);
              access.use_database(db->name(), DbAccess::Trace::print);
            }),
            0);
}

// Without a duplicate of its socket the watchdog cannot cut a step, so such a
// connection is closed and the connect fails, saying why.
TEST_F(DbAccessTest, ConnectionThatCannotBeWatchedIsNotUsed) {
  const udsf_test::DbSettings s = udsf_test::db_settings();
  MYSQL handle;
  DbConnection keeper(&handle, DbLogin{s.host, s.user, s.password, db->name(), s.port});
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor but one taken: the connect's socket gets it, its duplicate none.
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  std::string why;
  const bool opened = keeper.open(Clock::now() + kStartupConnectBound, why);
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_FALSE(opened);
  EXPECT_NE(why.find("cannot be watched"), std::string::npos) << why;
  EXPECT_TRUE(keeper.open(Clock::now() + kStartupConnectBound, why)) << why;
}

// An insert that the server rolls back as a deadlock victim stored nothing, so
// it is sent again and stored once.
TEST_F(KeptConnection, DeadlockedInsertIsRepeatedAndStoredOnce) {
  const std::string d = q(db->name());
  conn->exec("CREATE TABLE " + d + ".gate (id int PRIMARY KEY, n int) ENGINE=InnoDB");
  conn->exec("INSERT INTO " + d + ".gate VALUES (1, 0), (2, 0)");
  conn->exec("CREATE TABLE " + d + ".heavy (n int) ENGINE=InnoDB");
  conn->exec("CREATE TABLE " + d + ".s (a varchar(32)) ENGINE=InnoDB");
  // The insert takes gate 2, then waits for gate 1.
  conn->exec("CREATE TRIGGER " + d + ".s_gate BEFORE INSERT ON " + d +
             ".s FOR EACH ROW BEGIN UPDATE " + d + ".gate SET n = n + 1 WHERE id = 2; UPDATE " + d +
             ".gate SET n = n + 1 WHERE id = 1; END");
  const auto deadlocks = [&] {
    return std::stoll(conn->rows("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'").at(0).at(1).value());
  };
  const long long deadlocks_before = deadlocks();
  udsf_test::Sql locker;
  locker.exec("BEGIN");
  // Many changed rows make the locker the larger transaction, which the server keeps.
  locker.exec("INSERT INTO " + d + ".heavy SELECT seq FROM " + d + ".seq_1_to_2000");
  locker.exec("UPDATE " + d + ".gate SET n = n + 1 WHERE id = 1");

  std::atomic<int> status{-1};
  std::thread writer([&] {
    status = status_of([&] {
      DbAccess access(&handle, mutex);
      access.use_database(db->name(), DbAccess::Trace::log);
      access.insert_row("s", {"a"}, {std::string("x")});
    });
  });
  // The trigger's wait for gate 1 (the lock views do not list it reliably).
  const auto waiting = [&] {
    return !conn->rows("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                       "AND STATE = 'Updating' AND INFO LIKE '%gate%id = 1'")
                .empty();
  };
  for (int i = 0; i < 400 && !waiting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Closes the cycle: the insert is the victim, and its repeat then waits for gate 2.
  std::string locker_failure;
  try {
    locker.exec("UPDATE " + d + ".gate SET n = n + 1 WHERE id = 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    locker.exec("COMMIT");
  } catch (const std::exception &e) {
    locker_failure = e.what();
  }
  writer.join();
  ASSERT_EQ(locker_failure, "") << "the insert was not the victim";

  EXPECT_EQ(status, 0) << "the repeated insert did not complete";
  EXPECT_EQ(conn->rows("SELECT COUNT(*) FROM " + d + ".s").at(0).at(0), std::string("1"));
  EXPECT_GE(deadlocks() - deadlocks_before, 1) << "no deadlock happened";
}

// A name whose first address is dead, refusing, taking the connection and never
// answering, or a server that refuses it (too many connections): the start-up
// reaches the next within its bound and serves, and once the session is killed
// the reconnect begins with the address that served. When every address fails,
// the reason names each one.
TEST_F(DbAccessTest, EveryAddressOfANameIsTried) {
  const udsf_test::DbSettings s = udsf_test::db_settings();
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (a varchar(8))");
  // Nothing listens on 127.0.0.2 at the server's port; the relay on 127.0.0.3 passes
  // no byte of the server's; the one on 127.0.0.4 leads to a server that has no
  // connection left.
  udsf_test::TcpRelay silent(static_cast<uint16_t>(s.port), "127.0.0.3",
                             static_cast<uint16_t>(s.port));
  silent.silence();
  udsf_test::PrivateMariaDb full_server;
  ASSERT_TRUE(full_server.start()) << full_server.script_errors();
  full_server.exec("SET GLOBAL max_connections = 10");
  std::vector<std::unique_ptr<MYSQL, decltype(&mysql_close)>> taken;
  // Its account may take one more than the limit, as an administrator's.
  for (int i = 0; i < 11; ++i) taken.emplace_back(full_server.connect(), &mysql_close);
  udsf_test::TcpRelay full(full_server.port(), "127.0.0.4", static_cast<uint16_t>(s.port));
  for (const char *dead : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    SCOPED_TRACE(dead);
    MYSQL handle;
    SlowLookup lookup{std::chrono::milliseconds(0), {dead, "127.0.0.1"}};
    const auto keeper = named_keeper(handle, db->name(), lookup);
    std::string why;
    const auto start = Clock::now();
    ASSERT_TRUE(keeper->open(start + kStartupConnectBound, why)) << why;
    EXPECT_LT(seconds_since(start), 1.9);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(status_of([&] {
                  DbAccess access(&handle, mutex);
                  access.use_database(db->name(), DbAccess::Trace::log);
                  access.insert_row("t", {"a"}, {std::string(dead).substr(6)});
                }),
                0)
          << "write " << i;
    }
    const auto read = [&] {
      return status_of([&] {
        DbAccess access(&handle, mutex);
        access.use_database(db->name(), DbAccess::Trace::print);
        access.select_rows({}, "t", "a", "x");
      });
    };
    const int silent_connections = silent.connections();
    conn->exec("KILL CONNECTION " + std::to_string(mysql_thread_id(&handle)));
    int unavailable = 0;
    for (int i = 0; i < 5; ++i) unavailable += read() == 503;
    EXPECT_LE(unavailable, 1);
    EXPECT_EQ(silent.connections(), silent_connections) << "the reconnect began with the dead one";
  }

  MYSQL handle;
  SlowLookup lookup{std::chrono::milliseconds(0), {"127.0.0.2", "127.0.0.4"}};
  const auto keeper = named_keeper(handle, db->name(), lookup);
  std::string why;
  EXPECT_FALSE(keeper->open(Clock::now() + kStartupConnectBound, why));
  EXPECT_NE(why.find("127.0.0.2: "), std::string::npos) << why;
  EXPECT_NE(why.find("127.0.0.4: Too many connections"), std::string::npos) << why;
}
