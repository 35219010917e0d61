// Database faults under a running udsfd: the server killed and restarted while
// clients write and read, the session killed by the server, the server down at
// start-up, the server stopped (with a table locked, too), a link that trickles,
// a server with an empty sql_mode, the realm's database dropped while serving,
// and a statement that waits on a lock past its deadline.
//
// Every request is answered within kBound, whatever the database does.
//
// Killing, stopping and reconfiguring need a MariaDB of their own, so the shared
// test server is never touched.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "private_mariadb.h"
#include "request_load.h"
#include "tcp_relay.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using udsf_test::body_of;
using udsf_test::kBound;
using udsf_test::Kind;
using udsf_test::Load;
using udsf_test::Outcome;
using udsf_test::PrivateMariaDb;
using udsf_test::seconds_between;
using udsf_test::Served;
using udsf_test::tally;

// Occurrences of `text` in `out`.
int count_of(const std::string &out, const std::string &text) {
  int n = 0;
  for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// Every request got an answer within the bound; database requests made while
// the database was out of reach (sent after `from`, answered before `to`) got
// 503, fixed replies 200.
void expect_bounded(const std::vector<Outcome> &outcomes, Clock::time_point from,
                    Clock::time_point to, int at_least) {
  double longest = 0;
  int during = 0, fixed_during = 0;
  for (const Outcome &o : outcomes) {
    const double took = seconds_between(o.sent, o.done);
    longest = std::max(longest, took);
    EXPECT_NE(o.status, 0) << o.what() << o.id << " got no answer";
    EXPECT_LE(took, kBound) << o.what() << o.id << " waited";
    if (o.sent < from || o.done > to) continue;
    ++during;
    if (o.kind == Kind::fixed) {
      ++fixed_during;
      EXPECT_EQ(o.status, 200) << "a fixed reply while the database was out of reach";
    } else {
      EXPECT_EQ(o.status, 503) << o.what() << o.id << " while the database was out of reach";
    }
  }
  EXPECT_GE(during, at_least) << "too few requests while the database was out of reach to tell";
  EXPECT_GE(fixed_during, 1) << "no fixed reply while the database was out of reach";
  std::printf("%zu requests, %d while out of reach, longest wait %.2f s\n", outcomes.size(), during,
              longest);
}

// Database requests sent `after` seconds past `back` all succeed, and one did within that.
void expect_served_again(const std::vector<Outcome> &outcomes, Clock::time_point back,
                         double after) {
  std::optional<double> first_success;
  for (const Outcome &o : outcomes) {
    if (o.sent < back || o.kind == Kind::fixed) continue;
    if (o.ok() && !first_success) first_success = seconds_between(back, o.done);
    if (seconds_between(back, o.sent) > after) {
      EXPECT_TRUE(o.ok()) << o.what() << o.id << " answered " << o.status << " at "
                          << seconds_between(back, o.sent) << " s after the database was back";
    }
  }
  ASSERT_TRUE(first_success) << "nothing succeeded once the database was back";
  EXPECT_LE(*first_success, after);
}

// Every write answered 201 is exactly one row, and no record is stored twice.
void expect_created_rows_once(const PrivateMariaDb &db, const std::string &table,
                              const std::vector<Outcome> &outcomes, int at_least) {
  std::map<std::string, int> rows;
  for (const std::string &id : db.column("SELECT RECORD_ID FROM " + table)) ++rows[id];
  for (const auto &[id, count] : rows) EXPECT_EQ(count, 1) << id << " stored " << count << " times";
  int created = 0;
  for (const Outcome &o : outcomes) {
    if (o.write() && o.status == 201) {
      ++created;
      EXPECT_EQ(rows.count(o.id), 1u) << "write " << o.id << " was answered 201 but is no row";
    }
  }
  EXPECT_GT(created, at_least);
}

// udsfd over a private MariaDB with the realm fault_r and one record "first".
struct FaultSetup {
  FaultSetup() {
    if (!db.start())
      throw std::runtime_error("the private MariaDB did not start: " + db.script_errors());
    db.exec("CREATE DATABASE fault_r");
    udsfd = std::make_unique<udsf_test::Process>(
        std::vector<std::string>{"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
    if (!udsfd->wait_port(port)) throw std::runtime_error("udsfd did not start: " + udsfd->out());
    auto first =
        udsf_test::client(port).Put((base + "first").c_str(), body_of("first"), "application/json");
    if (!first || first->status != 201) throw std::runtime_error("the first write failed");
  }

  PrivateMariaDb db;
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  const std::string base = "/nudsf-dr/v1/fault_r/s/records/";
  std::unique_ptr<udsf_test::Process> udsfd;
};

// udsfd whose database link runs through a relay, with the record "first" in a
// realm of its own on the shared test server.
struct RelayedSetup {
  explicit RelayedSetup(const std::string &prefix) : realm(prefix) {
    udsfd = std::make_unique<udsf_test::Process>(
        std::vector<std::string>{
            "-c",
            dir.write("udsf.conf",
                      udsf_test::with_db_port(udsf_test::config_text(port), relay.port())),
            "-o"},
        dir.path());
    if (!udsfd->wait_port(port)) throw std::runtime_error("udsfd did not start: " + udsfd->out());
    auto first =
        udsf_test::client(port).Put((base + "first").c_str(), body_of("first"), "application/json");
    if (!first || first->status != 201) throw std::runtime_error("the first write failed");
  }

  // What `load` met around a spell of a slow link: half a second as it is, then
  // `slow_for` slowed by `slow_down`, then `after` flowing again.
  struct Spell {
    Clock::time_point slow, fast;
    std::vector<Outcome> outcomes;
  };
  Spell slow_spell(Load &load, const std::function<void(udsf_test::TcpRelay &)> &slow_down,
                   Clock::duration slow_for, Clock::duration after) {
    std::this_thread::sleep_for(500ms);
    Spell spell;
    spell.slow = Clock::now();
    slow_down(relay);
    std::this_thread::sleep_for(slow_for);
    spell.fast = Clock::now();
    relay.flow();
    std::this_thread::sleep_for(after);
    spell.outcomes = load.stop();
    return spell;
  }

  udsf_test::ScopedDatabase realm;
  udsf_test::TcpRelay relay{static_cast<uint16_t>(udsf_test::db_settings().port)};
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  const std::string base = "/nudsf-dr/v1/" + realm.name() + "/s/records/";
  std::unique_ptr<udsf_test::Process> udsfd;
};

TEST(FaultDatabase, KilledAndRestartedWhileClientsWriteAndRead) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  FaultSetup setup;
  PrivateMariaDb &db = setup.db;
  udsf_test::Process &udsfd = *setup.udsfd;
  const uint16_t port = setup.port;
  const std::string &base = setup.base;

  // One writer and one reader, as many as udsfd has workers.
  Load load(port, base, {Kind::write, Kind::read});
  std::this_thread::sleep_for(1500ms);
  // The server ends udsfd's session: the next operation reconnects and goes on.
  const Clock::time_point kill_sent = Clock::now();
  const auto sessions = db.column("SELECT ID FROM information_schema.PROCESSLIST WHERE "
                                  "DB = 'fault_r' AND ID <> CONNECTION_ID()");
  EXPECT_EQ(sessions.size(), 1u) << "udsfd holds one session";
  for (const std::string &id : sessions) {
    try {
      db.exec("KILL CONNECTION " + id);
    } catch (const std::exception &) {
    }
  }
  const Clock::time_point kill_done = Clock::now();
  std::this_thread::sleep_for(1500ms);

  const Clock::time_point killed_at = Clock::now();
  ASSERT_TRUE(db.kill_now()) << "could not SIGKILL the private MariaDB";
  const Clock::time_point down = Clock::now();
  std::this_thread::sleep_for(3s);
  const Clock::time_point restart = Clock::now();
  const bool restarted = db.start();
  const Clock::time_point up = Clock::now();
  std::this_thread::sleep_for(4s);
  const std::vector<Outcome> outcomes = load.stop();
  ASSERT_TRUE(restarted) << "the private MariaDB did not start again: " << db.script_errors();

  EXPECT_TRUE(udsfd.running()) << "udsfd died: " << udsfd.err();

  // Before the server is killed every request succeeds, but for one in flight
  // when the session was ended, which may get 503: the next reconnects.
  for (const Outcome &o : outcomes) {
    if (o.done >= killed_at) continue;
    const bool overlaps_kill = o.sent < kill_done && o.done > kill_sent;
    if (overlaps_kill && o.status == 503) continue;
    EXPECT_TRUE(o.ok()) << o.what() << o.id << " answered " << o.status << " at "
                        << seconds_between(kill_done, o.sent) << " s after the session was killed";
  }
  // While the server is down: 503, within a second.
  int during = 0;
  for (const Outcome &o : outcomes) {
    if (o.sent < down || o.sent >= restart) continue;
    ++during;
    EXPECT_EQ(o.status, 503) << o.what() << o.id << " during the outage";
    EXPECT_LT(seconds_between(o.sent, o.done), 1.0) << "a request during the outage waited";
  }
  EXPECT_GT(during, 10) << "too few requests during the outage to tell";
  // Once it is back: success again within 2 s, and from then on.
  std::optional<double> first_success;
  for (const Outcome &o : outcomes) {
    if (o.sent < up) continue;
    const bool ok = o.ok();
    if (ok && !first_success) first_success = seconds_between(up, o.done);
    if (seconds_between(up, o.sent) > 2.0) {
      EXPECT_TRUE(ok) << o.what() << o.id << " answered " << o.status << " at "
                      << seconds_between(up, o.sent) << " s after the restart";
    }
  }
  ASSERT_TRUE(first_success) << "nothing succeeded after the restart";
  EXPECT_LE(*first_success, 2.0);
  std::printf("fault: %zu requests, %d during the outage, first success %.2f s after the restart\n",
              outcomes.size(), during, *first_success);

  expect_created_rows_once(db, "fault_r.s", outcomes, 20);

  // Down at start-up: a second udsfd ends with status 1 and the error line.
  ASSERT_TRUE(db.kill_now());
  udsf_test::TempDir dir2;
  const uint16_t port2 = udsf_test::free_port();
  udsf_test::Process second({"-c", dir2.write("udsf.conf", db.config(port2)), "-o"}, dir2.path());
  EXPECT_EQ(second.wait_exit(15000), 1);
  EXPECT_NE(second.out().find("[udsf_app] [error] An error occurred while connecting to db: "),
            std::string::npos)
      << second.out();
  // The first udsfd still answers, with 503.
  auto res = udsf_test::client(port).Get((base + "first").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_TRUE(udsfd.running());
}

// A database that stops answering (SIGSTOP keeps its sockets open) must not hold
// the connection, and with it the workers, past the bound: 16 clients at once,
// fixed replies among them, are all answered in time, and serving resumes once
// the database runs again.
TEST(FaultDatabase, StoppedServerIsAnsweredWithinTheBoundAndResumes) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  FaultSetup setup;
  std::vector<Kind> kinds(8, Kind::read);
  kinds.insert(kinds.end(), 6, Kind::write);
  kinds.insert(kinds.end(), 2, Kind::fixed);
  Load load(setup.port, setup.base, kinds);
  std::this_thread::sleep_for(1s);
  // The window is the time the server was really stopped: from the stop of its
  // last thread to the resume.
  ASSERT_TRUE(setup.db.pause()) << "could not SIGSTOP the private MariaDB";
  const Clock::time_point stopped = Clock::now();
  std::this_thread::sleep_for(8s);
  const Clock::time_point resumed = Clock::now();
  ASSERT_TRUE(setup.db.resume());
  std::this_thread::sleep_for(6s);
  const std::vector<Outcome> outcomes = load.stop();
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();

  expect_bounded(outcomes, stopped, resumed, 30);
  expect_served_again(outcomes, resumed, 3.0);
  expect_created_rows_once(setup.db, "fault_r.s", outcomes, 5);
}

// A read that waits on a table locked elsewhere, when the database then stops:
// one bound, not one timeout after another, and not for the requests behind it.
TEST(FaultDatabase, LockedTableThenStoppedServerIsAnsweredWithinTheBound) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  FaultSetup setup;
  MYSQL *locker = setup.db.connect();
  ASSERT_EQ(mysql_query(locker, "LOCK TABLES fault_r.s WRITE"), 0) << mysql_error(locker);
  Load load(setup.port, setup.base, {Kind::read, Kind::write, Kind::read, Kind::fixed});
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(setup.db.pause());
  std::this_thread::sleep_for(5s);
  const Clock::time_point resumed = Clock::now();
  ASSERT_TRUE(setup.db.resume());
  EXPECT_EQ(mysql_query(locker, "UNLOCK TABLES"), 0) << mysql_error(locker);
  mysql_close(locker);
  std::this_thread::sleep_for(5s);
  const std::vector<Outcome> outcomes = load.stop();
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();

  // Locked, then stopped: out of reach from the first request on.
  expect_bounded(outcomes, Clock::time_point::min(), resumed, 8);
  expect_served_again(outcomes, resumed, 3.0);
  expect_created_rows_once(setup.db, "fault_r.s", outcomes, 5);
}

// A link that passes the server's bytes one at a time, each 1.5 s after the last,
// makes every socket read succeed: only a deadline on the whole step ends it.
TEST(FaultDatabase, TricklingLinkIsAnsweredWithinTheBound) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  RelayedSetup setup("fault_trickle");
  Load load(setup.port, setup.base, {Kind::read, Kind::read, Kind::fixed, Kind::write});
  const auto spell = setup.slow_spell(
      load, [](udsf_test::TcpRelay &relay) { relay.trickle(1500ms); }, 6s, 5s);
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();

  // Requests in flight when the link slowed may still have passed.
  expect_bounded(spell.outcomes, spell.slow + 100ms, spell.fast, 6);
  expect_served_again(spell.outcomes, spell.fast, 3.0);
}

