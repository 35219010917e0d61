// Record writes and reads end to end through the running udsfd.
#include <gtest/gtest.h>

#include "impl_fixtures.h"

using impl_test::q;
using impl_test::record_path;
using impl_test::status_of;
using udsf_test::Row;

namespace {

class RecordStorage : public impl_test::ServerSuite<RecordStorage> {
protected:
  // Writes under the fixed record id "rec", whatever RECORD_ID the body carries. A read looks in
  // the RECORD_ID column, so a test that wants its record back has to set that tag and ask for its
  // value, as WrittenRecordReadsBack does with "id-1".
  httplib::Result put(const std::string &realm, const std::string &storage,
                      const std::string &body) {
    return impl_test::raw_client(server->port)
        .Put(record_path(realm, storage, "rec"), body, "application/json");
  }
  httplib::Result get(const std::string &realm, const std::string &storage,
                      const std::string &record) {
    return impl_test::raw_client(server->port).Get(record_path(realm, storage, record));
  }

  // A way into the database beside udsfd: it prepares tables and inspects stored rows directly, so
  // a fault in the server's read path cannot hide one in its write path.
  udsf_test::Sql sql;
};

// Keys are out of order, tag b has two values and there is a second block, on purpose. The stored
// row is z for a, x (the last value) for b, then one and two for k1 and k2; k3 from the second
// block gets no column.
const char *kExample = R"({"meta":{"tags":{"b":["y","x"],"a":["z"]}},)"
                       R"("blocks":[{"k2":"two","k1":"one"},{"k3":"three"}]})";

} // namespace

TEST_F(RecordStorage, WriteCreatesTheTableAndAddsOneRowPerWrite) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  auto res = put(realm.name(), "s", kExample);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "");
  EXPECT_FALSE(res->has_header("Content-Type"));
  // Tag names come first and block keys after them, each group sorted by name, although the JSON
  // gives b before a and k2 before k1.
  EXPECT_EQ(sql.columns(realm.name(), "s"), (std::vector<std::string>{"a", "b", "k1", "k2"}));
  // Every column gets the same type. Its length of 32 is the limit on which the too-long values in
  // later tests depend.
  for (const auto &type : sql.rows("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                                   "TABLE_SCHEMA = '" +
                                   realm.name() + "' AND TABLE_NAME = 's'"))
    EXPECT_EQ(type.at(0), std::string("varchar(32)"));
  const Row row{"z", "x", "one", "two"};
  EXPECT_EQ(sql.rows("SELECT * FROM " + q(realm.name()) + ".s"), std::vector<Row>{row});

  // The same record again is not an update: nothing makes the rows unique, so an identical second
  // row is expected.
  res = put(realm.name(), "s", kExample);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(sql.rows("SELECT * FROM " + q(realm.name()) + ".s"), (std::vector<Row>{row, row}));
}

// Records without blocks, with an empty first block or with an empty tag set.
TEST_F(RecordStorage, WriteShapes) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  const struct {
    const char *storage, *body;
    // In table order. Tags precede block keys, so empty_tag expects t before k although k sorts
    // first. Its tag e has no value but still gets a column, and the row holds NULL there.
    std::vector<std::string> columns;
    Row row;
  } cases[] = {
      {"no_tags", R"({"meta":{},"blocks":[{"k":"v"}]})", {"k"}, {"v"}},
      {"no_blocks", R"({"meta":{"tags":{"t":["v"]}}})", {"t"}, {"v"}},
      {"empty_block", R"({"meta":{"tags":{"t":["v"]}},"blocks":[{}]})", {"t"}, {"v"}},
      {"empty_tag",
       R"({"meta":{"tags":{"e":[],"t":["v"]}},"blocks":[{"k":"w"}]})",
       {"e", "t", "k"},
       {std::nullopt, "v", "w"}},
  };
  // Each case has a storage of its own because the first write to a storage fixes its columns; a
  // shared table would refuse the later shapes.
  for (const auto &c : cases) {
    auto res = put(realm.name(), c.storage, c.body);
    ASSERT_TRUE(res) << c.storage;
    EXPECT_EQ(res->status, 201) << c.storage << ": " << res->body;
    EXPECT_EQ(sql.columns(realm.name(), c.storage), c.columns) << c.storage;
    EXPECT_EQ(sql.rows("SELECT * FROM " + q(realm.name()) + "." + q(c.storage)),
              std::vector<Row>{c.row})
        << c.storage;
  }
}

