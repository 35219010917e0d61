/*
 * Checks the replies to requests that do not succeed: bodies that fail to parse or have the wrong
 * shape, operations that throw, requests that match no route, and a request too large for the
 * endpoint. The table-driven tests reset the shared recorder, send one request through call() and
 * compare status and body. They then read the recorder to see whether an operation was reached.
 * The recorder keeps its calls until the next reset, so that reset is what ties a call count to
 * its own case.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ApiTestServer.h"

namespace api_test {
namespace {

const std::string kBase = "/nudsf-dr/v1/r1/s1";
const std::string kNotFound = "The requested method does not exist";

// An empty subclass gives these tests a suite of their own, so the static set-up and tear-down of
// ApiServerTest run once around them.
class FailuresTest : public ApiServerTest {};

// The library's own text for a body it cannot parse strictly.
std::string parseError(const std::string &text) {
  try {
    [[maybe_unused]] const auto parsed = nlohmann::json::parse(text, nullptr, true, false);
  } catch (const nlohmann::json::parse_error &e) {
    return e.what();
  }
  // Reached only when the text parsed after all. The failure is recorded without ending the test,
  // and the empty string lets the caller go on.
  ADD_FAILURE() << "parses: " << text;
  return "";
}

struct BodyCase {
  std::string method;
  std::string path;
  std::string body;
  std::string reply;
};

// A body that is no single JSON value of the right shape never reaches the operation.
TEST_F(FailuresTest, BadBodiesAreAnswered400WithTheJsonLibrarysText) {
  const std::string emptyText = parseError("");
  // The rows cover two stages. Texts that are not one JSON value fail in the parser, and their
  // replies come from parseError. Texts that parse but do not fit the model fail in the
  // conversion, and their replies are spelled out: "{}" parses, then lacks "meta" and gives error
  // 403, while a ttl of 5 gives type error 302.
  const std::vector<BodyCase> cases = {
      {"PUT", "/records/rec1", "", emptyText},
      {"PUT", "/records/rec1", "meta", parseError("meta")},
      {"PUT", "/records/rec1", R"({"meta":{}} x)", parseError(R"({"meta":{}} x)")},
      {"PUT", "/records/rec1", "/* c */ {\"meta\":{}}", parseError("/* c */ {\"meta\":{}}")},
      {"PUT", "/records/rec1", "{}", "[json.exception.out_of_range.403] key 'meta' not found"},
      {"PUT", "/records/rec1", R"({"meta":{"ttl":5}})",
       "[json.exception.type_error.302] type must be string, but is number"},
      {"PATCH", "/records/rec1/meta", "{}",
       "[json.exception.type_error.302] type must be array, but is object"},
      {"PATCH", "/records/rec1/meta", R"([{"op":"add"}])",
       "[json.exception.out_of_range.403] key 'path' not found"},
      {"PUT", "/meta-schemas/m1", "", emptyText},
      {"PUT", "/meta-schemas/m1", "{}",
       "[json.exception.out_of_range.403] key 'schemaId' not found"},
      {"PUT", "/subs-to-notify/sub1", "", emptyText},
      {"PUT", "/subs-to-notify/sub1", "[]",
       "[json.exception.type_error.304] cannot use at() with array"},
      {"PATCH", "/subs-to-notify/sub1", "{}",
       "[json.exception.type_error.302] type must be array, but is object"},
      {"PATCH", "/subs-to-notify/sub1", "", emptyText},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " body '" + c.body + "'");
    // The reset also puts the outcome back to Reply, so an operation reached by mistake would
    // answer 200 and leave a call behind.
    recorder().reset();
    const auto reply = call(c.method, kBase + c.path, {}, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_FALSE(reply.hasContentType);
    EXPECT_TRUE(recorder().calls().empty());
  }
}

struct ThrowCase {
  Outcome outcome;
  int status;
  std::string body;
};

