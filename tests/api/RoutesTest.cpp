/*
 * Sends HTTP requests through the real router to recording doubles and checks which operation each
 * one reaches, with which argument texts, or that it reaches none. Most tests walk a table: a case
 * clears the recorder, sends its request with `call`, then compares the reply and the recorded
 * calls. Server and recorder are shared by the whole suite and the fixture clears the recorder
 * only once per test, so a loop that sends requests must clear it itself. The log tests also
 * capture standard output around their requests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApiTestServer.h"

namespace api_test {
namespace {

// Its last two parts are the path values that the doubles record first, so expected arguments
// begin with "r1", "s1".
const std::string kBase = "/nudsf-dr/v1/r1/s1";
// Every query value any route reads, so each route shows which it takes.
const std::string kAllQuery = "?get-previous=true&supported-features=sf1&limit-range=25"
                              "&count-indicator=false&filter=f&client-id=c";

// The two entity tags differ, so a handler that swapped them would show in the recorded arguments.
// The last value is no valid date on purpose: the cases expect it back as "hdr:not a date", so it
// must pass through as plain text.
httplib::Headers allHeaders() {
  return {
      {"If-None-Match", "W/\"inm\""}, {"If-Match", "\"im\""}, {"If-Modified-Since", "not a date"}};
}

// One request and the call it must cause. `path` is appended to `kBase`. In `args`, path values
// stand bare and the other values carry a prefix for their kind, such as "int:25" or "hdr:\"im\"",
// so a value passed as the wrong kind fails the comparison.
struct RouteCase {
  std::string method;
  std::string path;
  bool bare; // no query, no conditional headers
  std::string body;
  std::string op;
  std::vector<std::string> args;
};

class RoutesTest : public ApiServerTest {};

// Each route reaches its own operation with the values in the operation's order,
// whatever order the handler reads them in.
TEST_F(RoutesTest, EveryRouteHandsItsValuesToItsOperationInParameterOrder) {
  // Expected bodies are the parsed model written out again, not the bytes sent, so their keys come
  // sorted: "meta" before "blocks" goes in, "blocks" before "meta" comes out. The schema case
  // sends "other" as its id under the path /meta-schemas/m1 and expects both values to arrive,
  // neither replaced by the other. Argument order differs between operations: a record deletion
  // takes If-Match before get-previous, a block deletion takes them the other way round.
  const std::vector<RouteCase> cases = {
      {"PUT",
       "/records/rec1",
       false,
       R"({"meta":{"ttl":"t"},"blocks":[{"k":"v"}]})",
       "create_or_modify_record",
       {"r1", "s1", "rec1", R"(body:{"blocks":[{"k":"v"}],"meta":{"ttl":"t"}})", "hdr:W/\"inm\"",
        "hdr:\"im\"", "bool:true", "str:sf1"}},
      {"PUT",
       "/records/rec1",
       true,
       R"({"meta":{}})",
       "create_or_modify_record",
       {"r1", "s1", "rec1", R"(body:{"meta":null})", "none", "none", "none", "none"}},
      {"DELETE",
       "/records/rec1",
       false,
       "",
       "delete_record",
       {"r1", "s1", "rec1", "hdr:\"im\"", "bool:true", "str:sf1"}},
      {"GET",
       "/records/rec1/meta",
       false,
       "",
       "get_meta",
       {"r1", "s1", "rec1", "hdr:W/\"inm\"", "hdr:not a date", "str:sf1"}},
      {"GET",
       "/records/rec1",
       false,
       "",
       "get_record",
       {"r1", "s1", "rec1", "hdr:W/\"inm\"", "hdr:not a date", "str:sf1"}},
      {"GET",
       "/records/rec1",
       true,
       "",
       "get_record",
       {"r1", "s1", "rec1", "none", "none", "none"}},
      {"GET",
       "/records",
       false,
       "",
       "search_record",
       {"r1", "s1", "int:25", "none", "bool:false", "str:sf1"}},
      {"PATCH",
       "/records/rec1/meta",
       false,
       R"([{"op":"add","path":"/a","value":1}])",
       "update_meta",
       {"r1", "s1", "rec1", R"(body:[{"op":null,"path":"/a"}])", "hdr:\"im\"", "str:sf1"}},
      {"PATCH",
       "/records/rec1/meta",
       true,
       "[]",
       "update_meta",
       {"r1", "s1", "rec1", "body:[]", "none", "none"}},
      {"DELETE",
       "/records/rec1/blocks/b7",
       false,
       "",
       "delete_block",
       {"r1", "s1", "rec1", "b7", "bool:true", "hdr:\"im\"", "str:sf1"}},
      {"GET",
       "/records/rec1/blocks/b7",
       false,
       "",
       "get_block",
       {"r1", "s1", "rec1", "b7", "hdr:W/\"inm\"", "hdr:not a date", "str:sf1"}},
      {"GET", "/records/rec1/blocks", false, "", "get_block_list", {"r1", "s1", "rec1", "str:sf1"}},
      {"PUT",
       "/meta-schemas/m1",
       false,
       R"({"schemaId":"other","metaTags":[]})",
       "create_or_modify_meta_schema",
       {"r1", "s1", "m1", R"(body:{"metaTags":[],"schemaId":"other"})", "hdr:W/\"inm\"",
        "hdr:\"im\"", "bool:true", "str:sf1"}},
      {"DELETE",
       "/meta-schemas/m1",
       false,
       "",
       "delete_meta_schema",
       {"r1", "s1", "m1", "hdr:\"im\"", "bool:true", "str:sf1"}},
      {"GET",
       "/meta-schemas/m1",
       false,
       "",
       "get_meta_schema",
       {"r1", "s1", "m1", "hdr:W/\"inm\"", "hdr:not a date", "str:sf1"}},
      {"PUT",
       "/subs-to-notify/sub1",
       false,
       R"({"clientId":{"nfId":"n1"},"callbackReference":"http://cb"})",
       "create_and_update_notification_subscription",
       {"r1", "s1", "sub1", R"(body:{"callbackReference":"http://cb","clientId":{"nfId":"n1"}})",
        "str:sf1", "hdr:W/\"inm\"", "hdr:\"im\""}},
      {"PUT",
       "/subs-to-notify/sub1",
       true,
       R"({"clientId":{},"callbackReference":"cb"})",
       "create_and_update_notification_subscription",
       {"r1", "s1", "sub1", R"(body:{"callbackReference":"cb","clientId":null})", "none", "none",
        "none"}},
      // "client-id" has no text form: it goes over empty even when given.
      {"DELETE",
       "/subs-to-notify/sub1",
       false,
       "",
       "delete_notification_subscription",
       {"r1", "s1", "sub1", "none", "bool:true", "hdr:\"im\"", "str:sf1"}},
      {"GET",
       "/subs-to-notify/sub1",
       false,
       "",
       "get_notification_subscription",
       {"r1", "s1", "sub1", "str:sf1", "hdr:W/\"inm\"", "hdr:not a date"}},
      {"PATCH",
       "/subs-to-notify/sub1",
       false,
       "[]",
       "update_notification_subscription",
       {"r1", "s1", "sub1", "body:[]", "hdr:\"im\"", "str:sf1"}},
      {"GET",
       "/subs-to-notify",
       false,
       "",
       "get_notification_subscriptions",
       {"r1", "s1", "int:25", "str:sf1"}},
  };

  for (const auto &c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.bare ? " (bare)" : ""));
    // Without this the calls of earlier cases would remain, and the check for exactly one call
    // would fail from the second case on.
    recorder().reset();
    const auto reply = call(c.method, kBase + c.path + (c.bare ? "" : kAllQuery),
                            c.bare ? httplib::Headers{} : allHeaders(), c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.op); // the double answered through the handler's writer
    const auto calls = recorder().calls();
    // Fatal, because the next lines index the first call. It ends the whole test, so later cases
    // do not run after such a failure.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, c.op);
    EXPECT_EQ(calls[0].args, c.args);
  }
}

// The request carries the full query, all headers and a JSON body, and the route still answers by
// itself: the recorder stays empty and the reply has no content type.
TEST_F(RoutesTest, BlockWriteIsAnsweredNotImplementedWithoutAnOperation) {
  const auto reply = call("PUT", kBase + "/records/rec1/blocks/b7" + kAllQuery, allHeaders(),
                          R"({"any":"thing"})");
  EXPECT_EQ(reply.status, 501);
  EXPECT_EQ(reply.body, "Writing a single block is not supported");
  EXPECT_FALSE(reply.hasContentType);
  EXPECT_TRUE(recorder().calls().empty());
}

// One query text and the argument expected from each of three routes, which stand for the three
// target types.
struct QueryCase {
  std::string text;
  std::string asBool;   // "get-previous" of a record deletion
  std::string asInt;    // "limit-range" of the subscription list
  std::string asString; // "supported-features" of a record read
};

// What each query text becomes for each conversion.
TEST_F(RoutesTest, QueryTextsConvertPerTargetType) {
  // Only the exact lower-case words count as booleans, so "TRUE" and "1" give "none". An integer
  // takes its leading digits: "12abc" gives 12, while "abc" has none to take. A string is present
  // even when empty, hence "str:" and not "none". The last two rows are the limits of a 32-bit
  // int. The texts go into the URL unescaped, so a new row must use characters that may stand
  // there.
  const std::vector<QueryCase> cases = {
      {"true", "bool:true", "none", "str:true"},
      {"false", "bool:false", "none", "str:false"},
      {"TRUE", "none", "none", "str:TRUE"},
      {"1", "none", "int:1", "str:1"},
      {"", "none", "none", "str:"},
      {"12abc", "none", "int:12", "str:12abc"},
      {"abc", "none", "none", "str:abc"},
      {"-2147483648", "none", "int:-2147483648", "str:-2147483648"},
      {"2147483647", "none", "int:2147483647", "str:2147483647"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    recorder().reset();
    // The order of these three requests fixes which recorded call is which below, and a failed one
    // ends the test before the indexes are used.
    ASSERT_EQ(call("DELETE", kBase + "/records/rec1?get-previous=" + c.text).status, 200);
    ASSERT_EQ(call("GET", kBase + "/subs-to-notify?limit-range=" + c.text).status, 200);
    ASSERT_EQ(call("GET", kBase + "/records/rec1?supported-features=" + c.text).status, 200);
    const auto calls = recorder().calls();
    ASSERT_EQ(calls.size(), 3u);
    // The indexes follow each operation's parameters: get-previous comes after three path values
    // and If-Match (4), limit-range after two path values (2), supported-features after three path
    // values and two headers (5).
    EXPECT_EQ(calls[0].args.at(4), c.asBool);
    EXPECT_EQ(calls[1].args.at(2), c.asInt);
    EXPECT_EQ(calls[2].args.at(5), c.asString);
  }
}

// The conversion's range error leaves the handler unguarded; the HTTP library answers.
TEST_F(RoutesTest, LimitRangeBeyondIntIsAnsweredStoiWithoutTheOperation) {
  // These are the two routes that read limit-range. The value is one above 2147483647, the largest
  // that still converts, and "stoi" is the text of the standard library's exception.
  for (const std::string path : {"/records", "/subs-to-notify"}) {
    SCOPED_TRACE(path);
    recorder().reset();
    const auto reply = call("GET", kBase + path + "?limit-range=2147483648");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "stoi");
    EXPECT_FALSE(reply.hasContentType);
    EXPECT_TRUE(recorder().calls().empty());
  }
}

TEST_F(RoutesTest, RequestLinesCarryPathValuesAsArgumentsNeverAsFormat) {
  // Skips before the capture starts, so no capture is left running.
  if (!logLinesVisible()) GTEST_SKIP() << "the logger of this process writes no standard output";
  testing::internal::CaptureStdout();
  // Used as a printf format, these values would be live conversions: "%25n" and "%25s" are valid
  // with a width of 25, and the next request sends bare "%s%n".
  ASSERT_EQ(call("PUT", "/nudsf-dr/v1/r%25n%25s/s1/records/rec1", {}, R"({"meta":{}})").status,
            200);
  ASSERT_EQ(call("GET", "/nudsf-dr/v1/r1/s%s%n/records/rec2").status, 200);
  ASSERT_EQ(call("GET", "/nudsf-dr/v1/r1/s1/records/rec3/blocks/b7").status, 200);
  const auto out = testing::internal::GetCapturedStdout();

  const auto calls = recorder().calls();
  ASSERT_EQ(calls.size(), 3u);
  const auto realm = calls[0].args.at(0);
  const auto storage = calls[1].args.at(1);
  // The router hands path values over as sent, percent escapes undecoded.
  EXPECT_EQ(realm, "r%25n%25s");
  EXPECT_EQ(storage, "s%s%n");
  // The searched text runs from the logger's name to the line's end, so a value that was expanded,
  // cut or followed by more text is not found.
  EXPECT_NE(out.find("[udsf_server] [info ] --Put!--/" + realm + "/s1/records/rec1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[udsf_server] [info ] --GET!--/r1/" + storage + "/records/rec2\n"),
            std::string::npos)
      << out;
  // The block read writes the record read's line, without the block id.
  EXPECT_NE(out.find("[udsf_server] [info ] --GET!--/r1/s1/records/rec3\n"), std::string::npos)
      << out;
}

// Unlike `RouteCase`, `target` is the whole request target, since some cases put the empty part
// before or inside the base path.
struct EmptyPartCase {
  std::string method;
  std::string target;
  std::string body;
  std::string op; // empty: answered as unmatched
};

// The router drops empty parts before it matches, so these would reach another
// route or another record; they are answered as an unknown path instead.
TEST_F(RoutesTest, PathsWithAnEmptyPartAreAnsweredAsUnmatchedOnEveryRoute) {
  const std::string v1 = "/nudsf-dr/v1";
  // A body that the record write accepts, so a 404 comes from the path and not from the body.
  const std::string record = R"({"meta":{}})";
  // With its empty part dropped, "/records//meta" would read a record named "meta", and
  // "/records/rec1/blocks//" would list the blocks.
  const std::vector<EmptyPartCase> cases = {
      {"GET", kBase + "/records//meta", "", ""},
      {"GET", "/" + kBase + "/records/rec1", "", ""},
      {"GET", kBase + "/records//rec1", "", ""},
      {"GET", kBase + "/records/rec1//blocks", "", ""},
      {"GET", kBase + "//records", "", ""},
      {"GET", v1 + "/r1//records/rec1", "", ""},
      {"GET", v1 + "/r1//s1/records/rec1", "", ""},
      {"GET", v1 + "//r1/s1/records/rec1", "", ""},
      {"GET", "/nudsf-dr//v1/r1/s1/records/rec1", "", ""},
      {"GET", kBase + "/records/rec1/blocks//b7", "", ""},
      {"GET", kBase + "/records/rec1/blocks//", "", ""},
      {"GET", kBase + "/records/rec1//", "", ""},
      {"GET", kBase + "/records///rec1", "", ""},
      {"GET", "//", "", ""},
      {"PUT", kBase + "/records//rec1", record, ""},
      {"PUT", "/" + kBase + "/records/rec1", record, ""},
      {"DELETE", kBase + "/records/rec1//", "", ""},
      {"PATCH", kBase + "/records/rec1//meta", "[]", ""},
      {"DELETE", kBase + "/records/rec1/blocks//b7", "", ""},
      {"PUT", kBase + "/meta-schemas//m1", R"({"schemaId":"m1","metaTags":[]})", ""},
      {"GET", kBase + "/subs-to-notify//sub1", "", ""},
      {"GET", kBase + "/subs-to-notify//", "", ""},
      {"POST", kBase + "/records//rec1", "{}", ""},
      // Still served: a single trailing '/', and '//' in the query, which is no path part.
      {"GET", kBase + "/records/rec1/blocks/", "", "get_block_list"},
      {"GET", kBase + "/records/rec1/", "", "get_record"},
      {"GET", kBase + "/records/", "", "search_record"},
      {"PUT", kBase + "/records/rec1/", record, "create_or_modify_record"},
      {"GET", kBase + "/subs-to-notify/", "", "get_notification_subscriptions"},
      {"GET", kBase + "/records/rec1?supported-features=a//b", "", "get_record"},
      {"GET", kBase + "/records/rec1/meta", "", "get_meta"},
      {"GET", kBase + "/records/rec1/blocks/b7", "", "get_block"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    recorder().reset();
    testing::internal::CaptureStdout();
    const auto reply = call(c.method, c.target, {}, c.body);
    // Ends the capture before any check, so neither a fatal failure nor a `continue` leaves it
    // running into the next case.
    const auto out = testing::internal::GetCapturedStdout();
    const auto calls = recorder().calls();
    if (!c.op.empty()) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, c.op);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].op, c.op);
      // Realm and storage must still be the right parts of the path; the other arguments vary by
      // route and are left to the table of routes.
      EXPECT_EQ(calls[0].args.at(0), "r1");
      EXPECT_EQ(calls[0].args.at(1), "s1");
      continue;
    }
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "The requested method does not exist");
    EXPECT_FALSE(reply.hasContentType);
    EXPECT_TRUE(calls.empty());
    // Only the log check is dropped here; a skip would end the test with the remaining cases
    // unsent.
    if (!logLinesVisible()) continue;
    EXPECT_NE(out.find("[udsf_server] [debug] block_crud_api_default_handler sreceive message\n"),
              std::string::npos)
        << out;
  }
}

} // namespace
} // namespace api_test
