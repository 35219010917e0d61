#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

// Fixtures of the storage tests: databases of any name, and a running udsfd.
namespace impl_test {

inline std::string q(const std::string &name) { return udsf_test::quote_name(name); }

using udsf_test::NamedDatabase;

struct Realm : udsf_test::Realm {
  Realm() : udsf_test::Realm("udsf_impl") {}
};

// A test suite sharing one running udsfd; each suite type gets its own.
template <typename Suite> class ServerSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (udsf_test::db_available()) server = udsf_test::start_server();
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
    ASSERT_NE(server, nullptr);
  }

  static inline std::unique_ptr<udsf_test::Server> server;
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

#define REQUIRE_DB()                                                                               \
  do {                                                                                             \
    if (!udsf_test::db_available()) GTEST_SKIP() << "no database";                                 \
  } while (0)