// Many installations run with an empty sql_mode. The session is strict anyway,
// after a reconnect too, so a value that does not fit is refused, never cut.
TEST(FaultDatabase, PermissiveServerStillRefusesValuesThatDoNotFit) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start: " << db.script_errors();
  const std::vector<std::string> mode = db.column("SELECT @@GLOBAL.sql_mode");
  ASSERT_EQ(mode.size(), 1u);
  db.exec("SET GLOBAL sql_mode = ''");
  db.exec("CREATE DATABASE strict_r");
  db.exec("CREATE TABLE strict_r.latin (a varchar(32)) CHARACTER SET latin1");

  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
  auto put = [&](const std::string &storage, const std::string &value) {
    auto res = udsf_test::client(port).Put(
        ("/nudsf-dr/v1/strict_r/" + storage + "/records/x").c_str(),
        R"({"meta":{"tags":{"a":[")" + value + R"("]}}})", "application/json");
    return udsf_test::reply_of(res);
  };
  const std::pair<int, std::string> refused{400, "value refused by the database"};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // The server ends the session: the reconnected one must be strict as well.
      for (const std::string &id : db.column("SELECT ID FROM information_schema.PROCESSLIST "
                                             "WHERE DB = 'strict_r' AND ID <> CONNECTION_ID()"))
        db.exec("KILL CONNECTION " + id);
    }
    EXPECT_EQ(put("s", "fits"), std::make_pair(201, std::string())) << "pass " << pass;
    EXPECT_EQ(put("s", std::string(40, 'v')), refused) << "pass " << pass;
    // Not representable in the table's character set: refused, not turned into "?".
    EXPECT_EQ(put("latin", "\xC4\x99"), refused) << "pass " << pass;
  }
  EXPECT_EQ(db.column("SELECT a FROM strict_r.s"), (std::vector<std::string>{"fits", "fits"}));
  EXPECT_TRUE(db.column("SELECT a FROM strict_r.latin").empty());
  db.exec("SET GLOBAL sql_mode = '" + mode.front() + "'");
}

