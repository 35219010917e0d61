/*
 * Runs a database server that a test can kill, freeze or restart. Starting and stopping go through
 * a shell script, which gets the port, folder and account from its environment, while signals go
 * straight to the process named in the pid file. start() has to succeed before statements can be
 * sent. Each statement method opens a connection of its own and closes it again, whereas connect()
 * leaves the closing to its caller.
 */
#include "private_mariadb.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace udsf_test {

using namespace std::chrono_literals;

PrivateMariaDb::PrivateMariaDb() : m_port(free_port()), m_dir(m_tmp.path() + "/db") {
  // The server may run as another user, who must reach its folder.
  chmod(m_tmp.path().c_str(), 0755);
}

PrivateMariaDb::~PrivateMariaDb() {
  // A stopped process cannot act on a request to shut down, so a paused server is continued first.
  // The folder outlives this body, as m_tmp is destroyed after it.
  resume();
  if (!script("stop")) kill_now();
}

// Until the first success up to three ports are tried. From then on the port is kept, so
// configurations and clients that already use it still fit after a restart.
bool PrivateMariaDb::start() {
  bool up = script("start");
  // Before the first start nobody knows the port yet: another process may have
  // taken it since it was picked, so another is tried.
  for (int attempt = 0; !up && !m_started && attempt < 2; ++attempt) {
    m_port = free_port();
    up = script("start");
  }
  m_started = m_started || up;
  return up;
}

// Gives 0 when the file is missing or holds no positive number. Callers must check for it, because
// kill() takes 0 and negative values as process groups.
pid_t PrivateMariaDb::pid() const {
  std::ifstream in(m_dir + "/mysqld.pid");
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

bool PrivateMariaDb::kill_now() {
  const pid_t p = pid();
  if (p == 0 || ::kill(p, SIGKILL) != 0) return false;
  // Signal 0 delivers nothing and only tells whether the process exists. With 100 looks 50 ms
  // apart, the wait is about 5 s at most.
  for (int i = 0; i < 100 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  return ::kill(p, 0) != 0;
}

namespace {

// True once every thread of `p` has stopped: a signal reaches the threads of a
// busy process one by one, and until the last stops, the server may still serve.
bool all_threads_stopped(pid_t p) {
  const std::string tasks = "/proc/" + std::to_string(p) + "/task";
  DIR *dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool stopped = true;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses.
    const auto end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size()) continue; // the thread ended
    // In "812 (mysqld) T 1" the last ')' is at index 11, so the state is at 13. The search runs
    // from the end because a command name may itself contain ')'. A lower-case 't' is a thread
    // stopped by a tracer.
    const char state = line[end + 2];
    stopped = stopped && (state == 'T' || state == 't');
  }
  closedir(dir);
  return stopped;
}

} // namespace

bool PrivateMariaDb::pause() {
  const pid_t p = pid();
  if (p == 0 || ::kill(p, SIGSTOP) != 0) return false;
  // Gives up after 400 looks 5 ms apart, about 2 s. SIGSTOP has been sent by then, so resume() is
  // needed even after false.
  for (int i = 0; i < 400; ++i) {
    if (all_threads_stopped(p)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool PrivateMariaDb::resume() {
  const pid_t p = pid();
  return p != 0 && ::kill(p, SIGCONT) == 0;
}

std::string PrivateMariaDb::script_errors() const { return m_tmp.read("script.err"); }

std::string PrivateMariaDb::config(uint16_t sbi_port) const {
  // config_text() writes the shared server's port, and this replaces it; the other database
  // settings stay as they are.
  return with_db_port(config_text(sbi_port), m_port);
}

MYSQL *PrivateMariaDb::connect() const {
  const DbSettings s = db_settings();
  MYSQL *conn = mysql_init(nullptr);
  unsigned timeout = 5;
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (mysql_real_connect(conn, "127.0.0.1", s.user.c_str(), s.password.c_str(), nullptr, m_port,
                         nullptr, 0) == nullptr) {
    // The error text belongs to the handle, so it is copied before the handle is closed.
    const std::string why = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("cannot connect to the private database: " + why);
  }
  return conn;
}

void PrivateMariaDb::exec_as_root(const std::string &sql) const {
  MYSQL *conn = mysql_init(nullptr);
  const std::string socket = m_dir + "/mysqld.sock";
  // For the host name "localhost" the client library uses the Unix socket given here, so the port
  // can be 0.
  if (mysql_real_connect(conn, "localhost", "root", nullptr, nullptr, 0, socket.c_str(), 0) ==
      nullptr) {
    const std::string why = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("cannot connect to the private database as root: " + why);
  }
  run(conn, sql);
}

void PrivateMariaDb::exec(const std::string &sql) const { run(connect(), sql); }

void PrivateMariaDb::run(MYSQL *conn, const std::string &sql) {
  const bool ok = mysql_query(conn, sql.c_str()) == 0;
  const std::string why = ok ? "" : mysql_error(conn);
  mysql_close(conn);
  if (!ok) throw std::runtime_error("private database: " + why);
}

// A failed query gives an empty list, just like a query without rows; a failed connection throws.
std::vector<std::string> PrivateMariaDb::column(const std::string &sql) const {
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

bool PrivateMariaDb::script(const char *command) const {
  const DbSettings s = db_settings();
  const std::string cmd = "UDSF_DB_PORT=" + std::to_string(m_port) + " UDSF_DB_DIR='" + m_dir +
                          "' UDSF_DB_USER='" + s.user + "' UDSF_DB_PASS='" + s.password + "' '" +
                          UDSF_SOURCE_DIR + "/scripts/mariadb.sh' " + command + " >/dev/null 2>'" +
                          m_tmp.path() + "/script.err'";
  return std::system(cmd.c_str()) == 0;
}

} // namespace udsf_test
