#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

// Fixtures of the storage tests: databases of any name, and a running udsfd.
namespace impl_test {

// Fixture SQL quotes names itself, independently of the code under test.
inline std::string q(const std::string &name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// A database with exactly this name (hostile or "_"-prefixed), dropped afterwards.
class NamedDatabase {
public:
  explicit NamedDatabase(std::string name) : m_name(std::move(name)) {
    udsf_test::Sql().exec("CREATE DATABASE " + q(m_name));
  }
  ~NamedDatabase() {
    try {
      udsf_test::Sql().exec("DROP DATABASE IF EXISTS " + q(m_name));
    } catch (const std::exception &) {
    }
  }
  NamedDatabase(const NamedDatabase &) = delete;
  NamedDatabase &operator=(const NamedDatabase &) = delete;
  const std::string &name() const { return m_name; }

private:
  std::string m_name;
};

// A realm: its record database r and its block database _r.
struct Realm {
  udsf_test::ScopedDatabase records{"udsf_impl"};
  NamedDatabase blocks{"_" + records.name()};
  const std::string &name() const { return records.name(); }
};

inline const std::string kBase = "/nudsf-dr/v1";

inline std::string record_path(const std::string &realm, const std::string &storage,
                               const std::string &record) {
  return kBase + "/" + realm + "/" + storage + "/records/" + record;
}

// A client that sends path bytes as given, so hostile names reach the server unchanged.
inline httplib::Client raw_client(uint16_t port) {
  httplib::Client c = udsf_test::client(port);
  c.set_url_encode(false);
  return c;
}

// The status, or -1 when no answer came (a hang ends in the client's timeout).
inline int status_of(const httplib::Result &res) { return res ? res->status : -1; }

} // namespace impl_test

#define REQUIRE_DB()                                                                     \
  do {                                                                                   \
    if (!udsf_test::db_available()) GTEST_SKIP() << "no database";                       \
  } while (0)
