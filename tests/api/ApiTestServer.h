#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <pistache/endpoint.h>
#include <pistache/router.h>

namespace api_test {

// One operation call as the double saw it: its name and every argument but the
// writer, rendered as text in parameter order ("none" for an empty optional).
struct Call {
  std::string op;
  std::vector<std::string> args;
};

// What the doubles do once they have recorded a call.
enum class Outcome { Reply, ThrowJson, ThrowHttp, ThrowStd };

class Recorder {
public:
  void reset(Outcome outcome = Outcome::Reply);
  std::vector<Call> calls() const;
  // Records the call, then replies 200 with the operation's name or throws.
  void handle(const std::string &op, std::vector<std::string> args,
              Pistache::Http::ResponseWriter &response);

private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  Outcome m_outcome = Outcome::Reply;
};

struct Reply {
  int status = -1;
  std::string body;
  bool hasContentType = false;
};

// The real router with the five API classes, over doubles, on a real endpoint
// with the server's options; shared by the tests of one suite.
class ApiServerTest : public ::testing::Test {
public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

protected:
  void SetUp() override { recorder().reset(); }

  static Recorder &recorder();
  // False when an earlier test in this process set the logger up without
  // standard output; the log lines cannot be seen then.
  static bool logLinesVisible();
  static uint16_t port();
  static Reply call(const std::string &method, const std::string &target,
                    const httplib::Headers &headers = {}, const std::string &body = "");

private:
  struct Server;
  static std::unique_ptr<Server> m_server;
  static bool m_logLinesVisible;
};

} // namespace api_test
