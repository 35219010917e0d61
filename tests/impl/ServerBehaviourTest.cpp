// Fixed replies, hostile names, secrets, a lost connection and two clients at once,
// end to end through the running udsfd.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "impl_fixtures.h"

using impl_test::q;
using impl_test::record_path;
using impl_test::status_of;
using udsf_test::Row;

namespace {

// Returns null when no database is available, so each test calls REQUIRE_DB first and then asserts
// the pointer before using it. The default argument is replaced, not extended: a caller that
// passes a list has to repeat -o if it wants it.
std::unique_ptr<udsf_test::Server> start(std::vector<std::string> args = {"-o"}) {
  if (!udsf_test::db_available()) return nullptr;
  return udsf_test::start_server(std::move(args));
}

// COUNT(*) always gives one row with a value that is not NULL, so taking the first cell is sound
// as long as the table exists.
std::size_t count_rows(udsf_test::Sql &sql, const std::string &db, const std::string &table) {
  return std::stoul(sql.rows("SELECT COUNT(*) FROM " + q(db) + "." + q(table)).at(0).at(0).value());
}

} // namespace

// The operations that store nothing answer their texts byte for byte, touching no database.
TEST(FixedReplies, ByteForByte) {
  REQUIRE_DB();
  auto server = start();
  ASSERT_NE(server, nullptr);
  // Neither the realm nor the storage exists, so an operation that did go to the database could
  // not give the fixed reply by chance.
  const std::string r = impl_test::kBase + "/no_such_realm/no_such_storage";
  const std::string sub = R"({"clientId":{},"callbackReference":"http://127.0.0.1/cb"})";
  const struct {
    const char *method;
    std::string path, body, reply;
  } cases[] = {
      {"DELETE", r + "/records/x", "", "Do some magic RecordCRUDApiImpl::delete_record\n"},
      {"GET", r + "/records/x/meta", "", "Do some magic RecordCRUDApiImpl::get_meta\n"},
      {"GET", r + "/records?limit-range=3", "", "Do some magic RecordCRUDApiImpl::search_record\n"},
      {"PATCH", r + "/records/x/meta", "[]", "Do some magic RecordCRUDApiImpl::update_meta\n"},
      {"DELETE", r + "/records/x/blocks/b", "", "Do some magic BlockCRUDApiImpl::delete_block\n"},
      {"PUT", r + "/meta-schemas/m", R"({"schemaId":"m","metaTags":[]})", "Do some magic\n"},
      {"DELETE", r + "/meta-schemas/m", "", "Do some magic\n"},
      {"GET", r + "/meta-schemas/m", "", "Do some magic\n"},
      {"PUT", r + "/subs-to-notify/s1", sub, "Do some magic\n"},
      {"DELETE", r + "/subs-to-notify/s1", "", "Do some magic\n"},
      {"GET", r + "/subs-to-notify/s1", "", "Do some magic\n"},
      {"PATCH", r + "/subs-to-notify/s1", "[]", "Do some magic\n"},
      {"GET", r + "/subs-to-notify", "", "Do some magic\n"},
  };
  // Lengths of the first six replies, newline included: "Do some magic" is 13 characters, 14 with
  // its newline. They guard the expected texts in the table above against a slip in editing.
  const std::size_t sizes[] = {47, 42, 47, 45, 45, 14};
  for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(cases[i].reply.size(), sizes[i]);

  auto cli = udsf_test::client(server->port);
  for (const auto &c : cases) {
    const std::string m = c.method;
    httplib::Result res = m == "GET"      ? cli.Get(c.path)
                          : m == "DELETE" ? cli.Delete(c.path)
                          : m == "PUT"    ? cli.Put(c.path, c.body, "application/json")
                                          : cli.Patch(c.path, c.body, "application/json");
    ASSERT_TRUE(res) << m << " " << c.path;
    EXPECT_EQ(res->status, 200) << m << " " << c.path;
    EXPECT_EQ(res->body, c.reply) << m << " " << c.path;
    EXPECT_FALSE(res->has_header("Content-Type")) << m << " " << c.path;
  }
  // A switch to a realm prints its USE statement, so output without one shows that no request got
  // as far as choosing a database.
  EXPECT_EQ(server->proc->out().find("USE"), std::string::npos);
}

