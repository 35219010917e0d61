#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <mysql.h>

#include "test_support.h"

namespace udsf_test {

// A three-node MariaDB Galera cluster with HAProxy in front, through
// scripts/galera.sh: its own folder and free ports, stopped and removed afterwards.
class GaleraCluster {
public:
  GaleraCluster();
  ~GaleraCluster();
  GaleraCluster(const GaleraCluster &) = delete;
  GaleraCluster &operator=(const GaleraCluster &) = delete;

  // False when Debian's galera-4 or haproxy is not installed.
  static bool installed();

  bool start();
  // What the last script call wrote on standard error.
  std::string script_errors() const;

  uint16_t proxy_port() const;
  uint16_t node_port(int node) const;
  // SIGKILL through the node's pid file, then wait until the process is gone.
  bool kill_node(int node);
  // Starts a killed node again and waits until it is back in the cluster, Synced.
  bool start_node(int node);
  // Waits until every node is Synced and ready in a primary component of all three and HAProxy
  // has it UP; false past `timeout`, and then last_status() tells each node's state.
  bool wait_all_up(std::chrono::seconds timeout);
  // What the last wait_all_up saw: one line per node, and HAProxy's view.
  std::string last_status() const;

  // Statements with the cluster's account with every right, on one node's own port.
  void exec(int node, const std::string &sql) const;
  // The first column of every row, NULL as "NULL"; reads wait for the node to apply
  // what the cluster committed before them.
  std::vector<std::string> column(int node, const std::string &sql) const;
  // The same as the node itself holds it, even while it is cut off from the cluster.
  std::vector<std::string> local_column(int node, const std::string &sql) const;

private:
  MYSQL *connect(int node) const;
  std::vector<std::string> query(int node, const char *session, const std::string &sql) const;
  bool script(const std::string &command, std::string *out = nullptr) const;
  std::string env(const std::string &name) const;

  TempDir m_tmp;
  std::string m_dir;
  std::map<std::string, std::string> m_env;
  std::string m_last_status;
};

} // namespace udsf_test
