// What a database operator does every day, under a running udsfd: a KILL QUERY of
// a statement that waits, a server made read-only and writable again, a global
// read lock while clients keep sending. None of it is answered 500 or past the
// bound, and the session stays.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "private_mariadb.h"
#include "request_load.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using udsf_test::body_of;
using udsf_test::Clock;
using udsf_test::Kind;
using udsf_test::Load;
using udsf_test::Outcome;
using udsf_test::Reply;
using udsf_test::reply_of;
using udsf_test::seconds_between;

const Reply kCreated{201, ""};

} // namespace

// A DBA ends udsfd's statement while it waits on a table lock: 503 "database busy",
// nothing stored, and the same session serves the next request.
TEST(DatabaseOperator, KillQueryOfAWaitingWriteIs503AndTheSessionStays) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase realm("op_kill");
  auto server = udsf_test::start_server();
  ASSERT_TRUE(server);
  const std::string base = "/nudsf-dr/v1/" + realm.name() + "/s/records/";
  const auto put = [&](const std::string &id) {
    return reply_of(
        udsf_test::client(server->port).Put((base + id).c_str(), body_of(id), "application/json"));
  };
  ASSERT_EQ(put("before"), kCreated);
  udsf_test::Sql sql;
  const auto session = [&] {
    return sql.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + realm.name() +
                    "' AND ID <> CONNECTION_ID()");
  };
  const std::vector<udsf_test::Row> before = session();
  ASSERT_EQ(before.size(), 1u) << "udsfd holds one session";

  udsf_test::Sql locker;
  locker.exec("LOCK TABLES `" + realm.name() + "`.`s` WRITE");
  Reply killed;
  double took = 0;
  std::thread writer([&] {
    const auto sent = Clock::now();
    killed = put("killed");
    took = seconds_between(sent, Clock::now());
  });
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    if (!sql.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " +
                  before[0].at(0).value() + " AND STATE LIKE 'Waiting for table%'")
             .empty()) {
      sql.exec("KILL QUERY " + before[0].at(0).value());
      ended = true;
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  writer.join();
  locker.exec("UNLOCK TABLES");
  ASSERT_TRUE(ended) << "the write was never seen waiting";

  EXPECT_EQ(killed, Reply(503, "database busy"));
  EXPECT_LT(took, 0.9) << "ended by the lock wait's own bound, not by the KILL QUERY";
  EXPECT_NE(server->proc->out().find("error:Query execution was interrupted"), std::string::npos);
  EXPECT_EQ(put("after"), kCreated);
  EXPECT_EQ(session(), before) << "the session was not kept";
  EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM `" + realm.name() + "`.`s` WHERE RECORD_ID = 'killed'"),
            (std::vector<udsf_test::Row>{{"0"}}));
}

// A server made read-only (a replica, maintenance, a failover in progress) takes
// no writes: 503 with a text that says so, a new storage's too; reads are served,
// and writes are stored again once it is writable.
TEST(DatabaseOperator, ReadOnlyServerTakesNoWritesAndServesReads) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start: " << db.script_errors();
  db.exec("CREATE DATABASE ro_r");
  // The test account has every right, the right to write a read-only server among
  // them: udsfd's account would not.
  const std::string accounts = "'udsf'@'%', 'udsf'@'127.0.0.1', 'udsf'@'localhost'";
  db.exec_as_root("REVOKE READ_ONLY ADMIN ON *.* FROM " + accounts);
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
  const auto put = [&](const std::string &storage, const std::string &id) {
    return reply_of(
        udsf_test::client(port).Put(("/nudsf-dr/v1/ro_r/" + storage + "/records/" + id).c_str(),
                                    body_of(id), "application/json"));
  };
  const auto get = [&](const std::string &id) {
    return reply_of(udsf_test::client(port).Get(("/nudsf-dr/v1/ro_r/s/records/" + id).c_str()));
  };
  ASSERT_EQ(put("s", "first"), kCreated);

  db.exec_as_root("SET GLOBAL read_only = 1");
  const Reply refused{503, "database takes no writes now"};
  EXPECT_EQ(put("s", "during"), refused);
  EXPECT_EQ(put("new", "during"), refused) << "a new storage's table statement";
  EXPECT_EQ(get("first"), Reply(200, R"({"RECORD_ID":"first","k":"v"})"));
  db.exec_as_root("SET GLOBAL read_only = 0");
  EXPECT_EQ(put("s", "after"), kCreated);
  EXPECT_EQ(put("new", "after"), kCreated);
  EXPECT_EQ(db.column("SELECT RECORD_ID FROM ro_r.s ORDER BY RECORD_ID"),
            (std::vector<std::string>{"after", "first"}));
  EXPECT_EQ(udsfd.out().find("database failure"), std::string::npos);
}

// Under FLUSH TABLES WITH READ LOCK every write waits for the lock until its bound
// and is answered 503 "database busy", while 16 keep-alive clients send writes,
// reads and fixed replies: every reply leaves within the bound of its send (the
// reads wait behind the writes for the one connection), and once the lock goes the
// writes are stored again.
TEST(DatabaseOperator, GlobalReadLockKeepsEveryReplyWithinTheBound) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start: " << db.script_errors();
  db.exec("CREATE DATABASE ftwrl_r");
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
  const std::string base = "/nudsf-dr/v1/ftwrl_r/s/records/";
  ASSERT_EQ(reply_of(udsf_test::client(port).Put((base + "first").c_str(), body_of("first"),
                                                 "application/json")),
            kCreated);

  std::vector<Kind> kinds(6, Kind::write);
  kinds.insert(kinds.end(), 8, Kind::read);
  kinds.insert(kinds.end(), 2, Kind::fixed);
  Load load(port, base, kinds, "w", true);
  std::this_thread::sleep_for(1s);
  MYSQL *locker = db.connect();
  ASSERT_EQ(mysql_query(locker, "FLUSH TABLES WITH READ LOCK"), 0) << mysql_error(locker);
  const Clock::time_point locked = Clock::now();
  std::this_thread::sleep_for(8s);
  const Clock::time_point unlocking = Clock::now();
  EXPECT_EQ(mysql_query(locker, "UNLOCK TABLES"), 0) << mysql_error(locker);
  mysql_close(locker);
  std::this_thread::sleep_for(3s);
  const std::vector<Outcome> outcomes = load.stop();
  EXPECT_TRUE(udsfd.running()) << "udsfd died: " << udsfd.err();

  udsf_test::tally(outcomes);
  int writes_refused = 0, reads = 0, reads_served = 0, fixed_served = 0, written_after = 0;
  double longest = 0;
  for (const Outcome &o : outcomes) {
    longest = std::max(longest, seconds_between(o.sent, o.done));
    if (o.sent > locked + 100ms && o.done < unlocking) {
      if (o.write()) {
        EXPECT_EQ(o.body, "database busy") << o.what() << o.id << " answered " << o.status;
        ++writes_refused;
      } else if (o.kind == Kind::read) {
        ++reads;
        reads_served += o.ok();
      } else {
        fixed_served += o.ok();
      }
    }
    if (o.write() && o.sent > unlocking + 1s) {
      EXPECT_EQ(o.status, 201) << o.what() << o.id << " after the lock went";
      written_after += o.status == 201;
    }
  }
  EXPECT_GE(writes_refused, 6) << "too few writes under the lock to tell";
  EXPECT_GE(written_after, 3);
  std::printf("under the global read lock: %d writes refused, %d of %d reads and %d fixed replies "
              "served, longest wait %.2f s\n",
              writes_refused, reads_served, reads, fixed_served, longest);
}