// Names from the path and the body go into statements only as quoted identifiers.
TEST(HostileNames, CannotChangeAStatement) {
  REQUIRE_DB();
  auto server = start();
  ASSERT_NE(server, nullptr);
  // The name carries a backtick, a quote, a semicolon, a printf directive and a letter outside
  // ASCII, so quoting, log formatting and character set are all tried by the same requests.
  impl_test::NamedDatabase realm(udsf_test::unique_name("udsf_h") + "`';%s\xC3\xBC");
  // Block reads go to the database named after the realm with an underscore in front, so this one
  // has to carry the same hostile name.
  impl_test::NamedDatabase blocks("_" + realm.name());
  udsf_test::Sql sql;
  // The canaries are what the hostile names try to drop. There is one in each database because
  // records and blocks are read from different ones.
  sql.exec("CREATE TABLE " + q(realm.name()) + ".canary (c int)");
  sql.exec("CREATE TABLE " + q(blocks.name()) + ".canary (c int)");
  // Unless it is doubled, the first backtick ends the quoted table name and the rest becomes
  // statements of its own. Backticks also stand between the words, so the path needs no blanks.
  const std::string storage = "s`;DROP`TABLE`canary;--%s";
  auto cli = impl_test::raw_client(server->port);

  using nlohmann::json;
  // The same kinds of characters are used in names and in values, since names have to be quoted
  // into the statement while values are bound to placeholders.
  const json tags = {{"RECORD_ID", json::array({"id"})},
                     {"a`b", json::array({"v1"})},
                     {"x'); DROP TABLE canary; --", json::array({"v2"})},
                     {"%s%n", json::array({"%s%n"})},
                     {"\xC3\xBC\xE2\x82\xAC", json::array({"\xE2\x82\xAC"})}};
  const json record = {{"meta", {{"tags", tags}}},
                       {"blocks", json::array({json::object({{"k\"; SELECT 1; #", "v3"}})})}};
  auto res = cli.Put(record_path(realm.name(), storage, "id"), record.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201) << res->body;
  // The columns must carry the names exactly as sent. Tags are in byte order, so % comes before
  // the letters and the non-ASCII name last; the block key follows them.
  EXPECT_EQ(sql.columns(realm.name(), storage),
            (std::vector<std::string>{"%s%n", "RECORD_ID", "a`b", "x'); DROP TABLE canary; --",
                                      "\xC3\xBC\xE2\x82\xAC", "k\"; SELECT 1; #"}));
  res = cli.Get(record_path(realm.name(), storage, "id"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // Compared as parsed JSON, so neither the order of the keys nor the way characters are escaped
  // can make this fail.
  EXPECT_EQ(nlohmann::json::parse(res->body),
            (nlohmann::json{{"%s%n", "%s%n"},
                            {"RECORD_ID", "id"},
                            {"a`b", "v1"},
                            {"x'); DROP TABLE canary; --", "v2"},
                            {"\xC3\xBC\xE2\x82\xAC", "\xE2\x82\xAC"},
                            {"k\"; SELECT 1; #", "v3"}}));

  // A block id naming a hostile column reads it; one that tries to extend the select is a missing
  // column.
  sql.exec("CREATE TABLE " + q(blocks.name()) + "._s (imsi varchar(8), " + q("we`ird;'%s") +
           " varchar(8))");
  // The row is found through its imsi column: the record id "i" in the path has to equal this
  // value.
  sql.exec("INSERT INTO " + q(blocks.name()) + "._s VALUES ('i', 'val')");
  const std::string block_base = record_path(realm.name(), "s", "i") + "/blocks/";
  res = cli.Get(block_base + "we`ird;'%s");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"we`ird;'%s":"val"})");
  // Without quoting, this would close the column name after imsi, select from _s and succeed.
  // Quoted, it is one long name that no column has, hence the 404.
  res = cli.Get(block_base + "imsi`FROM`_s`;DROP`TABLE`canary;--");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);

  // A dropped table could not be counted, so a count of zero proves that the canary is still there
  // as well as empty.
  EXPECT_EQ(count_rows(sql, realm.name(), "canary"), 0u);
  EXPECT_EQ(count_rows(sql, blocks.name(), "canary"), 0u);
  EXPECT_TRUE(server->proc->running());
}

