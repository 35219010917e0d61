// A bounded soak: several clients mix every kind of request against one
// udsfd for about a minute. Nothing may crash or hang, every write answered
// 201 must be a row, memory must level off and no descriptor may leak.

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The memory baseline is taken when this ends, so that start-up growth does not count as a leak.
constexpr auto kWarmUp = 10s;
constexpr auto kLoad = 50s; // after the warm-up
constexpr int kClients = 6;
#if defined(__SANITIZE_ADDRESS__)
// ASan's allocator decides the resident size there; its leak check at exit,
// which the exit status below carries, is the test of memory in that build.
constexpr bool kResidentSizeMeansSomething = false;
#else
constexpr bool kResidentSizeMeansSomething = true;
#endif
// Whole-number arithmetic with a strict limit: from 50000 kB the end value must stay below 55000
// kB.
constexpr long kGrowthPercent = 10;

// Finds the line that begins with "VmRSS:" and parses from offset 6, just past that label; atol
// skips the blanks and stops at the unit. Returns -1 if the process is gone or the line is absent.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The folder holds one entry per open descriptor. Names that begin with a dot are the folder's own
// entries and are skipped; -1 means that the folder could not be opened.
int fd_count(pid_t pid) {
  DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// The descriptor count once the server has closed the connections it was
// serving: the same count twice in a row, 200 ms apart, or at most 5 s.
int settled_fd_count(pid_t pid) {
  int n = fd_count(pid);
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(200ms);
    const int again = fd_count(pid);
    if (again == n) break;
    n = again;
  }
  // If the count is still changing after the last round, the latest value is returned.
  return n;
}

// Shared by the client threads. The counter covers all failures, but only the first 20 messages
// are kept: 23 failures give a count of 23 and 20 texts.
struct Failures {
  std::mutex mutex;
  std::vector<std::string> first;
  std::atomic<int> count{0};
  void add(const std::string &what) {
    // The atomic increment hands each caller its own number, so the lock is taken at most 20 times
    // however many requests fail.
    if (++count <= 20) {
      std::lock_guard<std::mutex> lock(mutex);
      first.push_back(what);
    }
  }
};

TEST(Soak, MixedLoadKeepsServingWithoutLossOrLeaks) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
#if defined(__SANITIZE_ADDRESS__)
  // udsfd inherits this; a small quarantine keeps its memory from growing by design.
  const char *old = std::getenv("ASAN_OPTIONS");
  // Must run before the server starts. The setting is appended, so existing options stay: "a=1"
  // becomes "a=1:quarantine_size_mb=8".
  setenv(
      "ASAN_OPTIONS",
      ((old != nullptr ? std::string(old) + ":" : std::string()) + "quarantine_size_mb=8").c_str(),
      1);
