#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <mysql.h>

#include "test_support.h"

namespace udsf_test {

// A MariaDB of its own through scripts/mariadb.sh (own port and folder), for
// tests that kill, stop or reconfigure the server, so the shared one is never
// touched. Stopped and removed afterwards.
class PrivateMariaDb {
public:
  PrivateMariaDb();
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb &) = delete;
  PrivateMariaDb &operator=(const PrivateMariaDb &) = delete;

  bool start();
  // What the last script call wrote on standard error (it never shows the password).
  std::string script_errors() const;
  // SIGKILL through the pid file, then wait until the process is gone.
  bool kill_now();
  // SIGSTOP and SIGCONT: the server keeps its sockets but answers nothing. pause()
  // returns once every thread of the server has stopped.
  bool pause();
  bool resume();

  uint16_t port() const { return m_port; }

  // A udsfd configuration for the SBI port with this server as its database.
  std::string config(uint16_t sbi_port) const;

  MYSQL *connect() const;
  void exec(const std::string &sql) const;
  // As the server's root, over its socket (as the scripts make accounts): for what
  // the test account may not do.
  void exec_as_root(const std::string &sql) const;
  // The first column of every row, NULL as "NULL".
  std::vector<std::string> column(const std::string &sql) const;

private:
  pid_t pid() const;
  // Runs `sql` on `conn`, then closes it.
  static void run(MYSQL *conn, const std::string &sql);
  bool script(const char *command) const;

  TempDir m_tmp;
  uint16_t m_port;
  bool m_started = false;
  std::string m_dir;
};

} // namespace udsf_test