// The insert names its columns: other names of the same count are refused, a subset leaves NULL.
TEST_F(RecordStorage, InsertNamesItsColumns) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  ASSERT_EQ(status_of(put(realm.name(), "s", R"({"meta":{"tags":{"a":["1"],"b":["2"]}}})")), 201);
  // Two values for a table of two columns: an insert without a column list would accept this and
  // put 3 and 4 under a and b. Naming c and d makes the database refuse it.
  auto res = put(realm.name(), "s", R"({"meta":{"tags":{"c":["3"],"d":["4"]}}})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "record does not fit the table");
  // The single value must land under b, not in the first column, and a stays NULL.
  ASSERT_EQ(status_of(put(realm.name(), "s", R"({"meta":{"tags":{"b":["5"]}}})")), 201);
  EXPECT_EQ(sql.rows("SELECT * FROM " + q(realm.name()) + ".s"),
            (std::vector<Row>{{"1", "2"}, {std::nullopt, "5"}}));
}

TEST_F(RecordStorage, ReadAnswersOneCompactObject) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  const std::string t = q(realm.name()) + ".t";
  // Made by hand to get a varbinary column, which can hold the byte FF although that is not valid
  // UTF-8. Here k1 is declared before bin, yet the answers below give bin first, because the
  // object's keys are sorted by name.
  sql.exec("CREATE TABLE " + t + " (RECORD_ID varchar(32), k1 varchar(32), bin varbinary(32))");
  sql.exec("INSERT INTO " + t +
           " VALUES ('rec-a', 'one', 'x'), ('rec-b', 'one', 'x'), "
           "('rec-b', 'two', 'y'), ('rec-n', NULL, 'x'), ('rec-u', 'caf\xC3\xA9', 'x'), "
           "('rec-bad', 'ok', X'FF')");
  // A record that does not exist is no error: the answer is 200 with the JSON value null. A NULL
  // column likewise stays in the object as null instead of being left out.
  const struct {
    const char *record;
    int status;
    std::string body;
  } cases[] = {
      {"rec-a", 200, R"({"RECORD_ID":"rec-a","bin":"x","k1":"one"})"},
      {"rec-b", 200, R"({"RECORD_ID":"rec-b","bin":"y","k1":"two"})"}, // last row wins
      {"rec-n", 200, R"({"RECORD_ID":"rec-n","bin":"x","k1":null})"},
      {"rec-u", 200, "{\"RECORD_ID\":\"rec-u\",\"bin\":\"x\",\"k1\":\"caf\xC3\xA9\"}"},
      {"nothing", 200, "null"},
  };
  for (const auto &c : cases) {
    auto res = get(realm.name(), "t", c.record);
    ASSERT_TRUE(res) << c.record;
    EXPECT_EQ(res->status, c.status) << c.record;
    EXPECT_EQ(res->body, c.body) << c.record;
    EXPECT_FALSE(res->has_header("Content-Type")) << c.record;
  }
  // The row matches, so the query succeeds and the failure comes only when the answer is turned
  // into text: error 316 is what the JSON library throws for a string that is not valid UTF-8. The
  // client must still get a 400 with that message.
  auto res = get(realm.name(), "t", "rec-bad");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("[json.exception.type_error.316]"), std::string::npos) << res->body;
}

TEST_F(RecordStorage, WrittenRecordReadsBack) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  // RECORD_ID travels as an ordinary tag and becomes an ordinary column; only its name makes the
  // row findable.
  ASSERT_EQ(
      status_of(put(realm.name(), "s",
                    R"({"meta":{"tags":{"RECORD_ID":["id-1"]}},"blocks":[{"k":"v","j":"w"}]})")),
      201);
  auto res = get(realm.name(), "s", "id-1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"RECORD_ID":"id-1","j":"w","k":"v"})");
}