// Dropping the realm's database while serving: 404 until it is back, then 201.
TEST(FaultDatabase, RealmDroppedWhileServing) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase realm("fault_drop");
  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  const std::string path = "/nudsf-dr/v1/" + realm.name() + "/s/records/a";
  const std::string body = R"({"meta":{"tags":{"RECORD_ID":["a"]}},"blocks":[{"k":"v"}]})";
  auto put = [&] {
    return udsf_test::client(server->port).Put(path.c_str(), body, "application/json");
  };
  auto get = [&] { return udsf_test::client(server->port).Get(path.c_str()); };

  auto res = put();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  udsf_test::Sql sql;
  sql.exec("DROP DATABASE `" + realm.name() + "`");
  for (int i = 0; i < 2; ++i) {
    res = put();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << res->body;
    res = get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << res->body;
  }
  sql.exec("CREATE DATABASE `" + realm.name() + "`");
  res = put();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201) << res->body;
  res = get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"RECORD_ID":"a","k":"v"})");
  EXPECT_TRUE(server->proc->running());
}

// The session ends after its last realm was dropped: the reconnect opens the
// configured database, not the last realm, so every other realm goes on.
TEST(FaultDatabase, LastRealmDroppedThenSessionKilled) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase gone("fault_gone"), other("fault_other");
  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  const auto path = [](const std::string &realm) {
    return "/nudsf-dr/v1/" + realm + "/s/records/a";
  };
  auto put = [&](const std::string &realm) {
    auto res =
        udsf_test::client(server->port).Put(path(realm).c_str(), body_of("a"), "application/json");
    return udsf_test::reply_of(res);
  };
  ASSERT_EQ(put(gone.name()).first, 201);
  udsf_test::Sql sql;
  const auto ids = sql.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                            gone.name() + "' AND ID <> CONNECTION_ID()");
  ASSERT_EQ(ids.size(), 1u) << "udsfd holds one session";
  sql.exec("DROP DATABASE `" + gone.name() + "`");
  sql.exec("KILL CONNECTION " + ids[0].at(0).value());

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(put(other.name()), std::make_pair(201, std::string())) << "write " << i;
    auto res = udsf_test::client(server->port).Get(path(other.name()).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(put(gone.name()), std::make_pair(404, std::string("database not found")));
  }
  sql.exec("CREATE DATABASE `" + gone.name() + "`");
  EXPECT_EQ(put(gone.name()).first, 201);
}

