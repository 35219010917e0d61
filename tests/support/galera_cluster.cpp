/*
 * Runs a Galera cluster for tests by calling scripts/galera.sh through the shell and talks to
 * single nodes over the MySQL client library. A successful start() must come first: it stores the
 * variables that the script prints, and the ports, credentials and pid files used later are looked
 * up there. SQL goes straight to a node's own port, not through the proxy, with a new connection
 * per call.
 */
#include "galera_cluster.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace udsf_test {

using namespace std::chrono_literals;

GaleraCluster::GaleraCluster() : m_dir(m_tmp.path() + "/cluster") {
  // The servers may run as another user, who must reach the folder.
  chmod(m_tmp.path().c_str(), 0755);
}

// The body runs before the members are destroyed, so the temporary folder still exists while the
// script stops the servers.
GaleraCluster::~GaleraCluster() { script("stop"); }

bool GaleraCluster::installed() {
  return access("/usr/lib/galera/libgalera_smm.so", R_OK) == 0 &&
         (access("/usr/sbin/haproxy", X_OK) == 0 || access("/usr/bin/haproxy", X_OK) == 0);
}

bool GaleraCluster::start() {
  std::string out;
  if (!script("start", &out)) return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string prefix = "export ";
    if (line.rfind(prefix, 0) != 0) continue;
    // For export UDSF_GALERA_PROXY_PORT='3307', eq is 29 and the prefix 7 long, so the name is the
    // 22 characters between them and the value becomes 3307 without its quotes.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"')) {
      value = value.substr(1, value.size() - 2);
    }
    m_env[line.substr(prefix.size(), eq - prefix.size())] = value;
  }
  return !env("UDSF_GALERA_PROXY_PORT").empty();
}

// An unknown name gives an empty string, on which std::stoi in the port methods throws
// std::invalid_argument.
std::string GaleraCluster::env(const std::string &name) const {
  const auto it = m_env.find(name);
  return it == m_env.end() ? std::string() : it->second;
}

std::string GaleraCluster::script_errors() const { return m_tmp.read("script.err"); }

uint16_t GaleraCluster::proxy_port() const {
  return static_cast<uint16_t>(std::stoi(env("UDSF_GALERA_PROXY_PORT")));
}

uint16_t GaleraCluster::node_port(int node) const {
  return static_cast<uint16_t>(std::stoi(env("UDSF_GALERA_NODE" + std::to_string(node) + "_PORT")));
}

bool GaleraCluster::kill_node(int node) {
  std::ifstream in(env("UDSF_GALERA_NODE" + std::to_string(node) + "_PIDFILE"));
  pid_t pid = 0;
  // A pid of 0 or below would make kill() address a group of processes instead of one.
  if (!(in >> pid) || pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  // Signal 0 only asks whether the process still exists; the wait lasts about 10 seconds at most
  // (200 times 50 ms).
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  return ::kill(pid, 0) != 0;
}

bool GaleraCluster::start_node(int node) { return script("start-node " + std::to_string(node)); }

bool GaleraCluster::wait_all_up(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!script("status", &m_last_status)) {
    // The deadline is looked at only after a failed try, so status runs at least once, even with a
    // zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(500ms);
  }
  return true;
}

std::string GaleraCluster::last_status() const { return m_last_status; }

// The caller owns the connection and must close it. No default database is selected.
MYSQL *GaleraCluster::connect(int node) const {
  MYSQL *conn = mysql_init(nullptr);
  unsigned timeout = 5;
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &timeout);
  if (mysql_real_connect(conn, "127.0.0.1", env("UDSF_GALERA_USER").c_str(),
                         env("UDSF_GALERA_PASS").c_str(), nullptr, node_port(node), nullptr,
                         0) == nullptr) {
    // The message belongs to the connection, so it is copied before the close.
    const std::string why = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("cannot connect to node " + std::to_string(node) + ": " + why);
  }
  return conn;
}

void GaleraCluster::exec(int node, const std::string &sql) const {
  MYSQL *conn = connect(node);
  const bool ok = mysql_query(conn, sql.c_str()) == 0;
  const std::string why = ok ? "" : mysql_error(conn);
  mysql_close(conn);
  if (!ok) throw std::runtime_error("node " + std::to_string(node) + ": " + why);
}

// The node first catches up with the cluster's committed writes, then answers.
std::vector<std::string> GaleraCluster::column(int node, const std::string &sql) const {
  return query(node, "SET SESSION wsrep_sync_wait = 1", sql);
}

// Reads what the node holds right now, without waiting, even when it has lost the quorum.
std::vector<std::string> GaleraCluster::local_column(int node, const std::string &sql) const {
  return query(node, "SET SESSION wsrep_sync_wait = 0, SESSION wsrep_dirty_reads = 1", sql);
}

std::vector<std::string> GaleraCluster::query(int node, const char *session,
                                              const std::string &sql) const {
  MYSQL *conn = connect(node);
  std::vector<std::string> out;
  std::string why;
  // Both statements share one connection because the settings last only for that session.
  if (mysql_query(conn, session) != 0 || mysql_query(conn, sql.c_str()) != 0) {
    why = mysql_error(conn);
  } else if (MYSQL_RES *res = mysql_store_result(conn)) {
    while (MYSQL_ROW row = mysql_fetch_row(res)) out.emplace_back(row[0] ? row[0] : "NULL");
    mysql_free_result(res);
  }
  mysql_close(conn);
  if (!why.empty()) throw std::runtime_error("node " + std::to_string(node) + ": " + why);
  return out;
}

// Each run overwrites script.out and script.err, so they hold the latest command's output only.
// The command is left unquoted so that "start-node 2" reaches the script as two arguments.
bool GaleraCluster::script(const std::string &command, std::string *out) const {
  const std::string out_file = m_tmp.path() + "/script.out";
  const std::string cmd = "UDSF_GALERA_DIR='" + m_dir + "' '" + UDSF_SOURCE_DIR +
                          "/scripts/galera.sh' " + command + " >'" + out_file + "' 2>'" +
                          m_tmp.path() + "/script.err'";
  const bool ok = std::system(cmd.c_str()) == 0;
  if (out != nullptr) *out = m_tmp.read("script.out");
  return ok;
}

} // namespace udsf_test
