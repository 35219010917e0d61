// Block reads over the "_" layout, end to end through the running udsfd.
#include <gtest/gtest.h>

#include "impl_fixtures.h"

using impl_test::q;
using impl_test::record_path;

namespace {

// Each test gets a fresh realm whose tables are made directly in SQL and then read over HTTP. The
// table for storage s is called _s and lies in the database named by realm->blocks.
class BlockStorage : public impl_test::ServerSuite<BlockStorage> {
protected:
  void SetUp() override {
    impl_test::ServerSuite<BlockStorage>::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the tables are made.
    if (IsSkipped() || HasFatalFailure()) return;
    realm = std::make_unique<impl_test::Realm>();
    // The block table of storage s, and a record table of the same names that
    // the block reads must never look at.
    const std::string blocks = q(realm->blocks.name()) + "._s";
    // The column b is binary so that a row can hold bytes that are not valid UTF-8, and big has
    // room for the long values of the reply size test.
    sql.exec("CREATE TABLE " + blocks +
             " (imsi varchar(16), b varbinary(32), OPc varchar(32), "
             "_key varchar(32), big mediumtext)");
    // The record "many" has three rows with different values, and the last one has a NULL OPc, so
    // a reply shows which row was used.
    sql.exec("INSERT INTO " + blocks +
             " VALUES ('one', 'b1', 'opc1', 'key1', NULL), "
             "('many', 'b1', 'opc1', 'key1', NULL), ('many', 'b2', 'opc2', 'key2', NULL), "
             "('many', 'b3', NULL, 'key3', NULL), ('bad', X'C3', 'o', 'k', NULL)");
    sql.exec("CREATE TABLE " + q(realm->name()) + ".s (imsi varchar(16), b varchar(32))");
    sql.exec("INSERT INTO " + q(realm->name()) + ".s VALUES ('one', 'record-side')");
  }

  // The result is empty when no HTTP answer arrived, so the tests assert it before they read the
  // status or the body.
  httplib::Result get(const std::string &path) {
    return impl_test::raw_client(server->port).Get(path);
  }
  std::string blocks_path(const std::string &record) {
    return record_path(realm->name(), "s", record) + "/blocks";
  }

  // Held by pointer so that the realm is made only after SetUp has passed its skip check.
  std::unique_ptr<impl_test::Realm> realm;
  udsf_test::Sql sql;
};

} // namespace

TEST_F(BlockStorage, Reads) {
  // A missing row answers 200 with a bare null, while a row holding NULL answers an object with a
  // null member, so the two can be told apart. Column names match in any case, and the reply
  // repeats the spelling of the path: asking for B gives the key "B".
  const struct {
    std::string what, path;
    int status;
    std::string body;
  } cases[] = {
      {"block, one row", blocks_path("one") + "/b", 200, R"({"b":"b1"})"},
      {"block, last row wins", blocks_path("many") + "/b", 200, R"({"b":"b3"})"},
      {"block, no row", blocks_path("nobody") + "/b", 200, "null"},
      {"block, NULL value", blocks_path("one") + "/big", 200, R"({"big":null})"},
      {"block id spelled as in the path", blocks_path("one") + "/B", 200, R"({"B":"b1"})"},
      {"list, one row", blocks_path("one"), 200, R"({"OPc":"opc1","_key":"key1"})"},
      {"list, last row wins", blocks_path("many"), 200, R"({"OPc":null,"_key":"key3"})"},
      {"list, no row", blocks_path("nobody"), 200, "null"},
  };
  for (const auto &c : cases) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_EQ(res->body, c.body) << c.what;
    EXPECT_FALSE(res->has_header("Content-Type")) << c.what;
  }
  // The byte C3 alone is an unfinished UTF-8 sequence. The JSON library refuses to write it with
  // error 316, and the reply is a 400.
  auto res = get(blocks_path("bad") + "/b");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("[json.exception.type_error.316]"), std::string::npos);
}

TEST_F(BlockStorage, FailedStepsAnswer) {
  const std::string r = realm->name();
  udsf_test::ScopedDatabase no_blocks("udsf_blk"); // a realm without "_" database
  // With imsi as its only column, this table lets the list read get as far as the missing OPc
  // column.
  sql.exec("CREATE TABLE " + q(realm->blocks.name()) + "._nokey (imsi varchar(16))");
  // The rows fail one step later each time: database, table, column. The last one asks for a name
  // of 65 characters, one more than MariaDB allows for a column.
  const struct {
    std::string what, path;
    int status;
    const char *text;
  } cases[] = {
      {"no block database", record_path(no_blocks.name(), "s", "one") + "/blocks/b", 404,
       "database not found"},
      {"no block table", record_path(r, "none", "one") + "/blocks/b", 404, "table not found"},
      {"no such block column", blocks_path("one") + "/nosuch", 404, "column not found"},
      {"no OPc column", record_path(r, "nokey", "one") + "/blocks", 404, "column not found"},
      {"block id too long to be a column", blocks_path("one") + "/" + std::string(65, 'b'), 404,
       "column not found"},
  };
  for (const auto &c : cases) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.what << ": no answer";
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_EQ(res->body, c.text) << c.what;
  }
}

