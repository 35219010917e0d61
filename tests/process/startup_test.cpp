#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using udsf_test::Process;
using udsf_test::TempDir;

namespace {

// Replaces the value of the first "key = value;" of the text.
std::string with_setting(std::string text, const std::string &key, const std::string &value) {
  const auto at = text.find(key + " = ");
  const auto from = at + key.size() + 3;
  return text.replace(from, text.find(';', at) - from, value);
}

// A database at 127.0.0.1:db_port, over TCP whatever host the test database uses.
std::string config_with_db_port(uint16_t sbi_port, unsigned db_port) {
  const std::string text =
      with_setting(udsf_test::config_text(sbi_port), "MYSQL_PORT", std::to_string(db_port));
  return with_setting(text, "MYSQL_SERVER", "\"127.0.0.1\"");
}

// Every occurrence of "{cfg}" replaced with the configuration's path.
std::string with_path(std::string text, const std::string &path) {
  for (auto at = text.find("{cfg}"); at != std::string::npos; at = text.find("{cfg}", at))
    text.replace(at, 5, path);
  return text;
}

// The line that udsfd itself wrote on standard error, after any message of the system's.
std::string udsfd_line(const std::string &err) {
  const auto at = err.rfind("udsfd: ", 0) == 0 ? 0 : err.find("\nudsfd: ");
  if (at == std::string::npos) return "";
  const auto from = at == 0 ? 0 : at + 1;
  return err.substr(from, err.find('\n', from) - from);
}

bool port_is_open(uint16_t port) {
  httplib::Client c = udsf_test::client(port);
  c.set_connection_timeout(0, 200000);
  return static_cast<bool>(c.Get("/"));
}

} // namespace

TEST(Startup, ServesAndEveryTerminationSignalEndsWithStatusZero) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    auto server = udsf_test::start_server({"-o"});
    ASSERT_TRUE(server);
    auto res = udsf_test::client(server->port).Get("/not-under-the-base-path");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    server->proc->signal(sig);
    EXPECT_EQ(server->proc->wait_exit(), 0) << "signal " << sig;
  }
}

TEST(Startup, LogDestinationsFollowTheSwitches) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  struct Case {
    std::vector<std::string> args;
    bool on_stdout;
    bool in_file;
  };
  const Case cases[] = {
      {{"-o"}, true, false}, {{"-r"}, false, true}, {{}, false, false}, {{"-o", "-r"}, true, true}};
  for (const Case &c : cases) {
    auto server = udsf_test::start_server(c.args);
    ASSERT_TRUE(server);
    server->proc->signal(SIGTERM);
    ASSERT_EQ(server->proc->wait_exit(), 0);
    const std::string out = server->proc->out();
    const std::string file = server->dir.read("UDSF.log");
    const std::string line = "] [UDSF] [udsf_app] [start] Options parsed!\n";
    EXPECT_EQ(out.find(line) != std::string::npos, c.on_stdout) << out;
    EXPECT_EQ(file.find(line) != std::string::npos, c.in_file) << file;
    // The file is written out at the signal even though lines are buffered.
    if (c.in_file) {
      EXPECT_NE(file.find("Initiate UDSF server endpoints done!\n\n"), std::string::npos);
    }
    for (const std::string &text : {out, file}) {
      EXPECT_EQ(text.find(udsf_test::db_settings().password), std::string::npos)
          << "the password must never be shown";
    }
  }
}