// Every failed database step still answers, with a short fixed text.
TEST_F(RecordStorage, FailedStepsAnswer) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  const std::string r = realm.name();
  // One column and no RECORD_ID: this table serves the read that lacks its id column, the value of
  // 33 characters for a varchar(32), and the record with two columns.
  sql.exec("CREATE TABLE " + q(r) + ".plain (a varchar(32))");
  // MySQL allows 64 characters in a database or column name, so 65 is the shortest length that
  // must be refused. It is tried as a tag name and as a realm.
  const std::string long_name(65, 'n');
  // The last case names a realm that does not exist and still expects 400, not 404, so a record
  // with nothing to store has to be refused before the realm is looked up.
  const struct {
    const char *what;
    std::string realm, storage;
    std::string body; // empty: a read of record "rec"
    int status;
    const char *text;
  } cases[] = {
      {"write, no realm", r + "_none", "s", R"({"meta":{"tags":{"a":["1"]}}})", 404,
       "database not found"},
      {"read, no realm", r + "_none", "s", "", 404, "database not found"},
      {"read, no table", r, "none", "", 404, "table not found"},
      {"read, no RECORD_ID", r, "plain", "", 404, "column not found"},
      {"value too long", r, "plain",
       R"({"meta":{"tags":{"a":["123456789012345678901234567890123"]}}})", 400,
       "value refused by the database"},
      {"other column count", r, "plain", R"({"meta":{"tags":{"a":["1"],"b":["2"]}}})", 400,
       "record does not fit the table"},
      {"duplicate column", r, "dup", R"({"meta":{"tags":{"a":["1"]}},"blocks":[{"a":"2"}]})", 400,
       "record shape refused by the database"},
      {"column name too long", r, "long", R"({"meta":{"tags":{")" + long_name + R"(":["1"]}}})",
       400, "invalid name"},
      {"NUL in a tag name", r, "nul", R"({"meta":{"tags":{"a\u0000b":["1"]}}})", 400,
       "invalid name"},
      {"realm name too long", long_name, "s", "", 400, "invalid name"},
      {"nothing to store", r + "_none", "s", R"({"meta":{},"blocks":[{}]})", 400,
       "record has no tag and no block key"},
  };
  for (const auto &c : cases) {
    auto res = !c.body.empty() ? put(c.realm, c.storage, c.body) : get(c.realm, c.storage, "rec");
    ASSERT_TRUE(res) << c.what << ": no answer";
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_EQ(res->body, c.text) << c.what;
    EXPECT_FALSE(res->has_header("Content-Type")) << c.what;
  }
  // Two of the refused writes were aimed at plain, and neither may leave a row.
  EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM " + q(r) + ".plain").at(0).at(0), std::string("0"));
  // A refused table shape must not leave a half-made table behind.
  EXPECT_TRUE(sql.columns(r, "dup").empty());
  EXPECT_TRUE(sql.columns(r, "nul").empty());
  // The log shows the failing statement with a ? where the value goes. The value itself, 33 digits
  // long, must not appear anywhere in the output.
  const std::string out = server->proc->out();
  EXPECT_NE(
      out.find(
          "mysql_real_query failure\xEF\xBC\x81SQL(INSERT INTO `plain` (`a`) VALUES (?)) error:"),
      std::string::npos);
  EXPECT_EQ(out.find("123456789012345678901234567890123"), std::string::npos);
}

// The default collation ignores case, accents and trailing blanks; a read must
// still answer only the record whose id is exactly the one asked for.
TEST_F(RecordStorage, IdsMatchByteForByte) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  // The order matters. As the last matching row wins, a loose comparison would show at once:
  // "Alice" would answer 222, "e" would answer 444, and "a" would answer 666 from the row with the
  // trailing blank.
  const struct {
    const char *id; // as stored in RECORD_ID
    const char *plmn;
    bool readable; // a path cannot carry a trailing blank
  } records[] = {
      {"Alice", "111", true}, {"alice", "222", true},   {"e", "333", true},
      {"\xC3\xA9", "444", true}, {"a", "555", true}, {"a ", "666", false},
  };
  for (const auto &r : records) {
    const std::string body = std::string(R"({"meta":{"tags":{"RECORD_ID":[")") + r.id +
                             R"("],"plmn":[")" + r.plmn + R"("]}}})";
    ASSERT_EQ(status_of(put(realm.name(), "s", body)), 201) << r.id;
  }
  for (const auto &r : records) {
    if (!r.readable) continue;
    auto res = get(realm.name(), "s", r.id);
    ASSERT_TRUE(res) << r.id;
    EXPECT_EQ(res->status, 200) << r.id;
    EXPECT_EQ(res->body, std::string(R"({"RECORD_ID":")") + r.id + R"(","plmn":")" + r.plmn +
                             R"("})")
        << r.id;
  }
  // A table made from outside with another character set and a case-insensitive
  // collation compares exactly too.
  sql.exec("CREATE TABLE " + q(realm.name()) +
           ".latin (RECORD_ID varchar(32), v varchar(32)) "
           "CHARACTER SET latin1 COLLATE latin1_swedish_ci");
  // No row has exactly the id e, but this collation takes E, é and e with a blank as equal to it.
  // A read of e must therefore answer null.
  sql.exec("INSERT INTO " + q(realm.name()) +
           ".latin VALUES ('E', 'upper'), ('\xC3\xA9', 'accent'), ('e ', 'blank')");
  const struct {
    const char *id, *body;
  } reads[] = {
      {"e", "null"},
      {"E", R"({"RECORD_ID":"E","v":"upper"})"},
      {"\xC3\xA9", "{\"RECORD_ID\":\"\xC3\xA9\",\"v\":\"accent\"}"},
  };
  for (const auto &r : reads) {
    auto res = get(realm.name(), "latin", r.id);
    ASSERT_TRUE(res) << r.id;
    EXPECT_EQ(res->status, 200) << r.id;
    EXPECT_EQ(res->body, r.body) << r.id;
  }
}

