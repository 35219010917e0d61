#pragma once

#include <cstdint>
#include <string>

namespace libconfig {
class Setting;
}

namespace config {

struct interface_cfg_s {
  std::string if_name;
  std::string ipv4;
  uint32_t port = 0;
};

struct mysql_conf_t {
  std::string server = "127.0.0.1";
  std::string user = "root";
  // No built-in value: it comes from the configuration file or nowhere.
  std::string password;
  std::string db = "kalwen";
  uint32_t port = 0;
};

class udsf_config {
public:
  int load(const std::string &config_file);
  int load_interface(const libconfig::Setting &if_cfg, interface_cfg_s &cfg);
  int getip(std::string &ip, std::string &ifname);
  void display();
  // Why the last load failed (the error line's text where there is one), for standard
  // error when the log goes nowhere.
  const std::string &failure() const { return m_failure; }

  uint32_t instance = 0;
  std::string pid_dir;
  interface_cfg_s sbi;
  mysql_conf_t mysql;

private:
  int fail(const char *format, ...) __attribute__((format(printf, 2, 3)));

  std::string m_failure;
};

} // namespace config