// An insert that waits on a row lock held by another session is ended by the
// server before its deadline: 503, nothing is sent again or stored, and the
// session serves the next request at once (a row lock does not stop a read).
TEST(FaultDatabase, StepThatWaitsOnALockIs503AndNeverApplied) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase realm("fault_lock");
  auto server = udsf_test::start_server();
  ASSERT_TRUE(server);
  const std::string base = "/nudsf-dr/v1/" + realm.name() + "/s/records/";
  auto client = [&] {
    auto c = udsf_test::client(server->port);
    c.set_read_timeout(30, 0);
    return c;
  };
  {
    auto first = client().Put((base + "before").c_str(), body_of("before"), "application/json");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201);
  }

  udsf_test::Sql locker;
  locker.exec("BEGIN");
  // A scan that locks for update takes every row and the end of the table.
  locker.rows("SELECT * FROM `" + realm.name() + "`.`s` FOR UPDATE");
  const auto sent = Clock::now();
  auto res = client().Put((base + "locked").c_str(), body_of("locked"), "application/json");
  const double took = seconds_between(sent, Clock::now());
  ASSERT_TRUE(res) << "no answer";
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "database busy");
  EXPECT_LT(took, kBound);
  // Ended at its time limit, it had no effect, and it is not sent again.
  EXPECT_EQ(count_of(server->proc->out(), "SQL(INSERT INTO `s` (`RECORD_ID`, `k`) VALUES (?, ?)) "
                                          "error:Query execution was interrupted"),
            1)
      << "the insert that the server ended was not one, sent once";

  res = client().Get((base + "before").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  locker.exec("COMMIT");

  udsf_test::Sql sql;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM `" + realm.name() + "`.`s` WHERE RECORD_ID = 'locked'"),
            (std::vector<udsf_test::Row>{{"0"}}));
  res = client().Put((base + "locked").c_str(), body_of("locked"), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
}

} // namespace