#endif
  udsf_test::Realm realm("soak");
  const std::string r = realm.name();
  udsf_test::Sql sql;
  sql.exec("CREATE TABLE `_" + r +
           "`.`_s` (`imsi` varchar(32), `OPc` varchar(64), `_key` varchar(64))");
  // Rows imsi-0 to imsi-9 cover each value of n % 10, so the block reads below can expect 200.
  for (int i = 0; i < 10; ++i) {
    sql.exec("INSERT INTO `_" + r + "`.`_s` VALUES ('imsi-" + std::to_string(i) + "', 'opc-" +
             std::to_string(i) + "', 'key-" + std::to_string(i) + "')");
  }

  // -r: the log file and its rotation are part of what runs for a minute.
  auto server = udsf_test::start_server({"-r"});
  ASSERT_TRUE(server);
  const pid_t pid = server->proc->pid();
  const std::string base = "/nudsf-dr/v1/" + r;
  auto body_of = [](const std::string &id) {
    return R"({"meta":{"tags":{"RECORD_ID":[")" + id + R"("],"t":["tag-)" + id +
           R"("]}},"blocks":[{"k":"v-)" + id + R"("}]})";
  };
  {
    // Gives the clients a record to read before they have written their own. It is also one of the
    // rows expected at the end.
    auto first =
        udsf_test::client(server->port)
            .Put((base + "/s/records/first").c_str(), body_of("first"), "application/json");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201);
  }
  // Taken after one served request and once the count has settled, so a connection that is still
  // closing does not raise the baseline.
  const int fds_before = settled_fd_count(pid);

  Failures failures;
  std::atomic<bool> stop{false};
  std::atomic<long> requests{0};
  // One list per client, sized up front and never resized. Each thread touches only its own list,
  // so no lock is needed until the join.
  std::vector<std::vector<std::string>> written(kClients);
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    // The client number is captured by value because the loop changes it. The rest is captured by
    // reference, so the threads must be joined before those locals go away.
    clients.emplace_back([&, t] {
      int n = 0;
      while (!stop) {
        auto client = udsf_test::client(server->port);
        // The client number shifts the cycle: client 0 begins with operation 0, client 5 with
        // operation 5. Ten rounds take a client through all ten.
        const int op = (n + t) % 10;
        // Client number and counter make the id unique, as in "c2-17", so a written id never meets
        // an existing row and must add exactly one.
        const std::string id = "c" + std::to_string(t) + "-" + std::to_string(n);
        ++n;
        int expected = 200;
        std::string what;
        const auto send = [&]() -> httplib::Result {
          switch (op) {
          case 0:
          case 1:
            what = "record write";
            expected = 201;
            return client.Put((base + "/s/records/" + id).c_str(), body_of(id), "application/json");
          case 2:
            what = "record read";
            // Reads back this client's latest confirmed write, so a 201 whose row is not yet
            // readable shows up as a failure.
            return client.Get((base + "/s/records/" +
                               (written[t].empty() ? std::string("first") : written[t].back()))
                                  .c_str());
          // Here n is already incremented and tied to the operation, so a client keeps to one row:
          // client 0 runs this at n = 4, 14, 24 and reads imsi-4, client 1 reads imsi-3.
          case 3:
            what = "block read";
            return client.Get(
                (base + "/s/records/imsi-" + std::to_string(n % 10) + "/blocks/OPc").c_str());
          case 4:
            what = "block list";
            return client.Get(
                (base + "/s/records/imsi-" + std::to_string(n % 10) + "/blocks").c_str());
          case 5:
            what = "fixed reply";
            // For the same reason the parity is fixed per client: client 0 arrives with n = 6 and
            // takes the second path, client 1 with n = 5 and takes the first.
            return n % 2 ? client.Get((base + "/s/records/x/meta").c_str())
                         : client.Get((base + "/s/meta-schemas/m").c_str());
          case 6:
            what = "malformed body";
            expected = 400;
            return client.Put((base + "/s/records/" + id).c_str(),
                              "{\"meta\":", "application/json");
          case 7:
            what = "write that does not fit the table";
            expected = 400;
            return client.Put((base + "/s/records/" + id).c_str(),
                              R"({"meta":{"tags":{"nope":["x"]}}})", "application/json");
          case 8:
            what = "unmatched route";
            expected = 404;
            return n % 2 ? client.Get("/nudsf-dr/v1/nothing/here")
                         : client.Post((base + "/s/records/x").c_str(), "{}", "application/json");
          default:
            what = "read of a missing table";
            expected = 404;
            return client.Get((base + "/missing/records/x").c_str());
          }
        };
        const httplib::Result res = send();
        ++requests;
        // Only confirmed writes are recorded; they are compared with the table at the end.
        if (op <= 1 && res && res->status == 201) written[t].push_back(id);
        if (op == 2 && res && res->status == 200 &&
            res->body.find("\"RECORD_ID\"") == std::string::npos)
          failures.add("record read without the record: " + res->body);
        if (!res) {
          failures.add(what + ": no reply (" + httplib::to_string(res.error()) + ")");
        } else if (res->status != expected) {
          failures.add(what + ": " + std::to_string(res->status) + " " + res->body.substr(0, 100));
        }
      }
    });
  }

  std::this_thread::sleep_for(kWarmUp);
  // Both memory samples are taken while the clients are running, so they compare like with like.
  const long rss_warm = rss_kb(pid);
  const long requests_warm = requests;
  std::this_thread::sleep_for(kLoad);
  const long rss_end = rss_kb(pid);
  stop = true;
  // Each client finishes its current request first. After the join the lists and messages can be
  // read without a lock.
  for (auto &c : clients) c.join();

  ASSERT_TRUE(server->proc->running()) << "udsfd died under load";
  // The message is built only when the check fails.
  EXPECT_EQ(failures.count, 0) << [&] {
    std::string all;
    for (const auto &f : failures.first) all += f + "\n";
    return all;
  }();
  std::printf("soak: %ld requests, %ld after the warm-up; RSS %ld kB -> %ld kB\n", requests.load(),
              requests.load() - requests_warm, rss_warm, rss_end);
  // Keeps the memory and descriptor checks from passing on an idle server.
  EXPECT_GT(requests - requests_warm, 100) << "the load did not run";
  if (kResidentSizeMeansSomething) {
    EXPECT_LT(rss_end, rss_warm + rss_warm * kGrowthPercent / 100)
        << "resident memory grew by " << kGrowthPercent << " % or more after the warm-up";
  }
  EXPECT_LE(settled_fd_count(pid), fds_before) << "file descriptors leaked";

  std::set<std::string> expected_ids = {"first"};
  for (const auto &ids : written) expected_ids.insert(ids.begin(), ids.end());
  // A multiset keeps duplicates: if c0-0 were stored twice beside "first", the size would be 3
  // against 2 expected, while the set comparison alone would still pass.
  std::multiset<std::string> stored;
  for (const auto &row : sql.rows("SELECT `RECORD_ID` FROM `" + r + "`.`s`"))
    stored.insert(row[0].value_or(""));
  EXPECT_EQ(stored.size(), expected_ids.size()) << "every 201 write is exactly one row";
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected_ids);

  server->proc->signal(SIGTERM);
  EXPECT_EQ(server->proc->wait_exit(), 0);
}

} // namespace