// Neither the password nor a stored value shows in standard output or the log file.
TEST(Secrets, NeverInOutputOrLog) {
  REQUIRE_DB();
  auto server = start({"-o", "-r"});
  ASSERT_NE(server, nullptr);
  impl_test::Realm realm;
  udsf_test::Sql sql;
  sql.exec("CREATE TABLE " + q(realm.blocks.name()) +
           "._s (imsi varchar(8), OPc varchar(32), "
           "_key varchar(32), b varchar(32))");
  // Each stored value begins with Secret, as do the two sent by the writes below, so one search at
  // the end covers them all.
  sql.exec("INSERT INTO " + q(realm.blocks.name()) +
           "._s VALUES ('i', 'SecretOpcValue', 'SecretKeyValue', 'SecretBlockValue')");
  auto cli = udsf_test::client(server->port);
  const std::string path = record_path(realm.name(), "s", "i");
  EXPECT_EQ(status_of(cli.Put(path,
                              R"({"meta":{"tags":{"RECORD_ID":["i"]}},)"
                              R"("blocks":[{"v":"SecretRecordValue"}]})",
                              "application/json")),
            201);
  EXPECT_EQ(status_of(cli.Get(path)), 200);
  EXPECT_EQ(status_of(cli.Get(path + "/blocks")), 200);
  EXPECT_EQ(status_of(cli.Get(path + "/blocks/b")), 200);
  // The value has 36 characters and does not fit varchar(32). This takes the server through its
  // error path, where a message might quote what was refused.
  EXPECT_EQ(status_of(cli.Put(path,
                              R"({"meta":{"tags":{"RECORD_ID":["i"]}},)"
                              R"("blocks":[{"v":"SecretTooLongValueSecretTooLongValue"}]})",
                              "application/json")),
            400);
  // Output and log are read only after a clean exit, so lines still held in a buffer cannot be
  // missed.
  server->proc->signal(SIGTERM);
  ASSERT_EQ(server->proc->wait_exit(), std::optional<int>(0));

  const std::string out = server->proc->out();
  const std::string log = server->dir.read("UDSF.log");
  // Shows that statements really reach the log. Without this, an empty log would pass the searches
  // below.
  EXPECT_NE(log.find("INSERT INTO `s` (`RECORD_ID`, `v`) VALUES (?, ?)"), std::string::npos);
  const std::string password = udsf_test::db_settings().password;
  // An empty string is found in any text, so the search below would fail for no real reason.
  ASSERT_FALSE(password.empty());
  for (const std::string &secret : {password, std::string("Secret")}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Once the connection is gone every database operation answers 503 at once.
// A connection the server dropped is reconnected by the next operation, which
// then switches again and goes on as if nothing had happened.
TEST(LostConnection, NextOperationReconnects) {
  REQUIRE_DB();
  auto server = start();
  ASSERT_NE(server, nullptr);
  impl_test::Realm realm;
  udsf_test::Sql sql;
  auto cli = udsf_test::client(server->port);
  const std::string path = record_path(realm.name(), "s", "i");
  // The read switches udsfd's connection to this realm, which makes it findable.
  ASSERT_EQ(status_of(cli.Get(path)), 404);
  // The current database of a connection picks it out of the process list. The test's own
  // connection is excluded, and exactly one must remain, or the KILL would not cut the server off
  // fully.
  const auto ids = sql.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                            realm.name() + "' AND ID <> CONNECTION_ID()");
  ASSERT_EQ(ids.size(), 1u);
  sql.exec("KILL CONNECTION " + ids[0].at(0).value());

  // The answer must be the same as before the kill. "table not found" also shows that the new
  // connection was switched to the realm again, since otherwise no database would be selected.
  auto res = cli.Get(path);
  ASSERT_TRUE(res) << "no answer";
  EXPECT_EQ(res->status, 404) << res->body;
  EXPECT_EQ(res->body, "table not found");
  res = cli.Put(path, R"({"meta":{"tags":{"RECORD_ID":["i"]}}})", "application/json");
  ASSERT_TRUE(res) << "no answer";
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(sql.rows("SELECT * FROM " + q(realm.name()) + ".s").size(), 1u);
  // Fixed replies do not need the database.
  EXPECT_EQ(status_of(cli.Delete(path)), 200);
}

// A writer to realm ra and a reader of realm rb at once: each runs in its own database.
TEST(Concurrency, WritesAndReadsOfTwoRealmsDoNotMix) {
  REQUIRE_DB();
  auto server = start({});
  // The empty list starts the server without -o, unlike the other tests here.
  ASSERT_NE(server, nullptr);
  udsf_test::ScopedDatabase ra("udsf_ra"), rb("udsf_rb");
  udsf_test::Sql sql;
  sql.exec("CREATE TABLE " + q(rb.name()) + ".t (RECORD_ID varchar(32), v varchar(32))");
  sql.exec("INSERT INTO " + q(rb.name()) + ".t VALUES ('id', 'from-rb')");

  std::atomic<bool> stop{false};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Called from both threads, hence the lock. The cap of 20 keeps a steady failure from filling
  // memory while the loops run on.
  auto note = [&](const std::string &what) {
    std::lock_guard<std::mutex> g(failures_mutex);
    if (failures.size() < 20) failures.push_back(what);
  };
  // Plain counters are enough: each is changed by one thread only and read after both joins.
  std::size_t written = 0, read = 0;
  std::thread writer([&] {
    auto cli = udsf_test::client(server->port);
    for (int i = 0; !stop; ++i) {
      // Every write adds a row, even with the same id, so the number of rows can be compared with
      // the number of successful writes.
      auto res = cli.Put(record_path(ra.name(), "s", "x"),
                         R"({"meta":{"tags":{"RECORD_ID":["w"]}},"blocks":[{"n":")" +
                             std::to_string(i) + R"("}]})",
                         "application/json");
      if (status_of(res) == 201)
        ++written;
      else
        note("write: " + std::to_string(status_of(res)) + (res ? " " + res->body : ""));
    }
  });
  std::thread reader([&] {
    auto cli = udsf_test::client(server->port);
    while (!stop) {
      // The table here is t and the writer's is s. A read that ran in the writer's database would
      // not find its table and would be noted as a failure.
      auto res = cli.Get(record_path(rb.name(), "t", "id"));
      if (status_of(res) == 200 && res->body == R"({"RECORD_ID":"id","v":"from-rb"})")
        ++read;
      else
        note("read: " + std::to_string(status_of(res)) + (res ? " " + res->body : ""));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // The loops look at the flag between requests, so each thread finishes the request it has begun,
  // and counts it, before it can be joined.
  stop = true;
  writer.join();
  reader.join();

  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(written, 0u);
  EXPECT_GT(read, 0u);
  // Equality catches both a write that was acknowledged but lost and one that ended up elsewhere.
  EXPECT_EQ(count_rows(sql, ra.name(), "s"), written);
  // A write that strayed into rb would have created a table s there.
  EXPECT_EQ(sql.rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                     rb.name() + "'"),
            std::vector<Row>{{"t"}});
}

namespace {

// True once the bytes that `socket` sent after `since` have all been acknowledged:
// they are in the server's socket, ready for its worker. Until the request is
// sent, the last data sent is the warm-up's, long before `since`.
bool sent_and_received(int socket, std::chrono::steady_clock::time_point since) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - since)
                           .count();
  return info.tcpi_last_data_sent <= elapsed && info.tcpi_unacked == 0;
}

} // namespace

