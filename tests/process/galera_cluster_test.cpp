// udsfd on a three-node MariaDB Galera cluster behind HAProxy, with the
// production grants: two instances writing through two nodes at once, a node
// that loses its quorum, and the node in use killed under load. The cluster is
// started once for all of it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "galera_cluster.h"
#include "request_load.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using udsf_test::Clock;
using udsf_test::GaleraCluster;
using udsf_test::Kind;
using udsf_test::Load;
using udsf_test::Outcome;
using udsf_test::seconds_between;

constexpr const char *kRealm = "galera_r";
constexpr const char *kUser = "udsf_cluster";
constexpr const char *kPassword = "cluster-test-pass";
const std::string kBase = std::string("/nudsf-dr/v1/") + kRealm + "/s/records/";

// What a failover takes: the cluster's own detection (evs.suspect_timeout, 5 s,
// and the view change; an isolated node learns it only then, and HAProxy a check
// later), and slack for a loaded machine.
constexpr double kFailover = 12.0;

// How long a node may take to rejoin and catch up on a loaded machine.
constexpr std::chrono::seconds kSettle{60};

// Every node Primary, Synced and UP: a fault injected while one is still rejoining from the
// phase before would meet a cluster of two, and a second fault would take its quorum.
testing::AssertionResult all_up(GaleraCluster &cluster, const char *when) {
  const auto start = Clock::now();
  if (cluster.wait_all_up(kSettle)) {
    std::printf("%s: all nodes up after %.1f s\n", when, seconds_between(start, Clock::now()));
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << when << ", not every node was Primary, Synced and UP within "
                                     << kSettle.count() << " s:\n"
                                     << cluster.last_status();
}

struct Instance {
  udsf_test::TempDir dir;
  uint16_t port = udsf_test::free_port();
  std::unique_ptr<udsf_test::Process> proc;
};

// udsfd with the production account, its database on `db_port`.
std::unique_ptr<Instance> start_udsfd(uint16_t db_port) {
  auto in = std::make_unique<Instance>();
  std::string config = udsf_test::with_db_port(udsf_test::config_text(in->port), db_port);
  const auto replace = [&config](const std::string &key, const std::string &value) {
    const auto at = config.find(key + " = ");
    config.replace(at, config.find(';', at) - at, key + " = \"" + value + "\"");
  };
  replace("MYSQL_USER", kUser);
  replace("MYSQL_PASS", kPassword);
  replace("MYSQL_DB", kRealm);
  in->proc = std::make_unique<udsf_test::Process>(
      std::vector<std::string>{"-c", in->dir.write("udsf.conf", config), "-o"}, in->dir.path());
  if (!in->proc->wait_port(in->port)) {
    ADD_FAILURE() << "udsfd did not start: " << in->proc->out() << in->proc->err();
    return nullptr;
  }
  return in;
}

// The sessions of the production account on each node that answers.
std::map<int, std::size_t> sessions(const GaleraCluster &cluster) {
  std::map<int, std::size_t> out;
  for (int node = 1; node <= 3; ++node) {
    try {
      out[node] = cluster
                      .column(node, std::string("SELECT ID FROM information_schema.PROCESSLIST "
                                                "WHERE USER = '") +
                                        kUser + "'")
                      .size();
    } catch (const std::exception &) {
      // A node that is down holds nothing.
    }
  }
  return out;
}

// The node that holds the one udsfd session left, or 0.
int node_in_use(const GaleraCluster &cluster) {
  for (int i = 0; i < 50; ++i) {
    int found = 0;
    std::size_t total = 0;
    for (const auto &[node, count] : sessions(cluster)) {
      total += count;
      if (count > 0) found = node;
    }
    if (total == 1) return found;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

// What udsfd logged for each request answered 500.
std::string lines_of_500s(udsf_test::Process &proc, const std::vector<Outcome> &outcomes) {
  const std::string out = proc.out();
  std::string found;
  for (const Outcome &o : outcomes) {
    if (o.status != 500 || o.id.empty()) continue;
    const auto at = out.find("records/" + o.id + "\n");
    if (at != std::string::npos) found += out.substr(at, 1500) + "\n...\n";
  }
  return found;
}

std::string show(const std::map<int, int> &statuses) {
  std::string out;
  for (const auto &[status, count] : statuses)
    out += (out.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
  return out;
}

// No request went unanswered or got 500, and those sent `after` seconds past
// `event` all succeeded. Prints what the clients saw.
void expect_served(const std::vector<Outcome> &outcomes, Clock::time_point event, double after,
                   const char *phase) {
  double last_failure = -1, longest = 0;
  std::map<int, int> writes, reads;
  for (const Outcome &o : outcomes) {
    ++(o.write() ? writes : reads)[o.status];
    longest = std::max(longest, seconds_between(o.sent, o.done));
    EXPECT_NE(o.status, 0) << phase << ": " << o.what() << o.id << " got no answer";
    EXPECT_NE(o.status, 500) << phase << ": " << o.what() << o.id << " answered 500";
    EXPECT_LE(seconds_between(o.sent, o.done), udsf_test::kBound)
        << phase << ": " << o.what() << o.id;
    if (!o.ok()) last_failure = std::max(last_failure, seconds_between(event, o.done));
    if (o.sent > event && seconds_between(event, o.sent) > after) {
      EXPECT_TRUE(o.ok()) << phase << ": " << o.what() << o.id << " answered " << o.status << " at "
                          << seconds_between(event, o.sent) << " s";
    }
  }
  std::printf("%s: writes %s; reads %s; longest wait %.2f s; last failure %.2f s after\n", phase,
              show(writes).c_str(), show(reads).c_str(), longest, last_failure);
}

// Every write answered 201 is exactly one row on each of `nodes`.
void expect_rows_once(const GaleraCluster &cluster, const std::vector<int> &nodes,
                      const std::vector<Outcome> &outcomes) {
  std::vector<std::string> created;
  for (const Outcome &o : outcomes)
    if (o.write() && o.status == 201) created.push_back(o.id);
  for (int node : nodes) {
    std::map<std::string, int> rows;
    for (const std::string &id :
         cluster.column(node, std::string("SELECT RECORD_ID FROM ") + kRealm + ".s"))
      ++rows[id];
    for (const auto &[id, count] : rows)
      EXPECT_EQ(count, 1) << id << " stored " << count << " times on node " << node;
    for (const std::string &id : created)
      EXPECT_EQ(rows.count(id), 1u) << id << " was answered 201 but is no row on node " << node;
  }
}

TEST(GaleraCluster, TwoWritersIsolationAndFailover) {
  if (!GaleraCluster::installed()) GTEST_SKIP() << "galera-4 and haproxy are not installed";
  GaleraCluster cluster;
  const auto started = Clock::now();
  ASSERT_TRUE(cluster.start()) << cluster.script_errors();
  std::printf("cluster: up in %.1f s\n", seconds_between(started, Clock::now()));

  // The realm and the production account: the grants are those of a single server.
  cluster.exec(1, std::string("CREATE DATABASE ") + kRealm);
  cluster.exec(1, std::string("CREATE DATABASE _") + kRealm);
  cluster.exec(1, std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" +
                      kPassword + "'");
  cluster.exec(1, std::string("GRANT SELECT, INSERT, CREATE ON `") + kRealm + "`.* TO '" + kUser +
                      "'@'127.0.0.1'");
  cluster.exec(1,
               std::string("GRANT SELECT ON `\\_") + kRealm + "`.* TO '" + kUser + "'@'127.0.0.1'");

  auto a = start_udsfd(cluster.proxy_port());
  ASSERT_TRUE(a);
  auto first = udsf_test::client(a->port).Put((kBase + "first").c_str(),
                                              udsf_test::body_of("first"), "application/json");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 201) << first->body;
  std::vector<Outcome> all;

  {
    // Two instances, each on a node of its own, write one table at once. Each runs
    // the table statement for its first write only: a cluster-wide step that aborts
    // the other node's inserts in flight, which udsfd sends again.
    auto b = start_udsfd(cluster.node_port(1));
    auto c = start_udsfd(cluster.node_port(2));
    ASSERT_TRUE(b && c);
    const auto start = Clock::now();
    Load on_b(b->port, kBase, {Kind::write, Kind::write}, "b");
    Load on_c(c->port, kBase, {Kind::write, Kind::write}, "c");
    std::this_thread::sleep_for(10s);
    std::vector<Outcome> outcomes = on_b.stop();
    const std::vector<Outcome> more = on_c.stop();
    outcomes.insert(outcomes.end(), more.begin(), more.end());
    // Some of the first writes may still meet the table's creation.
    expect_served(outcomes, start, 3.0, "two writers");
    EXPECT_GT(std::count_if(outcomes.begin(), outcomes.end(),
                            [](const Outcome &o) { return o.status == 201; }),
              100);
    EXPECT_EQ(lines_of_500s(*b->proc, outcomes) + lines_of_500s(*c->proc, outcomes), "");
    const auto repeats = [](udsf_test::Process &proc) {
      const std::string out = proc.out();
      int n = 0;
      for (auto at = out.find("error:Deadlock"); at != std::string::npos;
           at = out.find("error:Deadlock", at + 1))
        ++n;
      return n;
    };
    std::printf("two writers: %d inserts rolled back as deadlocks and sent again\n",
                repeats(*b->proc) + repeats(*c->proc));
    all.insert(all.end(), outcomes.begin(), outcomes.end());
  }

  {
    // The node in use loses its quorum: it refuses every statement, udsfd opens a
    // new connection, and HAProxy, which no longer sends anyone there, finds another.
    // A second udsfd connected straight to that node keeps meeting it, and opens a
    // connection at most twice a second.
    ASSERT_TRUE(all_up(cluster, "before the isolation"));
    const int isolated = node_in_use(cluster);
    ASSERT_NE(isolated, 0) << "udsfd holds no session";
    cluster.exec(isolated, "SET GLOBAL userstat = 1");
    auto d = start_udsfd(cluster.node_port(isolated));
    ASSERT_TRUE(d);
    const auto connections = [&] {
      const auto n = cluster.local_column(
          isolated, std::string("SELECT TOTAL_CONNECTIONS FROM information_schema.USER_STATISTICS "
                                "WHERE USER = '") +
                        kUser + "'");
      return n.empty() ? 0LL : std::stoll(n.front());
    };
    const long long connections_before = connections();
    Load load(a->port, kBase, {Kind::write, Kind::read}, "i");
    Load on_d(d->port, kBase, {Kind::write, Kind::read}, "d");
    std::this_thread::sleep_for(1s);
    const auto event = Clock::now();
    cluster.exec(isolated, "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
    std::this_thread::sleep_for(std::chrono::duration<double>(kFailover + 3.0));
    const std::vector<Outcome> outcomes = load.stop();
    const std::vector<Outcome> straight = on_d.stop();
    const double window = seconds_between(event, Clock::now()) + 1.0;
    const long long opened = connections() - connections_before;
    std::printf("isolating node %d\n", isolated);
    expect_served(outcomes, event, kFailover, "isolation");
    EXPECT_EQ(lines_of_500s(*a->proc, outcomes), "");
    for (const Outcome &o : straight) {
      EXPECT_NE(o.status, 0) << "straight to the isolated node: " << o.what() << o.id;
      EXPECT_NE(o.status, 500) << "straight to the isolated node: " << o.what() << o.id;
      EXPECT_LE(seconds_between(o.sent, o.done), udsf_test::kBound) << o.what() << o.id;
    }
    EXPECT_EQ(lines_of_500s(*d->proc, straight), "");
    // Two instances, each at most twice a second, and slack.
    EXPECT_LE(opened, static_cast<long long>(2 * 2.5 * window) + 10)
        << "connections opened to the isolated node in " << window << " s";
    std::printf("isolation: %zu requests straight to the isolated node; the node saw %lld "
                "connections of udsfd's account in %.1f s\n",
                straight.size(), opened, window);
    d.reset();
    EXPECT_NE(node_in_use(cluster), isolated) << "service stayed on the isolated node";
    all.insert(all.end(), outcomes.begin(), outcomes.end());
    // Joined again, it catches up by itself.
    cluster.exec(isolated, "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
    ASSERT_TRUE(all_up(cluster, "after the isolation"));
  }

  {
    // The node in use dies under a writer and a reader.
    ASSERT_TRUE(all_up(cluster, "before the kill"));
    const int killed = node_in_use(cluster);
    ASSERT_NE(killed, 0) << "udsfd holds no session";
    Load load(a->port, kBase, {Kind::write, Kind::read}, "k");
    std::this_thread::sleep_for(2s);
    const auto event = Clock::now();
    ASSERT_TRUE(cluster.kill_node(killed));
    std::this_thread::sleep_for(std::chrono::duration<double>(kFailover + 3.0));
    const std::vector<Outcome> outcomes = load.stop();
    std::printf("kill -9 of node %d\n", killed);
    expect_served(outcomes, event, kFailover, "failover");
    EXPECT_EQ(lines_of_500s(*a->proc, outcomes), "");
    EXPECT_TRUE(a->proc->running());
    all.insert(all.end(), outcomes.begin(), outcomes.end());

    std::vector<int> survivors;
    for (int node = 1; node <= 3; ++node)
      if (node != killed) survivors.push_back(node);
    expect_rows_once(cluster, survivors, all);
  }
}

} // namespace