TEST(Startup, RestartAppendsToTheLogFile) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  TempDir dir;
  const uint16_t port = udsf_test::free_port();
  const std::string cfg = dir.write("udsf.conf", udsf_test::config_text(port));
  for (int run = 0; run < 2; ++run) {
    Process p({"-c", cfg, "-r"}, dir.path());
    ASSERT_TRUE(p.wait_port(port));
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait_exit(), 0);
  }
  const std::string file = dir.read("UDSF.log");
  std::size_t count = 0;
  for (auto at = file.find("Options parsed!"); at != std::string::npos;
       at = file.find("Options parsed!", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
}

// Each failed start runs twice: with -o the reason is in the log and standard error
// stays quiet; without a log destination the same reason is on standard error.
TEST(Startup, FailuresEndWithStatusOneAndSayWhy) {
  struct Case {
    const char *name;
    std::string config; // empty: the file does not exist
    // How the lines begin; with a line end where the whole line is known.
    const char *log_line; // on standard output with -o; nullptr: no error line
    std::string err_line; // udsfd's own line on standard error without a log
  };
  const uint16_t sbi = udsf_test::free_port();
  const uint16_t closed_db = udsf_test::free_port();
  const std::string good = udsf_test::config_text(sbi);
  const std::string load_failed = "udsfd: cannot load the configuration file {cfg}: ";
  const Case cases[] = {
      {"refused database", config_with_db_port(sbi, closed_db),
       "[udsf_app] [error] An error occurred while connecting to db: ",
       "udsfd: cannot connect to the database: "},
      {"missing configuration", "",
       "[udsf_app] [error] I/O error while reading file {cfg} - FileIOException\n",
       load_failed + "I/O error while reading file {cfg} - FileIOException\n"},
      {"syntax error", "UDSF = {\n  INSTANCE_ID = ;\n};\n",
       "[udsf_app] [error] Parse error at {cfg}:2 - ", load_failed + "Parse error at {cfg}:2 - "},
      {"no MYSQL group", good.substr(0, good.find("  MYSQL = {")) + "};\n",
       "[udsf_app] [error] SettingNotFoundException : UDSF.MYSQL\n",
       load_failed + "SettingNotFoundException : UDSF.MYSQL\n"},
      {"UDSF a list", "UDSF = (1);\n", "[udsf_app] [error] SettingTypeException : UDSF\n",
       load_failed + "SettingTypeException : UDSF\n"},
      {"INTERFACES a string", "UDSF = { INTERFACES = \"eth0\"; MYSQL = {}; };\n",
       "[udsf_app] [error] SettingTypeException : UDSF.INTERFACES\n",
       load_failed + "SettingTypeException : UDSF.INTERFACES\n"},
      {"SBI a number", "UDSF = { INTERFACES = { SBI = 8080; }; MYSQL = {}; };\n",
       "[udsf_app] [error] SettingTypeException : UDSF.INTERFACES.SBI\n",
       load_failed + "SettingTypeException : UDSF.INTERFACES.SBI\n"},
      {"MYSQL a list", good.substr(0, good.find("  MYSQL = {")) + "  MYSQL = ();\n};\n",
       "[udsf_app] [error] SettingTypeException : UDSF.MYSQL\n",
       load_failed + "SettingTypeException : UDSF.MYSQL\n"},
      // udsfd's line follows the system's "ioctl" message.
      {"interface without an address",
       with_setting(with_setting(good, "INTERFACE_NAME", "\"nosuchif0\""), "IPV4_ADDRESS",
                    "\"read\""),
       nullptr, load_failed + "the IPv4 address of interface nosuchif0 cannot be read\n"},
      {"unusable SBI address", with_setting(good, "IPV4_ADDRESS", "\"999.1.1.1\""),
       "[udsf_app] [error] Invalid SBI address 999.1.1.1: ", "udsfd: invalid SBI address: "},
  };
  const std::string password = udsf_test::db_settings().password;
  for (const Case &c : cases) {
    for (const bool logging : {true, false}) {
      TempDir dir;
      const std::string cfg =
          c.config.empty() ? dir.path() + "/missing.conf" : dir.write("udsf.conf", c.config);
      std::vector<std::string> args = {"-c", cfg};
      if (logging) args.push_back("-o");
      Process p(args, dir.path());
      const std::string what = std::string(c.name) + (logging ? ", -o" : ", no log");
      ASSERT_EQ(p.wait_exit(15000), 1) << what << "\n" << p.out() << p.err();
      const std::string line = udsfd_line(p.err());
      if (logging) {
        if (c.log_line) {
          EXPECT_NE(p.out().find(with_path(c.log_line, cfg)), std::string::npos) << what << "\n"
                                                                                 << p.out();
        }
        EXPECT_EQ(line, "") << what;
      } else {
        EXPECT_EQ((line + "\n").rfind(with_path(c.err_line, cfg), 0), 0u) << what << "\n"
                                                                          << p.err();
        EXPECT_EQ(p.out(), "") << what;
      }
      if (!password.empty()) {
        EXPECT_EQ(p.out().find(password), std::string::npos) << what;
        EXPECT_EQ(p.err().find(password), std::string::npos) << what;
      }
    }
  }
  // The refused connection ended start-up before the SBI port was ever bound.
  EXPECT_FALSE(port_is_open(sbi));
}

// A database peer that accepts and never speaks holds the connect for its timeout; a
// termination signal meanwhile still has its default effect and ends the process.
TEST(Startup, ATerminationSignalDuringTheDatabaseConnectEndsTheProcessAtOnce) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&addr), &len), 0);

  TempDir dir;
  const uint16_t sbi = udsf_test::free_port();
  Process p({"-c", dir.write("udsf.conf", config_with_db_port(sbi, ntohs(addr.sin_port))), "-o"},
            dir.path());
  pollfd ready{silent, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 10000), 1) << "udsfd never reached the database\n" << p.out();
  const int peer = accept(silent, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  const auto sent = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(10000), 128 + SIGTERM) << p.out() << p.err();
  // Generous next to the connect's own timeout of seconds, which a blocked signal
  // would have waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
  EXPECT_EQ(p.out().find("An error occurred while connecting to db"), std::string::npos);
  close(peer);
  close(silent);
}

TEST(Startup, PortTakesTheLow16BitsAndABusyPortEndsWithStatusOne) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  const uint16_t port = udsf_test::free_port();
  TempDir dir;
  std::string wide = udsf_test::config_text(port);
  const std::string key = "PORT = " + std::to_string(port) + ";";
  wide.replace(wide.find(key), key.size(), "PORT = " + std::to_string(port + 65536u) + ";");
  const std::string wide_cfg = dir.write("wide.conf", wide);

  Process first({"-c", wide_cfg}, dir.path());
  ASSERT_TRUE(first.wait_port(port)) << first.err();

  // Address reuse does not let a second server listen on a port that is in use.
  TempDir dir2;
  Process second({"-c", dir2.write("udsf.conf", udsf_test::config_text(port))}, dir2.path());
  EXPECT_EQ(second.wait_exit(15000), 1);
  EXPECT_EQ(second.err().rfind("udsfd: the SBI endpoint stopped: ", 0), 0u) << second.err();

  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(Startup, ALogFileThatCannotBeOpenedEndsWithStatusOne) {
  TempDir dir;
  // A folder where the log file should be: the file cannot be opened, even as root.
  ASSERT_EQ(mkdir((dir.path() + "/UDSF.log").c_str(), 0755), 0);
  const uint16_t port = udsf_test::free_port();
  Process p({"-c", dir.write("udsf.conf", udsf_test::config_text(port)), "-r"}, dir.path());
  ASSERT_EQ(p.wait_exit(), 1) << p.err();
  EXPECT_EQ(p.err().rfind("udsfd: cannot open the log: ", 0), 0u) << p.err();
  EXPECT_EQ(p.out(), "");
}
