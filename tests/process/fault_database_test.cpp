// Database faults under a running udsfd: the server killed and restarted while
// clients write and read, the session killed by the server, the server down at
// start-up, the server stopped, a server with an empty sql_mode, and the realm's
// database dropped while serving.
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
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

using udsf_test::PrivateMariaDb;

enum class Kind { write, read, fixed };

struct Outcome {
  Clock::time_point sent;
  Clock::time_point done;
  int status; // 0: no reply
  Kind kind;
  std::string id;

  bool write() const { return kind == Kind::write; }
  bool ok() const { return status == (kind == Kind::write ? 201 : 200); }
  const char *what() const {
    return kind == Kind::write ? "write " : kind == Kind::read ? "read " : "fixed reply ";
  }
};

std::string body_of(const std::string &id) {
  return R"({"meta":{"tags":{"RECORD_ID":[")" + id + R"("]}},"blocks":[{"k":"v"}]})";
}

// Clients of one running udsfd, each sending its next request once the last is
// answered: a writer of new records, a reader of the record "first", and any
// other kinds asked for. Client timeouts are long, so a hang shows as a long wait.
class Load {
public:
  Load(uint16_t port, std::string base, std::vector<Kind> kinds)
      : m_port(port), m_base(std::move(base)) {
    for (Kind kind : kinds) m_threads.emplace_back([this, kind] { loop(kind); });
  }
  ~Load() { stop(); }

  std::vector<Outcome> stop() {
    m_stop = true;
    for (auto &t : m_threads)
      if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcomes;
  }

private:
  void loop(Kind kind) {
    for (int n = 0; !m_stop; ++n) {
      const std::string id = "w" + std::to_string(n);
      auto client = udsf_test::client(m_port);
      client.set_read_timeout(30, 0);
      Outcome o{Clock::now(), {}, 0, kind, kind == Kind::write ? id : ""};
      httplib::Result res =
          kind == Kind::write  ? client.Put((m_base + id).c_str(), body_of(id), "application/json")
          : kind == Kind::read ? client.Get((m_base + "first").c_str())
                               : client.Get((m_base + "first/meta").c_str());
      o.done = Clock::now();
      o.status = res ? res->status : 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(o);
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  uint16_t m_port;
  std::string m_base;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<Outcome> m_outcomes;
  std::vector<std::thread> m_threads;
};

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
  const Clock::time_point session_killed = Clock::now();
  const auto sessions = db.column("SELECT ID FROM information_schema.PROCESSLIST WHERE "
                                  "DB = 'fault_r' AND ID <> CONNECTION_ID()");
  EXPECT_EQ(sessions.size(), 1u) << "udsfd holds one session";
  for (const std::string &id : sessions) {
    try {
      db.exec("KILL CONNECTION " + id);
    } catch (const std::exception &) {
    }
  }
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

  // Before the kill, across the killed session too, every request succeeds.
  for (const Outcome &o : outcomes) {
    if (o.done >= killed_at) continue;
    EXPECT_TRUE(o.ok())
        << o.what() << o.id << " answered " << o.status << " at "
        << seconds_between(session_killed, o.sent) << " s after the session was killed";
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
      EXPECT_TRUE(ok) << o.what() << o.id << " answered " << o.status
                      << " at " << seconds_between(up, o.sent) << " s after the restart";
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
// the connection lock for ever: every request is answered within the bound, the
// fixed replies too, and serving resumes once the database runs again.
TEST(FaultDatabase, StoppedServerIsAnsweredWithinTheBoundAndResumes) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  FaultSetup setup;
  Load load(setup.port, setup.base, {Kind::write, Kind::read, Kind::fixed});
  std::this_thread::sleep_for(1s);
  const Clock::time_point stopped = Clock::now();
  ASSERT_TRUE(setup.db.pause()) << "could not SIGSTOP the private MariaDB";
  std::this_thread::sleep_for(8s);
  const Clock::time_point resumed = Clock::now();
  ASSERT_TRUE(setup.db.resume());
  std::this_thread::sleep_for(6s);
  const std::vector<Outcome> outcomes = load.stop();
  EXPECT_TRUE(setup.udsfd->running()) << "udsfd died: " << setup.udsfd->err();

  // Two timed-out steps of two seconds each, one's own and the one ahead of it,
  // and a margin.
  constexpr double kBound = 6.0;
  double longest = 0;
  int during = 0, fixed_during = 0;
  for (const Outcome &o : outcomes) {
    const double took = seconds_between(o.sent, o.done);
    longest = std::max(longest, took);
    EXPECT_NE(o.status, 0) << o.what() << o.id << " got no answer";
    EXPECT_LE(took, kBound) << o.what() << o.id << " waited";
    if (o.sent < stopped || o.done > resumed) continue;
    ++during;
    if (o.kind == Kind::fixed) {
      ++fixed_during;
      EXPECT_EQ(o.status, 200) << "fixed reply while the database is stopped";
    } else {
      EXPECT_EQ(o.status, 503) << o.what() << o.id << " while the database is stopped";
    }
  }
  EXPECT_GE(during, 3) << "too few requests while the database was stopped to tell";
  EXPECT_GE(fixed_during, 1) << "no fixed reply was answered while the database was stopped";

  std::optional<double> first_success;
  for (const Outcome &o : outcomes) {
    if (o.sent < resumed || o.kind == Kind::fixed) continue;
    if (o.ok() && !first_success) first_success = seconds_between(resumed, o.done);
    if (seconds_between(resumed, o.sent) > 3.0) {
      EXPECT_TRUE(o.ok()) << o.what() << o.id << " answered " << o.status << " at "
                          << seconds_between(resumed, o.sent) << " s after the resume";
    }
  }
  ASSERT_TRUE(first_success) << "nothing succeeded after the resume";
  EXPECT_LE(*first_success, 3.0);
  std::printf("stopped: %zu requests, %d while stopped, longest wait %.2f s, "
              "first success %.2f s after the resume\n",
              outcomes.size(), during, longest, *first_success);

  expect_created_rows_once(setup.db, "fault_r.s", outcomes, 5);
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
    return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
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


// A statement that waits on a table lock held elsewhere times out like a server
// that does not answer: 503, the write is never repeated, and the next request
// reconnects and is served.
TEST(FaultDatabase, StepThatTimesOutIs503AndNeverRepeated) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::ScopedDatabase realm("fault_lock");
  auto server = udsf_test::start_server({});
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
  locker.exec("LOCK TABLES `" + realm.name() + "`.`s` WRITE");
  for (const bool write : {true, false}) {
    const auto sent = Clock::now();
    auto res = write ? client().Put((base + "locked").c_str(), body_of("locked"), "application/json")
                     : client().Get((base + "before").c_str());
    const double took = seconds_between(sent, Clock::now());
    ASSERT_TRUE(res) << (write ? "write" : "read") << ": no answer";
    EXPECT_EQ(res->status, 503) << (write ? "write" : "read");
    EXPECT_EQ(res->body, "database connection lost");
    EXPECT_LT(took, 6.0) << (write ? "write" : "read") << " waited";
  }
  locker.exec("UNLOCK TABLES");

  auto res = client().Get((base + "before").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The timed-out insert may have been applied once the lock went; never twice.
  udsf_test::Sql sql;
  const auto rows = sql.rows("SELECT COUNT(*) FROM `" + realm.name() +
                             "`.`s` WHERE RECORD_ID = 'locked'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_LE(std::stoi(*rows[0][0]), 1);
}

} // namespace