// A statement that overruns on a database that still answers costs only its own
// request: a read waiting behind it and every read after it are served.
TEST(FaultDatabase, SlowStatementCostsOnlyItsOwnRequest) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase slow("fault_slow"), fast("fault_fast");
  udsf_test::Sql sql;
  sql.exec("CREATE VIEW `" + slow.name() + "`.`s` AS SELECT SLEEP(2) AS RECORD_ID");
  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  const std::string fast_path = "/nudsf-dr/v1/" + fast.name() + "/s/records/a";
  auto res =
      udsf_test::client(server->port).Put(fast_path.c_str(), body_of("a"), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201);

  int slow_status = 0;
  double slow_took = 0;
  std::thread slow_read([&] {
    const auto sent = Clock::now();
    auto r = udsf_test::client(server->port)
                 .Get(("/nudsf-dr/v1/" + slow.name() + "/s/records/x").c_str());
    slow_took = seconds_between(sent, Clock::now());
    slow_status = r ? r->status : 0;
  });
  std::this_thread::sleep_for(600ms);
  auto meanwhile = udsf_test::client(server->port).Get(fast_path.c_str());
  slow_read.join();
  EXPECT_EQ(slow_status, 503);
  EXPECT_LE(slow_took, kBound);
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(meanwhile->status, 200) << meanwhile->body;
  for (int i = 0; i < 10; ++i) {
    res = udsf_test::client(server->port).Get(fast_path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "read " << i << " after the overrun: " << res->body;
  }
}

// A database that answers every statement, only late: keep-alive clients queue up
// in the workers behind the operations before them. A request whose time is up
// before its operation starts is answered 503 at once, so every request, a
// fixed reply too, is still answered within the bound, and some are served.
// Without the shedding, the longest wait here passes 5 s.
TEST(FaultDatabase, SlowButAnsweringDatabaseIsAnsweredWithinTheBound) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  RelayedSetup setup("fault_late");
  std::vector<Kind> kinds(7, Kind::read);
  kinds.insert(kinds.end(), 7, Kind::write);
  kinds.insert(kinds.end(), 2, Kind::fixed);
  Load load(setup.port, setup.base, kinds, "w", true);
  const auto spell = setup.slow_spell(
      load, [](udsf_test::TcpRelay &relay) { relay.delay(200ms); }, 8s, 3s);
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();
  const std::vector<Outcome> &outcomes = spell.outcomes;
  const Clock::time_point late = spell.slow, prompt = spell.fast;

  double longest = 0;
  int served = 0, shed = 0;
  for (const Outcome &o : outcomes) {
    const double took = seconds_between(o.sent, o.done);
    longest = std::max(longest, took);
    EXPECT_NE(o.status, 0) << o.what() << o.id << " got no answer";
    EXPECT_LE(took, kBound) << o.what() << o.id << " waited";
    EXPECT_TRUE(o.ok() || o.status == 503) << o.what() << o.id << " answered " << o.status;
    if (o.sent < late || o.done > prompt || o.kind == Kind::fixed) continue;
    (o.ok() ? served : shed) += 1;
  }
  EXPECT_GE(served, 5) << "too few served while the database was late";
  std::printf("late database: %zu requests, %d served and %d answered 503 while late, "
              "longest wait %.2f s\n",
              outcomes.size(), served, shed, longest);
  expect_served_again(outcomes, prompt, 3.0);
}

