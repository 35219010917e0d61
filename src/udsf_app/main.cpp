#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <mysql.h>
#include <pistache/net.h>

#include "Logger.h"
#include "Options.h"
#include "UDSFApiServer.h"
#include "udsf_config.h"

config::udsf_config udsf_cfg;

namespace {

// Error lines vanish when no log destination is on; standard error still says why.
[[noreturn]] void failStartup(const std::string &why) {
  if (!Options::getlogStdout() && !Options::getlogRotFilelog())
    std::fprintf(stderr, "udsfd: %s\n", why.c_str());
  terminateProcess(1);
}

// Applied once; the client library keeps them for every reconnect too.
void set_connection_options(MYSQL *mysql) {
  // A restarted database server must not leave every later request failing; the
  // storage operations repeat only their database switch after a reconnect.
  my_bool reconnect = 1;
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
  // While the server is away, each reconnect attempt gives up soon enough for a prompt 503.
  unsigned int connect_timeout = 2;
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  // A server that stops answering must not hold the connection lock, and with it
  // both workers, for ever. The slowest honest read takes milliseconds.
  unsigned int io_timeout = 2;
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  // Strict whatever the server's default, so a value that does not fit is refused,
  // never cut or mangled. Run again by every reconnect.
  mysql_options(mysql, MYSQL_INIT_COMMAND,
                "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
                "'STRICT_ALL_TABLES')");
}

} // namespace

int main(int argc, char **argv) {
  if (!Options::parse(argc, argv)) {
    std::cout << "Options::parse() failed" << std::endl;
    return 1;
  }

  try {
    Logger::init("UDSF", Options::getlogStdout(), Options::getlogRotFilelog());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "udsfd: cannot open the log: %s\n", e.what());
    return 1;
  }
  Logger::udsf_app()->startup("Options parsed!");

  if (udsf_cfg.load(Options::getlibconfigConfig()) < 0)
    failStartup("cannot load the configuration file " + Options::getlibconfigConfig() + ": " +
                udsf_cfg.failure());
  udsf_cfg.display();
  Logger::udsf_app()->debug("Initiating UDSF server endpoints");

  Pistache::Address addr;
  try {
    Pistache::Port port(static_cast<uint16_t>(udsf_cfg.sbi.port));
    addr = Pistache::Address(std::string(udsf_cfg.sbi.ipv4), port);
  } catch (const std::exception &e) {
    Logger::udsf_app()->error("Invalid SBI address %s: %s", udsf_cfg.sbi.ipv4.c_str(), e.what());
    failStartup(std::string("invalid SBI address: ") + e.what());
  }

  static MYSQL mysql;
  static std::mutex connection_mutex;
  if (mysql_init(&mysql) == nullptr) {
    const std::string why = "the client library cannot be initialised";
    Logger::udsf_app()->error("An error occurred while connecting to db: %s", why.c_str());
    failStartup("cannot connect to the database: " + why);
  }
  set_connection_options(&mysql);
  if (!mysql_real_connect(&mysql, udsf_cfg.mysql.server.c_str(), udsf_cfg.mysql.user.c_str(),
                          udsf_cfg.mysql.password.c_str(), udsf_cfg.mysql.db.c_str(),
                          udsf_cfg.mysql.port, nullptr, 0)) {
    Logger::udsf_app()->error("An error occurred while connecting to db: %s", mysql_error(&mysql));
    failStartup(std::string("cannot connect to the database: ") + mysql_error(&mysql));
  }

  try {
    UDSFApiServer server(addr, &mysql, connection_mutex);
    // Takes over the termination signals; until here they keep their default effect,
    // so one sent during a slow start (a database that never answers) ends it at once.
    server.init(2);
    std::thread serving([server]() mutable {
      try {
        server.start();
      } catch (const std::exception &e) {
        Logger::udsf_app()->error("The SBI endpoint stopped: %s", e.what());
        failStartup(std::string("the SBI endpoint stopped: ") + e.what());
      }
    });
    serving.detach();
  } catch (const std::exception &e) {
    Logger::udsf_app()->error("The SBI endpoint cannot start: %s", e.what());
    failStartup(std::string("the SBI endpoint cannot start: ") + e.what());
  }
  waitForTermination();
}