// Whatever an operation throws becomes one reply; with and without a body route.
TEST_F(FailuresTest, OperationExceptionsMapToTheirReplies) {
  // The three statuses differ, so a reply shows which kind of exception was caught. The HTTP error
  // brings a 409, which neither of the other two kinds leads to.
  const std::vector<ThrowCase> cases = {
      {Outcome::ThrowJson, 400,
       "[json.exception.type_error.302] type must be string, but is number"},
      {Outcome::ThrowHttp, 409, "already there"},
      {Outcome::ThrowStd, 500, "operation failed"},
  };
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/records/rec1"},    {"DELETE", "/records/rec1/blocks/b1"},
      {"GET", "/meta-schemas/m1"}, {"GET", "/subs-to-notify/sub1"},
      {"GET", "/subs-to-notify"},  {"GET", "/records"},
  };
  for (const auto &c : cases) {
    for (const auto &[method, path] : routes) {
      SCOPED_TRACE(method + " " + path + " expecting " + std::to_string(c.status));
      recorder().reset(c.outcome);
      const auto reply = call(method, kBase + path);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.body, c.body);
      EXPECT_FALSE(reply.hasContentType);
      // The double records before it throws, so one call proves that the error came from the
      // operation and not from an earlier step.
      EXPECT_EQ(recorder().calls().size(), 1u);
    }
    SCOPED_TRACE("PUT record expecting " + std::to_string(c.status));
    recorder().reset(c.outcome);
    // The body must pass parsing and conversion. Otherwise the 400 expected for ThrowJson could
    // come from the body, before the operation runs.
    const auto reply = call("PUT", kBase + "/records/rec1", {}, R"({"meta":{}})");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(recorder().calls().size(), 1u);
  }
}

// Unmatched requests, a known path with a method it lacks included, meet the
// block class's fallback first: 404, never 405, and only its debug line.
TEST_F(FailuresTest, UnmatchedRequestsAreAnsweredByTheBlockFallback) {
  // Targets are written out in full because the last rows leave the common prefix: one asks for
  // v2, the other for the root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST", kBase + "/records/rec1"},
      {"PATCH", kBase + "/records/rec1"},
      {"PUT", kBase + "/records"},
      {"DELETE", kBase + "/records"},
      {"DELETE", kBase + "/records/rec1/meta"},
      {"PUT", kBase + "/records/rec1/meta"},
      {"POST", kBase + "/records/rec1/blocks/b1"},
      {"PATCH", kBase + "/records/rec1/blocks/b1"},
      {"PUT", kBase + "/records/rec1/blocks"},
      {"POST", kBase + "/meta-schemas/m1"},
      {"PATCH", kBase + "/meta-schemas/m1"},
      {"POST", kBase + "/subs-to-notify/sub1"},
      {"PUT", kBase + "/subs-to-notify"},
      {"OPTIONS", kBase + "/records/rec1"},
      {"GET", kBase + "/unknown"},
      {"GET", "/nudsf-dr/v2/r1/s1/records/rec1"},
      {"GET", "/"},
  };
  for (const auto &[method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    recorder().reset();
    // Only one capture of standard output may be open at a time, so it is closed right after the
    // call, before the loop can continue early.
    testing::internal::CaptureStdout();
    const auto reply = call(method, target, {}, method == "GET" ? "" : "{}");
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, kNotFound);
    EXPECT_FALSE(reply.hasContentType);
    EXPECT_TRUE(recorder().calls().empty());
    if (!logLinesVisible()) continue;
    EXPECT_NE(out.find("[udsf_server] [debug] block_crud_api_default_handler sreceive message\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("meta_schema_crud_api_default_handler"), std::string::npos);
    EXPECT_EQ(out.find("notification_subscription"), std::string::npos);
    EXPECT_EQ(out.find("record_crud_api_default_handler"), std::string::npos);
  }
}

TEST_F(FailuresTest, OversizedRequestIsRefusedByTheLibraryBeforeAnyHandler) {
  // The text is a well-formed record body of 16 + 33000 + 3 = 33019 bytes, so its size is the only
  // reason left to refuse it.
  const std::string body = R"({"meta":{"ttl":")" + std::string(33000, 'x') + R"("}})";
  const auto reply = call("PUT", kBase + "/records/rec1", {}, body);
  EXPECT_EQ(reply.status, 413) << reply.body;
  EXPECT_TRUE(recorder().calls().empty());
}

} // namespace
} // namespace api_test