// A server whose default is autocommit=0 would leave every insert in a
// transaction that is never committed: the session commits each statement.
TEST(FaultDatabase, ServerWithoutAutocommitKeepsEvery201) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start: " << db.script_errors();
  db.exec("SET GLOBAL autocommit = 0");
  db.exec("CREATE DATABASE ac_r");
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
  const std::string base = "/nudsf-dr/v1/ac_r/s/records/";
  for (int i = 0; i < 5; ++i) {
    const std::string id = "r" + std::to_string(i);
    auto res = udsf_test::client(port).Put((base + id).c_str(), body_of(id), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201) << res->body;
  }
  const auto sessions = db.column("SELECT ID FROM information_schema.PROCESSLIST WHERE "
                                  "DB = 'ac_r' AND ID <> CONNECTION_ID()");
  ASSERT_EQ(sessions.size(), 1u) << "udsfd holds one session";
  db.exec("KILL CONNECTION " + sessions[0]);
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM ac_r.s"), std::vector<std::string>{"5"});
}

// The table statement runs for the first write to a storage, again after an
// insert found the table gone, and after the realm could not be switched to; never
// for the writes in between. What a client sees stays the same.
TEST(FaultDatabase, TableStatementRunsOnlyWhenTheTableMayBeMissing) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start: " << db.script_errors();
  db.exec("CREATE DATABASE memo_r");
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
  const auto created = [&] {
    return std::stoll(db.column("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                "WHERE VARIABLE_NAME = 'COM_CREATE_TABLE'")
                          .at(0));
  };
  int n = 0;
  const auto put = [&](const std::string &storage) {
    const std::string id = "r" + std::to_string(n++);
    auto res =
        udsf_test::client(port).Put(("/nudsf-dr/v1/memo_r/" + storage + "/records/" + id).c_str(),
                                    body_of(id), "application/json");
    return udsf_test::reply_of(res);
  };
  const std::pair<int, std::string> stored{201, ""};
  const std::string statement = "CREATE TABLE IF NOT EXISTS `s`";
  const std::string missing = "Table 'memo_r.s' doesn't exist";
  const long long before = created();

  for (int i = 0; i < 20; ++i) EXPECT_EQ(put("s"), stored) << "write " << i;
  EXPECT_EQ(created() - before, 1);
  EXPECT_EQ(count_of(udsfd.out(), statement), 1) << "the statement's line without the statement";
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM memo_r.s"), std::vector<std::string>{"20"});

  // A switch answered 503 (the server stopped) says nothing of the realm's tables:
  // they are not made again after it.
  ASSERT_TRUE(db.pause());
  EXPECT_EQ(put("s").first, 503);
  ASSERT_TRUE(db.resume());
  EXPECT_EQ(put("s"), stored);
  EXPECT_EQ(created() - before, 1);

  // Dropped from outside: the insert finds it gone, and the table is made again.
  db.exec("DROP TABLE memo_r.s");
  EXPECT_EQ(put("s"), stored);
  EXPECT_EQ(created() - before, 2);
  EXPECT_EQ(count_of(udsfd.out(), missing), 1);
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM memo_r.s"), std::vector<std::string>{"1"});

  // The realm gone and made again: the failed switch forgets its tables, so the
  // next write makes the table first, and its insert does not fail.
  db.exec("DROP DATABASE memo_r");
  EXPECT_EQ(put("s"), std::make_pair(404, std::string("database not found")));
  db.exec("CREATE DATABASE memo_r");
  EXPECT_EQ(put("s"), stored);
  EXPECT_EQ(created() - before, 3);
  EXPECT_EQ(count_of(udsfd.out(), missing), 1);
  EXPECT_EQ(count_of(udsfd.out(), statement), 3);
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM memo_r.s"), std::vector<std::string>{"1"});
}

