#include "udsf_config.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <libconfig.h++>

#include "Logger.h"

namespace config {

namespace {

// Shown in place of the password whatever it is, so neither it nor its length leaks.
constexpr const char *kPasswordMask = "********";

} // namespace

int udsf_config::load(const std::string &config_file) {
  libconfig::Config cfg;
  Logger::udsf_app()->debug("\nLoad UDR system configuration file(%s)", config_file.c_str());
  try {
    cfg.readFile(config_file.c_str());
  } catch (const libconfig::FileIOException &fioex) {
    Logger::udsf_app()->error("I/O error while reading file %s - %s", config_file.c_str(),
                              fioex.what());
    return -1;
  } catch (const libconfig::ParseException &pex) {
    Logger::udsf_app()->error("Parse error at %s:%d - %s", pex.getFile(), pex.getLine(),
                              pex.getError());
    return -1;
  }

  const libconfig::Setting &root = cfg.getRoot();
  try {
    const libconfig::Setting &udsf = root["UDSF"];
    udsf.lookupValue("INSTANCE_ID", instance);
    udsf.lookupValue("PID_DIRECTORY", pid_dir);

    const libconfig::Setting &sbi_cfg = udsf["INTERFACES"]["SBI"];
    if (load_interface(sbi_cfg, sbi) == -1) return -1;

    const libconfig::Setting &mysql_cfg = udsf["MYSQL"];
    mysql_cfg.lookupValue("MYSQL_SERVER", mysql.server);
    mysql_cfg.lookupValue("MYSQL_USER", mysql.user);
    mysql_cfg.lookupValue("MYSQL_PASS", mysql.password);
    mysql_cfg.lookupValue("MYSQL_DB", mysql.db);
    mysql_cfg.lookupValue("MYSQL_PORT", mysql.port);
  } catch (const libconfig::SettingNotFoundException &nfex) {
    Logger::udsf_app()->error("%s : %s", nfex.what(), nfex.getPath());
    return -1;
  }
  return 0;
}

int udsf_config::load_interface(const libconfig::Setting &if_cfg, interface_cfg_s &cfg) {
  if_cfg.lookupValue("INTERFACE_NAME", cfg.if_name);
  if_cfg.lookupValue("IPV4_ADDRESS", cfg.ipv4);
  if (cfg.ipv4 == "read" && getip(cfg.ipv4, cfg.if_name) == -1) return -1;
  if_cfg.lookupValue("PORT", cfg.port);
  return 0;
}

int udsf_config::getip(std::string &ip, std::string &ifname) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    return -1;
  }
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  ifr.ifr_addr.sa_family = AF_INET;
  // The name field holds 15 characters and a terminating zero.
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFADDR, &ifr) < 0) {
    perror("ioctl");
    close(fd);
    return -1;
  }
  close(fd);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr)->sin_addr, text,
            sizeof text);
  std::printf("ip = %s", text);
  ip = text;
  return 0;
}

void udsf_config::display() {
  _Logger *log = Logger::config();
  log->info("======================    UDSF   =====================");
  log->info("Configuration UDSF:");
  log->info("%s", "");
  log->info("- Instance .........................................: %d", static_cast<int>(instance));
  log->info("- PID dir ..........................................: %s", pid_dir.c_str());
  log->info("%s", "");
  log->info("- SBI Networking:");
  log->info("    iface ................: %s", sbi.if_name.c_str());
  log->info("    ip ...................: %s", sbi.ipv4.c_str());
  log->info("    port .................: %d", static_cast<int>(sbi.port));
  log->info("%s", "");
  log->info("- Database Configuration:");
  log->info("- MYSQL Server Addr.................................: %s", mysql.server.c_str());
  log->info("- MYSQL User .......................................: %s", mysql.user.c_str());
  log->info("- MYSQL Pass .......................................: %s", kPasswordMask);
  log->info("- MYSQL DB .........................................: %s", mysql.db.c_str());
  log->info("- MYSQL Port .......................................: %d",
            static_cast<int>(mysql.port));
  log->info("%s", "");
}

} // namespace config
