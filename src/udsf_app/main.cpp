#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <mysql.h>
#include <pistache/net.h>

#include "DbConnection.h"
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

// Each client connection takes a descriptor, and the usual soft limit (1024) is
// soon reached by idle keep-alive connections: then no reply goes out at all.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      Logger::udsf_app()->warn("The file descriptor limit stays at %llu: %s",
                               static_cast<unsigned long long>(limit.rlim_cur),
                               std::strerror(errno));
      return;
    }
  }
  Logger::udsf_app()->startup("File descriptor limit: %llu",
                              static_cast<unsigned long long>(limit.rlim_cur));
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

  raise_descriptor_limit();

  using org::quillfen::server::api::DbConnection;
  static MYSQL mysql;
  static std::timed_mutex connection_mutex;
  // Keeps the connection for the process's life: later it is opened again, into
  // the same database, whenever it is lost.
  static DbConnection connection(&mysql, {udsf_cfg.mysql.server, udsf_cfg.mysql.user,
                                          udsf_cfg.mysql.password, udsf_cfg.mysql.db,
                                          udsf_cfg.mysql.port});
  std::string why;
  if (!connection.open(org::quillfen::server::api::DbClock::now() +
                           org::quillfen::server::api::kStartupConnectBound,
                       why)) {
    Logger::udsf_app()->error("An error occurred while connecting to db: %s", why.c_str());
    failStartup("cannot connect to the database: " + why);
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