// A session that the server or a proxy ends while it is idle (a kill, the
// server's wait_timeout) is opened again by the next request, which is served:
// whether it was the start-up's session or one that had served.
TEST(FaultDatabase, SessionLostWhileIdleIsOpenedAgainAtOnce) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start: " << db.script_errors();
  db.exec("CREATE DATABASE idle_r");
  const auto kill_sessions = [&] {
    for (const std::string &id : db.column("SELECT ID FROM information_schema.PROCESSLIST WHERE "
                                           "USER = 'udsf' AND ID <> CONNECTION_ID()"))
      db.exec("KILL CONNECTION " + id);
  };
  const struct {
    const char *what;
    bool serve_first;
    bool timeout; // else killed
  } cases[] = {
      {"the start-up session killed", false, false},
      {"a session that served killed", true, false},
      {"past the server's wait_timeout", false, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken by the sessions that begin after it.
    if (c.timeout) db.exec("SET GLOBAL wait_timeout = 1");
    udsf_test::TempDir dir;
    const uint16_t port = udsf_test::free_port();
    udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
    ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
    const auto put = [&] {
      const std::string id = "r" + std::to_string(n++);
      auto res = udsf_test::client(port).Put(("/nudsf-dr/v1/idle_r/s/records/" + id).c_str(),
                                             body_of(id), "application/json");
      return udsf_test::reply_of(res);
    };
    if (c.serve_first) {
      ASSERT_EQ(put().first, 201);
    }
    if (c.timeout) {
      std::this_thread::sleep_for(2500ms);
    } else {
      kill_sessions();
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(put(), std::make_pair(201, std::string())) << "PUT " << i;
    if (c.timeout) db.exec("SET GLOBAL wait_timeout = DEFAULT");
  }
}

// One client repeats, back to back, a request that the database cannot finish in
// time while it still answers: a write to a table that another session holds
// locked, a read whose statement takes 2 s, a write or a read of a table behind
// an ALTER that waits for another session's transaction (a metadata lock, which
// the statement's prepare waits for). The server ends each such statement or
// lock wait itself, so those requests get 503 "database busy" and cost nobody
// else: clients of another realm are served throughout. Once the lock goes, the
// table takes writes again. No statement's limit shows in the log.
TEST(FaultDatabase, LockedOrSlowRequestsCostOnlyThemselves) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase blocked("fault_blocked"), other("fault_other");
  auto server = udsf_test::start_server();
  ASSERT_TRUE(server);
  const std::string blocked_base = "/nudsf-dr/v1/" + blocked.name() + "/";
  const std::string other_base = "/nudsf-dr/v1/" + other.name() + "/s/records/";
  const auto put = [&](const std::string &path, const std::string &id) {
    auto res = udsf_test::client(server->port).Put(path.c_str(), body_of(id), "application/json");
    return udsf_test::reply_of(res);
  };
  for (const std::string &path : {blocked_base + "locked/records/first",
                                  blocked_base + "altered/records/first", other_base + "first"})
    ASSERT_EQ(put(path, "first").first, 201);
  udsf_test::Sql sql;
  const std::string realm = "`" + blocked.name() + "`";
  sql.exec("CREATE VIEW " + realm + ".`slow` AS SELECT SLEEP(2) AS RECORD_ID");

  enum class Lock { table, none, pending_alter };
  const struct {
    const char *what;
    const char *storage;
    Kind kind;
    Lock lock;
  } cases[] = {{"a write to a locked table", "locked", Kind::write, Lock::table},
               {"a read that takes 2 s", "slow", Kind::read, Lock::none},
               {"a write behind a pending ALTER", "altered", Kind::write, Lock::pending_alter},
               {"a read behind a pending ALTER", "altered", Kind::read, Lock::pending_alter}};
  int altered = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    udsf_test::Sql locker, alterer;
    std::thread alter;
    if (c.lock == Lock::table) locker.exec("LOCK TABLES " + realm + ".`locked` WRITE");
    if (c.lock == Lock::pending_alter) {
      locker.exec("START TRANSACTION");
      locker.rows("SELECT * FROM " + realm + ".`altered`");
      alter = std::thread([&] {
        alterer.exec("ALTER TABLE " + realm + ".`altered` ADD COLUMN `n" +
                     std::to_string(altered++) + "` varchar(32)");
      });
      bool waiting = false;
      for (int i = 0; i < 500 && !waiting; ++i) {
        waiting = !sql.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE STATE LIKE "
                            "'Waiting for table metadata lock' AND INFO LIKE 'ALTER TABLE `" +
                            blocked.name() + "`%'")
                       .empty();
        if (!waiting) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(waiting) << "the ALTER does not wait";
    }
    Load repeated(server->port, blocked_base + c.storage + "/records/", {c.kind}, "x", true);
    Load others(server->port, other_base, {Kind::write, Kind::read}, "o", true);
    std::this_thread::sleep_for(8s);
    const std::vector<Outcome> blocked_outcomes = repeated.stop();
    const std::vector<Outcome> other_outcomes = others.stop();
    if (c.lock == Lock::table) locker.exec("UNLOCK TABLES");
    if (c.lock == Lock::pending_alter) locker.exec("COMMIT");
    if (alter.joinable()) alter.join();

    const Served mine = tally(blocked_outcomes);
    EXPECT_GE(mine.all, 3);
    EXPECT_EQ(mine.served, 0);
    for (const Outcome &o : blocked_outcomes)
      EXPECT_EQ(o.body, "database busy") << o.what() << o.id << " answered " << o.status;
    const Served theirs = tally(other_outcomes);
    EXPECT_GE(theirs.served * 10, theirs.all * 8) << "other clients were shut out";
    EXPECT_GE(theirs.all, 6) << "too few requests from the other clients to tell";
  }
  EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                     blocked.name() + "' AND TABLE_NAME = 'altered'"),
            (std::vector<udsf_test::Row>{{"4"}}))
      << "the ALTERs did not complete";
  for (const char *storage : {"locked", "altered"})
    EXPECT_EQ(put(blocked_base + storage + "/records/after", "after"),
              std::make_pair(201, std::string()))
        << storage;
  EXPECT_TRUE(server->proc->running());
  EXPECT_EQ(server->proc->out().find("SET STATEMENT"), std::string::npos)
      << "a statement's own limit shows in the log";
}