// The server cuts blanks beyond a varchar's length with only a note, even in
// strict mode; stored, such a value would read as another record.
TEST_F(RecordStorage, ValuesAreStoredWholeOrRefused) {
  udsf_test::ScopedDatabase realm("udsf_rec");
  const std::string v32(32, 'v');
  std::string e32, e33;
  // A varchar counts characters, not bytes: e32 is 64 bytes but 32 characters and fits, while e33
  // has one character too many.
  for (int i = 0; i < 32; ++i) e32 += "\xC3\xA9";
  e33 = e32 + "\xC3\xA9";
  const struct {
    std::string id;
    bool stored;
  } cases[] = {
      {v32, true},          {"abc  ", true},           {v32 + "   ", false},
      {v32 + " ", false},   {std::string(31, 'v') + "  ", false},
      {e32, true},          {e33, false},
  };
  std::vector<Row> stored;
  for (const auto &c : cases) {
    // Column k records the byte length of the id as sent, so a row whose id was cut can be told
    // from one written whole.
    auto res = put(realm.name(), "s",
                   R"({"meta":{"tags":{"RECORD_ID":[")" + c.id + R"("]}},"blocks":[{"k":")" +
                       std::to_string(c.id.size()) + R"("}]})");
    ASSERT_TRUE(res) << c.id;
    EXPECT_EQ(res->status, c.stored ? 201 : 400) << "[" << c.id << "]";
    if (c.stored)
      stored.push_back({c.id, std::to_string(c.id.size())});
    else
      EXPECT_EQ(res->body, "value refused by the database") << c.id;
  }
  // Compares whole ids, so the two blanks after abc must have been kept.
  EXPECT_EQ(sql.rows("SELECT RECORD_ID, k FROM " + q(realm.name()) + ".s"), stored);
  // The 32-letter record is the one written with 32 letters.
  auto res = get(realm.name(), "s", v32);
  // Had one of the longer ids been cut to 32 letters and stored, the last matching row would win
  // and k would read "35" or "33".
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"RECORD_ID":")" + v32 + R"(","k":"32"})");
}

// The database server's own schemas are never a realm, and the "_" block layout
// is read-only, whatever the account's grant would allow.
TEST_F(RecordStorage, RealmsOutsideTheRecordLayoutAreRefused) {
  udsf_test::ScopedDatabase allowed("udsf_realm_ok");
  // The leading underscore is what marks a realm as block layout here; the rest of the name is
  // unique to this run.
  udsf_test::NamedDatabase blocks("_" + udsf_test::unique_name("udsf_realm_blk"));
  // A table name of its own: were the refusal to fail, nothing of the server's
  // own would be touched.
  const std::string probe = udsf_test::unique_name("udsf_probe");
  const std::string body = R"({"meta":{"tags":{"RECORD_ID":["intruder"]}},"blocks":[{}]})";
  enum Expect { both_ok, write_refused, both_refused };
  // The mixed-case spellings check that the refusal does not depend on how the schema name is
  // written.
  const struct {
    std::string realm;
    Expect expect;
  } cases[] = {
      {allowed.name(), both_ok},
      {blocks.name(), write_refused},
      {"mysql", both_refused},
      {"MySQL", both_refused},
      {"information_schema", both_refused},
      {"Performance_Schema", both_refused},
      {"sys", both_refused},
      {"SYS", both_refused},
  };
  for (const auto &c : cases) {
    auto res = put(c.realm, probe, body);
    ASSERT_TRUE(res) << c.realm;
    const int write_status = c.expect == both_ok ? 201 : 403;
    EXPECT_EQ(res->status, write_status) << c.realm;
    if (write_status == 403) {
      EXPECT_EQ(res->body, "realm not allowed") << c.realm;
    }

    res = get(c.realm, probe, "intruder");
    ASSERT_TRUE(res) << c.realm;
    if (c.expect == both_refused) {
      EXPECT_EQ(res->status, 403) << c.realm;
      EXPECT_EQ(res->body, "realm not allowed") << c.realm;
    } else {
      // The block realm may be read, but it has no such table. Only the absence of a 403 is
      // required, not success.
      EXPECT_NE(res->status, 403) << c.realm;
    }
  }
  // Only the allowed realm got the table, and no refused realm saw a statement.
  EXPECT_EQ(sql.rows("SELECT TABLE_SCHEMA FROM information_schema.TABLES WHERE TABLE_NAME = '" +
                     probe + "'"),
            std::vector<Row>{Row{allowed.name()}});
  // A refusal must come before the switch to the schema, so its USE statement may not appear in
  // the output.
  const std::string out = server->proc->out();
  for (const char *schema : {"mysql", "MySQL", "information_schema", "sys", "SYS"})
    EXPECT_EQ(out.find("USE " + q(schema) + "---"), std::string::npos) << schema;
  // The read of the block realm prints its switch; a write would log it.
  EXPECT_EQ(out.find("] ------------USE " + q(blocks.name())), std::string::npos)
      << "a write to the block layout reached the database";
}
