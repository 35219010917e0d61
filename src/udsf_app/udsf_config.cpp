#include "udsf_config.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <libconfig.h++>

#include "Logger.h"

namespace config {

namespace {

// Shown in place of the password whatever it is, so neither it nor its length leaks.
constexpr const char *kPasswordMask = "********";

// A group written as another kind ends the load like a missing one, reported
// through the library's type error with its text and dotted path.
const libconfig::Setting &group(const libconfig::Setting &parent, const char *name) {
  const libconfig::Setting &s = parent[name];
  if (!s.isGroup()) throw libconfig::SettingTypeException(s);
  return s;
}

// The library keeps a plain integer in 32 bits (4294967295 arrives as -1, which the
// unsigned lookup turns into 0) and an L-suffixed one in 64; either way the field
// takes the low 32 bits. A value of another kind leaves the field alone.
void lookup_low_32_bits(const libconfig::Setting &parent, const char *name, uint32_t &field) {
  if (!parent.exists(name)) return;
  const libconfig::Setting &s = parent[name];
  if (s.getType() == libconfig::Setting::TypeInt)
    field = static_cast<uint32_t>(static_cast<int>(s));
  else if (s.getType() == libconfig::Setting::TypeInt64)
    field = static_cast<uint32_t>(static_cast<long long>(s));
}

} // namespace

int udsf_config::fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  m_failure.assign(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(m_failure.data(), m_failure.size() + 1, format, again);
  va_end(again);
  Logger::udsf_app()->error("%s", m_failure.c_str());
  return -1;
}

int udsf_config::load(const std::string &config_file) {
  m_failure.clear();
  libconfig::Config cfg;
  Logger::udsf_app()->debug("\nLoad UDR system configuration file(%s)", config_file.c_str());
  try {
    cfg.readFile(config_file.c_str());
  } catch (const libconfig::FileIOException &fioex) {
    return fail("I/O error while reading file %s - %s", config_file.c_str(), fioex.what());
  } catch (const libconfig::ParseException &pex) {
    return fail("Parse error at %s:%d - %s", pex.getFile(), pex.getLine(), pex.getError());
  }

  const libconfig::Setting &root = cfg.getRoot();
  try {
    const libconfig::Setting &udsf = group(root, "UDSF");
    lookup_low_32_bits(udsf, "INSTANCE_ID", instance);
    udsf.lookupValue("PID_DIRECTORY", pid_dir);

    const libconfig::Setting &sbi_cfg = group(group(udsf, "INTERFACES"), "SBI");
    if (load_interface(sbi_cfg, sbi) == -1) return -1;

    const libconfig::Setting &mysql_cfg = group(udsf, "MYSQL");
    mysql_cfg.lookupValue("MYSQL_SERVER", mysql.server);
    mysql_cfg.lookupValue("MYSQL_USER", mysql.user);
    mysql_cfg.lookupValue("MYSQL_PASS", mysql.password);
    mysql_cfg.lookupValue("MYSQL_DB", mysql.db);
    mysql_cfg.lookupValue("MYSQL_PORT", mysql.port);
  } catch (const libconfig::SettingException &e) {
    return fail("%s : %s", e.what(), e.getPath());
  }
  return 0;
}

int udsf_config::load_interface(const libconfig::Setting &if_cfg, interface_cfg_s &cfg) {
  if_cfg.lookupValue("INTERFACE_NAME", cfg.if_name);
  if_cfg.lookupValue("IPV4_ADDRESS", cfg.ipv4);
  if (cfg.ipv4 == "read" && getip(cfg.ipv4, cfg.if_name) == -1) {
    // getip has already said why on standard error; nothing goes to the log.
    m_failure = "the IPv4 address of interface " + cfg.if_name + " cannot be read";
    return -1;
  }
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
