// With every log switch on, nothing udsfd writes may show the database
// password, a stored value or the key material that a block read returns.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Reads the file as raw bytes in one go. A file that cannot be opened gives an empty string, in
// which a search finds nothing, so the caller has to check separately that the log has content.
std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Secrets, NoPasswordValueOrKeyMaterialInOutputOrLogs) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  udsf_test::Realm realm("secrets");
  const std::string r = realm.name();
  const std::string &blocks_db = realm.blocks.name();
  udsf_test::Sql sql;
  const std::string opc = "opc-material-5c1e0a9b77d2";
  const std::string key = "key-material-e83f41c6a0b9";
  // The key material is stored by SQL, not through the server, so the block reads further down are
  // what makes udsfd handle it.
  sql.exec("CREATE TABLE `" + blocks_db +
           "`.`_s` (`imsi` varchar(32), `OPc` varchar(64), `_key` varchar(64))");
  sql.exec("INSERT INTO `" + blocks_db + "`.`_s` VALUES ('imsi-1', '" + opc + "', '" + key + "')");

  auto server = udsf_test::start_server({"-o", "-r"});
  ASSERT_TRUE(server);
  const std::string base = "/nudsf-dr/v1/" + r;
  // Grows along with the requests: 2 strings here, 10 from the loop and 2 from the refused writes
  // make 14, or 15 with a database password.
  std::vector<std::string> secrets = {opc, key};
  for (int i = 0; i < 5; ++i) {
    const std::string tag = "tagvalue-91b2-" + std::to_string(i);
    const std::string block = "blockvalue-4d7e-" + std::to_string(i);
    secrets.push_back(tag);
    secrets.push_back(block);
    const std::string body = R"({"meta":{"tags":{"RECORD_ID":["rec-)" + std::to_string(i) +
                             R"("],"t":[")" + tag + R"("]}},"blocks":[{"k":")" + block + R"("}]})";
    auto put =
        udsf_test::client(server->port)
            .Put((base + "/s/records/rec-" + std::to_string(i)).c_str(), body, "application/json");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 201) << put->body;
    auto get =
        udsf_test::client(server->port).Get((base + "/s/records/rec-" + std::to_string(i)).c_str());
    ASSERT_TRUE(get);
    ASSERT_EQ(get->status, 200);
    // Proves that the value really passed through the server both ways; otherwise its absence from
    // the logs would mean nothing.
    EXPECT_NE(get->body.find(tag), std::string::npos) << "the read must return what was written";
  }
  // Failing writes and reads: their failure lines must not carry the values either.
  const std::string too_long = "toolong-value-0f9e8d7c6b5a4938271605";
  const std::string misfit = "misfit-value-27aa";
  secrets.push_back(too_long);
  secrets.push_back(misfit);
  // The tag is 36 characters long. The block value "v" is not added to the secrets, since a single
  // letter would turn up in ordinary log text.
  auto refused = udsf_test::client(server->port)
                     .Put((base + "/s/records/x").c_str(),
                          R"({"meta":{"tags":{"RECORD_ID":["x"],"t":[")" + too_long +
                              R"("]}},"blocks":[{"k":"v"}]})",
                          "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto misfit_write =
      udsf_test::client(server->port)
          .Put((base + "/s/records/x").c_str(),
               R"({"meta":{"tags":{"other":[")" + misfit + R"("]}}})", "application/json");
  ASSERT_TRUE(misfit_write);
  EXPECT_EQ(misfit_write->status, 400);

  // One loop covers three paths, so either string is accepted: the OPc path can answer with one
  // and the _key path with the other.
  for (const char *path : {"/s/records/imsi-1/blocks/OPc", "/s/records/imsi-1/blocks/_key",
                           "/s/records/imsi-1/blocks"}) {
    auto res = udsf_test::client(server->port).Get((base + path).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_TRUE(res->body.find(opc) != std::string::npos ||
                res->body.find(key) != std::string::npos)
        << path << ": " << res->body;
  }
  // The row exists but the table has no such column, so this takes the failure path right beside
  // the key material.
  auto missing =
      udsf_test::client(server->port).Get((base + "/s/records/imsi-1/blocks/nope").c_str());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  server->proc->signal(SIGTERM);
  // The output is searched only after the exit, when buffered log lines have been written out.
  ASSERT_EQ(server->proc->wait_exit(), 0);

  std::vector<std::pair<std::string, std::string>> outputs = {
      {"standard output", server->proc->out()}, {"standard error", server->proc->err()}};
  for (const auto &entry : std::filesystem::directory_iterator(server->dir.path())) {
    const std::string name = entry.path().filename().string();
    // A test for the beginning of the name, so files that add a suffix to UDSF.log are searched
    // too.
    if (name.rfind("UDSF.log", 0) == 0) outputs.emplace_back(name, slurp(entry.path()));
  }
  // Two entries are there from the start, so a third means that at least one log file was found.
  ASSERT_GE(outputs.size(), 3u) << "no UDSF.log was written";
  // The run did log its statements, so an empty file cannot pass this test.
  EXPECT_NE(server->dir.read("UDSF.log").find("INSERT INTO"), std::string::npos);
  // Entry 0 is standard output; this shows that the second log destination was in use as well.
  EXPECT_NE(outputs[0].second.find("number of fields:"), std::string::npos);

  const std::string password = udsf_test::db_settings().password;
  // An empty string is found at position 0 of any text, so an empty password would fail every
  // search.
  if (!password.empty()) secrets.push_back(password);
  for (const auto &[name, text] : outputs) {
    for (const std::string &secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " shows \"" << secret << "\"";
    }
  }
}

} // namespace