// A database whose every reply comes 300 ms late still serves about 1.5
// operations a second: a reconnect that takes most of an operation's time keeps
// its session, and an operation that cannot finish in the time left ends before
// its statements instead of being cut midway.
TEST(FaultDatabase, LateButSteadyDatabaseIsServed) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  RelayedSetup setup("fault_steady");
  Load load(setup.port, setup.base, std::vector<Kind>(4, Kind::write));
  const std::string realm = setup.realm.name();
  // The session is lost as the link turns slow: the reconnect runs over it too.
  const auto spell = setup.slow_spell(
      load,
      [&](udsf_test::TcpRelay &relay) {
        relay.delay(300ms);
        udsf_test::Sql sql;
        for (const auto &id :
             sql.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + realm +
                      "' AND ID <> CONNECTION_ID()"))
          sql.exec("KILL CONNECTION " + id.at(0).value());
      },
      10s, 2s);
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();
  int created = 0;
  for (const Outcome &o : spell.outcomes) {
    EXPECT_LE(seconds_between(o.sent, o.done), kBound) << o.what() << o.id << " waited";
    EXPECT_TRUE(o.status == 201 || o.status == 503) << o.what() << o.id << " answered " << o.status;
    created += o.status == 201 && o.sent > spell.slow + 300ms && o.done < spell.fast;
  }
  EXPECT_GE(created, 5) << "too few writes stored while the database was late";
  std::printf("late but steady: %d writes stored in 10 s\n", created);
}

// A slow spell that ends: every reply 650 ms late, then 740 ms (where no write fits
// in its operation, so each is refused before its statements), then prompt again.
// A refusal judged from the round trips seen in the spell does not outlast it:
// the estimate is measured again, and writes are stored within a second or two.
TEST(FaultDatabase, SlowSpellThatEndsIsServedAgain) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  RelayedSetup setup("fault_spell");
  httplib::Client client = udsf_test::client(setup.port);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  int n = 0;
  const auto put = [&] {
    const std::string id = "s" + std::to_string(n++);
    const auto sent = Clock::now();
    auto res = client.Put((setup.base + id).c_str(), body_of(id), "application/json");
    EXPECT_LE(seconds_between(sent, Clock::now()), kBound) << "write " << id << " waited";
    const int status = res ? res->status : 0;
    EXPECT_TRUE(status == 201 || status == 503) << "write " << id << " answered " << status;
    return status;
  };
  setup.relay.delay(650ms);
  for (int i = 0; i < 4; ++i) put();
  setup.relay.delay(740ms);
  for (int i = 0; i < 8; ++i) put();
  setup.relay.flow();
  int created = 0;
  for (int i = 0; i < 5; ++i) {
    created += put() == 201;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_GE(created, 4) << "the database was fast again, but writes were still refused";
  std::printf("after the slow spell: %d of 5 writes stored\n", created);
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();
}
