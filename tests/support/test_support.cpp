/*
 * Gives tests their surroundings: a shared database described by environment variables, scratch
 * folders and free ports, and udsfd run as a child process. start_server() joins these, writing a
 * configuration into a temporary folder, launching the binary on it and waiting until its port
 * accepts connections. Most resources are held by objects that release them on destruction, so a
 * test that ends early still cleans up.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace udsf_test {

namespace {

// The fallback is for an unset variable; one set to an empty text is returned as empty.
std::string env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns nullptr on failure instead of throwing, so db_available() can record a test failure
// where Sql throws. On success the caller owns the handle.
MYSQL *open_connection(const DbSettings &s) {
  MYSQL *conn = mysql_init(nullptr);
  if (conn == nullptr) return nullptr;
  unsigned timeout = 5;
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (mysql_real_connect(conn, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                         nullptr, 0) == nullptr) {
    mysql_close(conn);
    return nullptr;
  }
  return conn;
}

} // namespace

DbSettings db_settings() {
  DbSettings s;
  s.host = env_or("UDSF_TEST_DB_HOST", "");
  s.port = static_cast<unsigned>(std::atoi(env_or("UDSF_TEST_DB_PORT", "0").c_str()));
  s.user = env_or("UDSF_TEST_DB_USER", "");
  s.password = env_or("UDSF_TEST_DB_PASS", "");
  return s;
}

bool db_available() {
  // Probed once per process and then remembered: 0 means no host is set, -1 that the server did
  // not answer, 1 that it did. The failure is reported outside the initialiser, so each test that
  // asks gets it.
  static const int state = [] {
    DbSettings s = db_settings();
    if (s.host.empty()) return 0;
    MYSQL *conn = open_connection(s);
    if (conn == nullptr) return -1;
    mysql_close(conn);
    return 1;
  }();
  // Settings without a server are a broken test run, not a reason to skip.
  if (state < 0) ADD_FAILURE() << "the test database does not answer";
  return state > 0;
}

Sql::Sql() {
  m_conn = open_connection(db_settings());
  if (m_conn == nullptr) throw std::runtime_error("cannot connect to the test database");
}

Sql::~Sql() {
  if (m_conn != nullptr) mysql_close(m_conn);
}

void Sql::exec(const std::string &sql) {
  if (mysql_real_query(m_conn, sql.data(), sql.size()) != 0)
    throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(m_conn));
  // Drain a result set so the connection stays usable.
  if (MYSQL_RES *res = mysql_store_result(m_conn)) mysql_free_result(res);
}

std::vector<Row> Sql::rows(const std::string &sql) {
  if (mysql_real_query(m_conn, sql.data(), sql.size()) != 0)
    throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(m_conn));
  // The deleter frees the result even if building the rows throws. The pointer is null for a
  // statement that returns no rows, such as an INSERT.
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(m_conn),
                                                               &mysql_free_result);
  std::vector<Row> out;
  if (!res) return out;
  const unsigned n = mysql_num_fields(res.get());
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    // The lengths hold for the current row only, so they are fetched anew each time. They keep
    // values with zero bytes whole, which a plain C string would cut.
    unsigned long *len = mysql_fetch_lengths(res.get());
    Row r;
    for (unsigned i = 0; i < n; ++i) {
      // SQL NULL becomes nullopt, so it stays distinct from an empty text.
      if (row[i] == nullptr)
        r.emplace_back(std::nullopt);
      else
        r.emplace_back(std::string(row[i], len[i]));
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> Sql::columns(const std::string &db, const std::string &table) {
  // Bound values keep odd names from changing this query.
  MYSQL_STMT *stmt = mysql_stmt_init(m_conn);
  const std::string q = "SELECT COLUMN_NAME FROM information_schema.COLUMNS "
                        "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
  std::vector<std::string> out;
  if (mysql_stmt_prepare(stmt, q.data(), q.size()) != 0) {
    mysql_stmt_close(stmt);
    throw std::runtime_error("cannot prepare the column query");
  }
  MYSQL_BIND params[2] = {};
  // The bindings keep pointers to these lengths and to the callers' strings, so both must stay
  // alive until the statement has been executed.
  unsigned long lens[2] = {db.size(), table.size()};
  const std::string *vals[2] = {&db, &table};
  for (int i = 0; i < 2; ++i) {
    params[i].buffer_type = MYSQL_TYPE_STRING;
    params[i].buffer = const_cast<char *>(vals[i]->data());
    params[i].buffer_length = lens[i];
    params[i].length = &lens[i];
  }
  char buf[1024];
  unsigned long len = 0;
  MYSQL_BIND result = {};
  result.buffer_type = MYSQL_TYPE_STRING;
  result.buffer = buf;
  result.buffer_length = sizeof buf;
  result.length = &len;
  if (mysql_stmt_bind_param(stmt, params) != 0 || mysql_stmt_execute(stmt) != 0 ||
      mysql_stmt_bind_result(stmt, &result) != 0 || mysql_stmt_store_result(stmt) != 0) {
    mysql_stmt_close(stmt);
    throw std::runtime_error("cannot run the column query");
  }
  while (mysql_stmt_fetch(stmt) == 0)
    out.emplace_back(buf, std::min<unsigned long>(len, sizeof buf));
  mysql_stmt_close(stmt);
  return out;
}

// The process id keeps parallel test processes apart and the counter keeps calls within one apart:
// in process 4242 the first two calls with "t" give "t_4242_0" and "t_4242_1".
std::string unique_name(const std::string &prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A backtick inside the name is doubled, so a`b becomes `a``b` and cannot end the quoting.
std::string quote_name(const std::string &name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

NamedDatabase::NamedDatabase(std::string name) : m_name(std::move(name)) {
  // Without IF NOT EXISTS a name already in use throws here. The destructor then does not run, so
  // the existing database is not dropped.
  Sql().exec("CREATE DATABASE " + quote_name(m_name));
}

NamedDatabase::~NamedDatabase() {
  try {
    Sql().exec("DROP DATABASE IF EXISTS " + quote_name(m_name));
  } catch (const std::exception &) {
    // The database may be down on purpose in a fault test.
  }
}

uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() then tells which port it took. The socket is
  // closed before returning, so the port is not reserved and should be used soon.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "udsf-test-XXXXXX").string();
  // mkdtemp() replaces the six X in place, which is why it gets the string's own buffer.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal there instead of throwing out of the destructor.
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string &name, const std::string &text) const {
  const std::string full = m_path + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is flushed before its
  // path is returned.
  std::ofstream(full, std::ios::binary) << text;
  return full;
}

std::string TempDir::read(const std::string &name) const { return slurp(m_path + "/" + name); }

// The extra lines land inside the MYSQL block after the port, so they must bring their own
// semicolons and line ends.
std::string config_text(uint16_t sbi_port, const std::string &extra_mysql_lines) {
  const DbSettings s = db_settings();
  std::ostringstream c;
  c << "UDSF = {\n"
    << "  INSTANCE_ID = 1;\n"
    << "  PID_DIRECTORY = \"/var/run\";\n"
    << "  INTERFACES = {\n"
    << "    SBI = {\n"
    << "      INTERFACE_NAME = \"lo\";\n"
    << "      IPV4_ADDRESS = \"127.0.0.1\";\n"
    << "      PORT = " << sbi_port << ";\n"
    << "    };\n"
    << "  };\n"
    << "  MYSQL = {\n"
    << "    MYSQL_SERVER = \"" << (s.host.empty() ? "127.0.0.1" : s.host) << "\";\n"
    << "    MYSQL_USER = \"" << s.user << "\";\n"
    << "    MYSQL_PASS = \"" << s.password << "\";\n"
    << "    MYSQL_DB = \"mysql\";\n"
    << "    MYSQL_PORT = " << s.port << ";\n"
    << extra_mysql_lines << "  };\n"
    << "};\n";
  return c.str();
}

// Replaces the text from the key up to the next semicolon: with port 4000, "MYSQL_PORT = 3306;"
// becomes "MYSQL_PORT = 4000;". The key must be present in exactly this spacing, otherwise
// replace() throws.
std::string with_db_port(std::string config, unsigned port) {
  const std::string key = "MYSQL_PORT = ";
  const auto at = config.find(key);
  config.replace(at, config.find(';', at) - at, key + std::to_string(port));
  return config;
}

Process::Process(std::vector<std::string> args, const std::string &workdir,
                 std::optional<unsigned long> descriptor_soft_limit)
    : m_out(workdir + "/stdout.txt"), m_err(workdir + "/stderr.txt") {
  // These pointers refer to `binary` and `args`, which must not change or go away before execv().
  std::vector<char *> argv;
  std::string binary = UDSFD_BINARY;
  argv.push_back(binary.data());
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  m_pid = fork();
  if (m_pid == 0) {
    // Child: a clean signal mask, its own folder, its own output files.
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives both fork and exec, so signals blocked in the test would stay blocked
    // in udsfd.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The child leaves through _exit(), which skips the exit handlers and stream buffers copied
    // from the test process. Status 126 means the folder could not be entered, 125 that the limit
    // was refused, 127 that the binary could not be run.
    if (chdir(workdir.c_str()) != 0) _exit(126);
    if (descriptor_soft_limit) {
      rlimit limit{};
      // Reading the limits first keeps the hard one; a soft limit above it makes setrlimit() fail.
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = *descriptor_soft_limit;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (m_pid < 0) throw std::runtime_error("fork failed");
}

// Waiting after SIGKILL also reaps the child, so no zombie is left behind.
Process::~Process() {
  if (running()) {
    kill(m_pid, SIGKILL);
    wait_exit(5000);
  }
}

bool Process::wait_port(uint16_t port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // A process that has already exited will never listen, so the wait ends at once instead of
    // using up the timeout.
    if (!running()) return false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Process::signal(int sig) {
  // Once the child has been reaped its pid may belong to another process, so nothing is sent after
  // that.
  if (m_pid > 0 && !m_status) kill(m_pid, sig);
}

// Returns nullopt if the child is still running at the deadline; a timeout of 0 makes a single
// check. The status is kept in m_status because a child can be reaped only once, and later calls
// return it from there.
std::optional<int> Process::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!m_status) {
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      // Death by a signal is reported as the shell does: SIGKILL, number 9, gives 137.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return m_status;
}

// Not a pure query: a child that has ended is reaped here and its status stored for wait_exit().
bool Process::running() {
  if (m_status || m_pid <= 0) return false;
  return !wait_exit(0).has_value();
}

std::string Process::out() const { return slurp(m_out); }
std::string Process::err() const { return slurp(m_err); }

// Returns nullptr after recording a test failure with the process's output, so callers must check
// the result before using it.
std::unique_ptr<Server> start_server(std::vector<std::string> extra_args) {
  auto s = std::make_unique<Server>();
  s->port = free_port();
  const std::string cfg = s->dir.write("udsf.conf", config_text(s->port));
  std::vector<std::string> args = {"-c", cfg};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  s->proc = std::make_unique<Process>(args, s->dir.path());
  if (!s->proc->wait_port(s->port)) {
    ADD_FAILURE() << "udsfd did not come up on port " << s->port << "\nstdout:\n"
                  << s->proc->out() << "\nstderr:\n"
                  << s->proc->err();
    return nullptr;
  }
  return s;
}

httplib::Client client(uint16_t port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(5, 0);
  c.set_write_timeout(5, 0);
  // Every request opens a new connection unless the caller turns keep-alive on, as Load can.
  c.set_keep_alive(false);
  return c;
}

// Status 0 with an empty body stands for a request that got no reply.
Reply reply_of(const httplib::Result &res) {
  return res ? Reply(res->status, res->body) : Reply(0, std::string());
}

} // namespace udsf_test