// A reply leaves when its handler ends. Fixed replies that a worker takes up
// together with a slow read are not held until the read is done: each worker is
// kept busy for a moment first, so that what arrives meanwhile, the fixed
// replies and then (once they are in the server's sockets) the slow read, is
// handled in one go, in its order of arrival.
TEST(Concurrency, AReplyLeavesWhenItsHandlerEnds) {
  REQUIRE_DB();
  udsf_test::ScopedDatabase realm("udsf_reply");
  udsf_test::Sql sql;
  sql.exec("CREATE VIEW " + q(realm.name()) + ".busy AS SELECT SLEEP(0.15) AS RECORD_ID");
  sql.exec("CREATE VIEW " + q(realm.name()) + ".slow AS SELECT SLEEP(2) AS RECORD_ID");
  auto server = start({});
  ASSERT_NE(server, nullptr);
  const std::string fixed = record_path(realm.name(), "s", "x") + "/meta";
  // Connected one after the other, so that neighbours land on different workers.
  std::vector<httplib::Client> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(udsf_test::client(server->port));
    clients.back().set_keep_alive(true);
    clients.back().set_read_timeout(10, 0);
    ASSERT_EQ(status_of(clients.back().Get(fixed)), 200);
  }
  using Clock = std::chrono::steady_clock;
  const auto start_at = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] { clients[i].Get(record_path(realm.name(), "busy", "x")); });
  double latency[3] = {};
  int statuses[3] = {};
  std::atomic<Clock::rep> sending[3] = {};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      std::this_thread::sleep_until(start_at + std::chrono::milliseconds(30));
      const auto sent = Clock::now();
      sending[i] = sent.time_since_epoch().count();
      statuses[i] = status_of(clients[2 + i].Get(fixed));
      latency[i] = std::chrono::duration<double>(Clock::now() - sent).count();
    });
  }
  bool in_order = false;
  threads.emplace_back([&] {
    for (int tries = 0; tries < 2000 && !in_order; ++tries) {
      in_order = true;
      for (int i = 0; i < 3; ++i) {
        const Clock::rep since = sending[i];
        in_order =
            in_order && since != 0 &&
            sent_and_received(clients[2 + i].socket(), Clock::time_point(Clock::duration(since)));
      }
      if (!in_order) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    clients[5].Get(record_path(realm.name(), "slow", "x"));
  });
  for (auto &t : threads) t.join();
  // A fixed request that reached its worker after the slow read waits behind it.
  ASSERT_TRUE(in_order) << "the fixed requests were not seen arriving first";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(statuses[i], 200) << "fixed reply " << i;
    EXPECT_LT(latency[i], 0.5) << "fixed reply " << i << " waited for the slow read";
  }
  std::printf("fixed replies beside a slow read: %.3f, %.3f and %.3f s\n", latency[0], latency[1],
              latency[2]);
}
