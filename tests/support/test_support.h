#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <mysql.h>

// Fixtures shared by every test folder: the private database, free ports,
// scratch folders and the real udsfd process.
namespace udsf_test {

struct DbSettings {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
};

// The settings exported by the test command; empty host when none.
DbSettings db_settings();
// True when the settings are there and the server answers.
bool db_available();

using Row = std::vector<std::optional<std::string>>;

// A direct client connection, for fixtures and for checking what udsfd stored.
class Sql {
public:
  Sql();
  ~Sql();
  Sql(const Sql &) = delete;
  Sql &operator=(const Sql &) = delete;

  void exec(const std::string &sql);
  std::vector<Row> rows(const std::string &sql);
  std::vector<std::string> columns(const std::string &db, const std::string &table);
  MYSQL *handle() { return m_conn; }

private:
  MYSQL *m_conn = nullptr;
};

// Prefix + process id + counter, made only of [a-z0-9_].
std::string unique_name(const std::string &prefix);

// "`name`" with backticks doubled: fixture SQL quotes names itself, apart from
// the code under test.
std::string quote_name(const std::string &name);

// A database with exactly this name (hostile or "_"-prefixed), dropped afterwards.
class NamedDatabase {
public:
  explicit NamedDatabase(std::string name);
  ~NamedDatabase();
  NamedDatabase(const NamedDatabase &) = delete;
  NamedDatabase &operator=(const NamedDatabase &) = delete;
  const std::string &name() const { return m_name; }

private:
  std::string m_name;
};

// A database of its own for one test, dropped afterwards.
class ScopedDatabase : public NamedDatabase {
public:
  explicit ScopedDatabase(const std::string &prefix) : NamedDatabase(unique_name(prefix)) {}
};

// A realm: its record database r and its block database _r.
struct Realm {
  explicit Realm(const std::string &prefix = "udsf_realm") : records(prefix) {}
  ScopedDatabase records;
  NamedDatabase blocks{"_" + records.name()};
  const std::string &name() const { return records.name(); }
};

uint16_t free_port();

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return m_path; }
  // Writes a file in the folder and returns its full path.
  std::string write(const std::string &name, const std::string &text) const;
  std::string read(const std::string &name) const;

private:
  std::string m_path;
};

// A configuration with the SBI on 127.0.0.1:port and the test database's settings;
// extra_mysql_lines go inside the MYSQL group.
std::string config_text(uint16_t sbi_port, const std::string &extra_mysql_lines = "");

// The same configuration with its database reached on another port.
std::string with_db_port(std::string config, unsigned port);

// The real udsfd, its standard output and error captured in the working folder;
// `descriptor_soft_limit` lowers its soft RLIMIT_NOFILE, as a service manager's may be.
class Process {
public:
  Process(std::vector<std::string> args, const std::string &workdir,
          std::optional<unsigned long> descriptor_soft_limit = std::nullopt);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  pid_t pid() const { return m_pid; }
  bool wait_port(uint16_t port, int timeout_ms = 10000);
  void signal(int sig);
  // The exit status, 128+signal for a death by signal, nullopt on timeout.
  std::optional<int> wait_exit(int timeout_ms = 10000);
  bool running();
  std::string out() const;
  std::string err() const;

private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_out;
  std::string m_err;
};

struct Server {
  TempDir dir;
  uint16_t port = 0;
  std::unique_ptr<Process> proc;
};

// udsfd with config_text(port) in a fresh folder, serving on its port; nullptr
// (and a test failure) when it does not come up.
std::unique_ptr<Server> start_server(std::vector<std::string> extra_args = {"-o"});

httplib::Client client(uint16_t port);

// A reply's status and body; {0, ""} when none came.
using Reply = std::pair<int, std::string>;
Reply reply_of(const httplib::Result &res);

} // namespace udsf_test
