#include <signal.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

using udsf_test::Process;
using udsf_test::TempDir;

namespace {

std::string config_with_db_port(uint16_t sbi_port, unsigned db_port) {
  std::string text = udsf_test::config_text(sbi_port);
  const std::string key = "MYSQL_PORT = ";
  const auto at = text.find(key);
  text.replace(at, text.find(';', at) - at, key + std::to_string(db_port));
  return text;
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

TEST(Startup, FailuresEndWithStatusOneAndSayWhy) {
  struct Case {
    const char *name;
    std::string config; // empty: the file does not exist
    std::vector<std::string> log_args;
    const char *log_line;  // expected on standard output when logging there
    const char *err_start; // expected on standard error without a log destination
  };
  const uint16_t sbi = udsf_test::free_port();
  const uint16_t closed_db = udsf_test::free_port();
  const std::string bad_addr = [&] {
    std::string t = udsf_test::config_text(sbi);
    const auto at = t.find("127.0.0.1");
    return t.replace(at, 9, "999.1.1.1");
  }();
  const Case cases[] = {
      {"refused database",
       config_with_db_port(sbi, closed_db),
       {"-o"},
       "[udsf_app] [error] An error occurred while connecting to db: ",
       nullptr},
      {"refused database, no log",
       config_with_db_port(sbi, closed_db),
       {},
       nullptr,
       "udsfd: cannot connect to the database: "},
      {"missing configuration",
       "",
       {"-o"},
       "[udsf_app] [error] I/O error while reading file ",
       nullptr},
      {"missing configuration, no log",
       "",
       {},
       nullptr,
       "udsfd: cannot load the configuration file "},
      {"unusable SBI address, no log", bad_addr, {}, nullptr, "udsfd: invalid SBI address: "},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string cfg =
        c.config.empty() ? dir.path() + "/missing.conf" : dir.write("udsf.conf", c.config);
    std::vector<std::string> args = {"-c", cfg};
    args.insert(args.end(), c.log_args.begin(), c.log_args.end());
    Process p(args, dir.path());
    ASSERT_EQ(p.wait_exit(15000), 1) << c.name << "\n" << p.out() << p.err();
    if (c.log_line) {
      EXPECT_NE(p.out().find(c.log_line), std::string::npos) << c.name << p.out();
    }
    if (c.err_start) {
      EXPECT_EQ(p.err().rfind(c.err_start, 0), 0u) << c.name << p.err();
    }
    EXPECT_EQ(p.out().find(udsf_test::db_settings().password.empty()
                               ? std::string("\x01")
                               : udsf_test::db_settings().password),
              std::string::npos);
  }
  // The refused connection ended start-up before the SBI port was ever bound.
  EXPECT_FALSE(port_is_open(sbi));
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
