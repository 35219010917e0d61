// Database faults under a running udsfd: the server killed and restarted while
// clients write and read, the session killed by the server, the server down at
// start-up, and the realm's database dropped while serving.
//
// The kill and restart need a MariaDB of their own (scripts/mariadb.sh with its
// own port and folder), so the shared test server is never touched.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A private MariaDB through scripts/mariadb.sh, stopped and removed afterwards.
class PrivateMariaDb {
public:
  PrivateMariaDb() : m_port(udsf_test::free_port()), m_dir(m_tmp.path() + "/db") {
    // The server may run as another user, who must reach its folder.
    chmod(m_tmp.path().c_str(), 0755);
  }
  ~PrivateMariaDb() {
    if (!script("stop")) kill_now();
  }
  PrivateMariaDb(const PrivateMariaDb &) = delete;
  PrivateMariaDb &operator=(const PrivateMariaDb &) = delete;

  bool start() { return script("start"); }

  // SIGKILL through the pid file, then wait until the process is gone.
  bool kill_now() {
    std::ifstream in(m_dir + "/mysqld.pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    if (::kill(pid, SIGKILL) != 0) return false;
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    return ::kill(pid, 0) != 0;
  }

  uint16_t port() const { return m_port; }

  // A udsfd configuration for the SBI port with this server as its database.
  std::string config(uint16_t sbi_port) const {
    std::string text = udsf_test::config_text(sbi_port);
    const std::string key = "MYSQL_PORT = ";
    const auto at = text.find(key);
    text.replace(at, text.find(';', at) - at, key + std::to_string(m_port));
    return text;
  }

  MYSQL *connect() const {
    const udsf_test::DbSettings s = udsf_test::db_settings();
    MYSQL *conn = mysql_init(nullptr);
    unsigned timeout = 5;
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (mysql_real_connect(conn, "127.0.0.1", s.user.c_str(), s.password.c_str(), nullptr, m_port,
                           nullptr, 0) == nullptr) {
      const std::string why = mysql_error(conn);
      mysql_close(conn);
      throw std::runtime_error("cannot connect to the private database: " + why);
    }
    return conn;
  }

  void exec(const std::string &sql) const {
    MYSQL *conn = connect();
    const bool ok = mysql_query(conn, sql.c_str()) == 0;
    const std::string why = ok ? "" : mysql_error(conn);
    mysql_close(conn);
    if (!ok) throw std::runtime_error("private database: " + why);
  }

  std::vector<std::string> column(const std::string &sql) const {
    MYSQL *conn = connect();
    std::vector<std::string> out;
    if (mysql_query(conn, sql.c_str()) == 0) {
      if (MYSQL_RES *res = mysql_store_result(conn)) {
        while (MYSQL_ROW row = mysql_fetch_row(res)) out.emplace_back(row[0] ? row[0] : "NULL");
        mysql_free_result(res);
      }
    }
    mysql_close(conn);
    return out;
  }

private:
  bool script(const char *command) const {
    const udsf_test::DbSettings s = udsf_test::db_settings();
    const std::string cmd = "UDSF_DB_PORT=" + std::to_string(m_port) + " UDSF_DB_DIR='" + m_dir +
                            "' UDSF_DB_USER='" + s.user + "' UDSF_DB_PASS='" + s.password + "' '" +
                            UDSF_SOURCE_DIR + "/scripts/mariadb.sh' " + command +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  udsf_test::TempDir m_tmp;
  uint16_t m_port;
  std::string m_dir;
};

struct Outcome {
  Clock::time_point sent;
  Clock::time_point done;
  int status; // 0: no reply
  bool write;
  std::string id;
};

TEST(FaultDatabase, KilledAndRestartedWhileClientsWriteAndRead) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  PrivateMariaDb db;
  ASSERT_TRUE(db.start()) << "the private MariaDB did not start";
  db.exec("CREATE DATABASE fault_r");

  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", db.config(port)), "-o"}, dir.path());
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out();
  const std::string base = "/nudsf-dr/v1/fault_r/s/records/";
  auto body_of = [](const std::string &id) {
    return R"({"meta":{"tags":{"RECORD_ID":[")" + id + R"("]}},"blocks":[{"k":"v"}]})";
  };
  {
    auto first =
        udsf_test::client(port).Put((base + "first").c_str(), body_of("first"), "application/json");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;
  }

  // One writer and one reader, as many as udsfd has workers.
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  std::atomic<bool> stop{false};
  auto loop = [&](bool writer) {
    for (int n = 0; !stop; ++n) {
      const std::string id = "w" + std::to_string(n);
      auto client = udsf_test::client(port);
      Outcome o{Clock::now(), {}, 0, writer, writer ? id : ""};
      auto res = writer ? client.Put((base + id).c_str(), body_of(id), "application/json")
                        : client.Get((base + "first").c_str());
      o.done = Clock::now();
      o.status = res ? res->status : 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(o);
      }
      std::this_thread::sleep_for(20ms);
    }
  };
  std::thread writer(loop, true);
  std::thread reader(loop, false);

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
  stop = true;
  writer.join();
  reader.join();
  ASSERT_TRUE(restarted) << "the private MariaDB did not start again";

  EXPECT_TRUE(udsfd.running()) << "udsfd died: " << udsfd.err();

  // Before the kill, across the killed session too, every request succeeds.
  for (const Outcome &o : outcomes) {
    if (o.done >= killed_at) continue;
    EXPECT_EQ(o.status, o.write ? 201 : 200)
        << (o.write ? "write " : "read ") << o.id << " at "
        << seconds_between(session_killed, o.sent) << " s after the session was killed";
  }
  // While the server is down: 503, within a second.
  int during = 0;
  for (const Outcome &o : outcomes) {
    if (o.sent < down || o.sent >= restart) continue;
    ++during;
    EXPECT_EQ(o.status, 503) << (o.write ? "write " : "read ") << o.id << " during the outage";
    EXPECT_LT(seconds_between(o.sent, o.done), 1.0) << "a request during the outage waited";
  }
  EXPECT_GT(during, 10) << "too few requests during the outage to tell";
  // Once it is back: success again within 2 s, and from then on.
  std::optional<double> first_success;
  for (const Outcome &o : outcomes) {
    if (o.sent < up) continue;
    const bool ok = o.status == (o.write ? 201 : 200);
    if (ok && !first_success) first_success = seconds_between(up, o.done);
    if (seconds_between(up, o.sent) > 2.0) {
      EXPECT_TRUE(ok) << (o.write ? "write " : "read ") << o.id << " answered " << o.status
                      << " at " << seconds_between(up, o.sent) << " s after the restart";
    }
  }
  ASSERT_TRUE(first_success) << "nothing succeeded after the restart";
  EXPECT_LE(*first_success, 2.0);
  std::printf("fault: %zu requests, %d during the outage, first success %.2f s after the restart\n",
              outcomes.size(), during, *first_success);

  // Every 201 write is one row; nothing was inserted twice.
  std::map<std::string, int> rows;
  for (const std::string &id : db.column("SELECT RECORD_ID FROM fault_r.s")) ++rows[id];
  for (const auto &[id, count] : rows) EXPECT_EQ(count, 1) << id << " stored " << count << " times";
  int created = 0;
  for (const Outcome &o : outcomes) {
    if (o.write && o.status == 201) {
      ++created;
      EXPECT_EQ(rows.count(o.id), 1u) << "write " << o.id << " was answered 201 but is no row";
    }
  }
  EXPECT_GT(created, 20);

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

} // namespace