// The block tables come from outside with whatever collation they have; the
// imsi still matches byte for byte in both reads.
TEST_F(BlockStorage, ImsiMatchesByteForByte) {
  // Under this collation "Alice" equals "alice", "é" equals "e", and trailing blanks do not count.
  // A plain comparison would therefore find several rows for one imsi, and with the last row
  // winning, a read of "Alice" would return "b-lower".
  const std::string table = q(realm->blocks.name()) + "._ci";
  sql.exec("CREATE TABLE " + table +
           " (imsi varchar(16), b varchar(32), OPc varchar(32), _key varchar(32)) "
           "CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  sql.exec("INSERT INTO " + table +
           " VALUES ('Alice', 'b-upper', 'o1', 'k1'), ('alice', 'b-lower', 'o2', 'k2'), "
           "('\xC3\xA9', 'b-accent', 'o3', 'k3'), ('e ', 'b-blank', 'o4', 'k4')");
  const std::string base = record_path(realm->name(), "ci", "");
  // The last two rows ask for values that match only under the collation: "e" would find the
  // accented and the blank-padded row, "ALICE" both spellings of the name. Byte for byte they
  // match nothing and give null.
  const struct {
    const char *imsi, *block, *list;
  } cases[] = {
      {"Alice", R"({"b":"b-upper"})", R"({"OPc":"o1","_key":"k1"})"},
      {"alice", R"({"b":"b-lower"})", R"({"OPc":"o2","_key":"k2"})"},
      {"\xC3\xA9", R"({"b":"b-accent"})", R"({"OPc":"o3","_key":"k3"})"},
      {"e", "null", "null"},
      {"ALICE", "null", "null"},
  };
  for (const auto &c : cases) {
    auto res = get(base + c.imsi + "/blocks/b");
    ASSERT_TRUE(res) << c.imsi;
    EXPECT_EQ(res->status, 200) << c.imsi;
    EXPECT_EQ(res->body, c.block) << c.imsi;
    res = get(base + c.imsi + "/blocks");
    ASSERT_TRUE(res) << c.imsi;
    EXPECT_EQ(res->status, 200) << c.imsi;
    EXPECT_EQ(res->body, c.list) << c.imsi;
  }
}

// The endpoint cannot send more than 32768 bytes, status line and headers
// included; a reply that fits goes out whole, one that does not becomes a 500.
TEST_F(BlockStorage, RepliesUpToTheEndpointLimitGoOut) {
  const std::string blocks = q(realm->blocks.name()) + "._s";
  // {"big":"…"} adds 10 bytes; a keep-alive 200 head takes 66.
  const struct {
    const char *imsi;
    std::size_t length;
    int status;
  } cases[] = {
      {"fits", 32000, 200},
      {"edge", 32768 - 66 - 10, 200},
      {"over", 32768 - 10, 500},
      {"huge", 40000, 500},
  };
  for (const auto &c : cases)
    sql.exec("INSERT INTO " + blocks + " (imsi, big) VALUES ('" + c.imsi + "', REPEAT('x', " +
             std::to_string(c.length) + "))");
  // The edge length counts on the head of a keep-alive reply, so the client must ask for one. A
  // different head would move the limit.
  auto keep_alive = impl_test::raw_client(server->port);
  keep_alive.set_keep_alive(true);
  for (const auto &c : cases) {
    auto res = keep_alive.Get(blocks_path(c.imsi) + "/big");
    ASSERT_TRUE(res) << c.imsi << ": no answer";
    EXPECT_EQ(res->status, c.status) << c.imsi;
    EXPECT_EQ(res->body, c.status == 200 ? R"({"big":")" + std::string(c.length, 'x') + R"("})"
                                         : std::string("reply too large"))
        << c.imsi;
  }
}

TEST_F(BlockStorage, KeyMaterialNeverReachesTheOutput) {
  // These two requests come first so that the output holds both a successful list read and a
  // failed column read.
  ASSERT_EQ(impl_test::status_of(get(blocks_path("many"))), 200);
  ASSERT_EQ(impl_test::status_of(get(blocks_path("many") + "/nosuch")), 404);
  const std::string out = server->proc->out();
  // These lines must be present, which shows that the output was really captured before the search
  // for absent values below. The statement is logged with its placeholder, not with the imsi.
  EXPECT_NE(out.find("------------USE " + q("_" + realm->name()) + "------------------\n"),
            std::string::npos);
  EXPECT_NE(out.find("SQL(SELECT `nosuch` FROM `_s` WHERE CAST(CONVERT(`imsi` USING utf8mb4) "
                     "AS BINARY) = CAST(? AS BINARY)) error:"),
            std::string::npos);
  // Three rows and two fields are the rows of "many" and the columns OPc and _key: the log gives
  // their number, not their content.
  EXPECT_NE(out.find("got:3 row:\nnumber of fields:2\n"), std::string::npos);
  // The opc and key values are those stored for "many", and "record-side" stands in the record
  // table of the same name.
  for (const char *secret : {"opc1", "opc2", "key1", "key2", "key3", "record-side"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}
