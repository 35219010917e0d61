// The database helper straight against the private MariaDB.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <pistache/http_defs.h>

#include "DbAccess.h"
#include "Logger.h"
#include "impl_fixtures.h"

using namespace org::quillfen::server::api;
using impl_test::q;

namespace {

void ensure_logger() {
  if (Logger::udsf_server() == nullptr) Logger::init("UDSF", false, false);
}

// True when another thread can take the lock right now.
bool lock_free(std::mutex &m) {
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
  std::unique_ptr<udsf_test::ScopedDatabase> db;
  std::unique_ptr<udsf_test::Sql> conn;
  std::mutex mutex;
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

// Each failed step answers with the status of its class of failure and unlocks.
TEST_F(DbAccessTest, FailedStepsMapToStatusesAndUnlock) {
  conn->exec("CREATE TABLE " + q(db->name()) + ".t (a varchar(32))");
  const std::string name = db->name();
  using Step = std::function<void(DbAccess &)>;
  const struct {
    const char *what;
    Step step;
    int status;
  } cases[] = {
      {"unknown database",
       [&](DbAccess &a) { a.use_database(name + "_none", DbAccess::Trace::print); }, 404},
      {"name too long",
       [&](DbAccess &a) { a.use_database(std::string(65, 'd'), DbAccess::Trace::print); }, 400},
      {"no table",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::print);
         a.select_rows({}, "none", "a", "v");
       },
       404},
      {"no column",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::print);
         a.select_rows({}, "t", "RECORD_ID", "v");
       },
       404},
      {"insert of a column the table lacks",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.insert_row("t", {"b"}, {std::string("v")});
       },
       400},
      {"value too long",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.insert_row("t", {"a"}, {std::string(33, 'v')});
       },
       400},
      {"duplicate column",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.create_table("u", {"a", "A"});
       },
       400},
      {"column name too long",
       [&](DbAccess &a) {
         a.use_database(name, DbAccess::Trace::log);
         a.create_table("u", {std::string(65, 'c')});
       },
       400},
  };
  for (const auto &c : cases) {
    try {
      DbAccess access(conn->handle(), mutex);
      c.step(access);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Pistache::Http::HttpError &e) {
      EXPECT_EQ(e.code(), c.status) << c.what;
    }
    EXPECT_TRUE(lock_free(mutex)) << c.what;
  }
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
