// udsfd's database operations without udsfd: the same statements, in the same order
// and through the same client calls, over one connection that N threads share under
// one mutex, as udsfd's two workers do. Nothing else: no HTTP, no JSON, no logging.
// With --threads 1 the statements go back to back with no one waiting: the connection's
// own capacity, which no server over that one connection can exceed. With more threads
// the mutex is unfair (a thread re-takes it while others starve), so those figures are
// not a limit a server that answers every client can reach. A write's table statement
// runs once, in the run's first operation: udsfd runs it only for a storage's first write
// since its start, then remembers the table.
//
//   db_baseline --op write|read|block|blocklist --threads N --seconds S
//               --db NAME --table NAME --key VALUE [--column NAME]
// Connection from UDSF_TEST_DB_HOST, _PORT, _USER, _PASS. Prints one line:
//   ops=... seconds=... ops_per_s=... p50_us=... p99_us=... errors=...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mysql.h>

namespace {

using Clock = std::chrono::steady_clock;

// Options of one run as main fills them in. An empty db or table ends the program with the usage
// text, and so does an op outside the four known words. An empty key is let through, since a write
// never looks at it.
struct Settings {
  std::string op, db, table, key, column = "b1";
  unsigned threads = 1;
  double seconds = 1;
};

// Doubles every backtick inside the name, so it cannot close the quoted identifier early: a`b
// becomes `a``b`.
std::string quote(const std::string &name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// The byte-exact id comparison udsfd's reads use.
std::string exact(const std::string &quoted_column) {
  return "CAST(CONVERT(" + quoted_column + " USING utf8mb4) AS BINARY) = CAST(? AS BINARY)";
}

// What udsfd's record write stores: three tags (RECORD_ID among them), then one block of four keys.
const std::vector<std::string> kWriteColumns = {"RECORD_ID", "nfType", "plmnId", "apn",
                                                "imsi",      "msisdn", "state"};

class Sequences {
public:
  Sequences(MYSQL *connection, const Settings &s) : m_connection(connection), m_s(s) {
    m_use = "USE " + quote(s.db);
    std::string cols, typed, marks;
    // The three lists grow in step, so the first name, type and mark belong together, and so on.
    // The values in write() are matched to these columns by position alone: a change to
    // kWriteColumns needs the same change there.
    for (const auto &c : kWriteColumns) {
      if (!cols.empty()) {
        cols += ", ";
        typed += ", ";
        marks += ", ";
      }
      cols += quote(c);
      typed += quote(c) + " varchar(32)";
      marks += "?";
    }
    m_create = "CREATE TABLE IF NOT EXISTS " + quote(s.table) + " (" + typed + ")";
    m_insert = "INSERT INTO " + quote(s.table) + " (" + cols + ") VALUES (" + marks + ")";
    // Only "block" uses the --column setting. The last branch serves "blocklist"; a write lands
    // there too, but never sends m_select.
    if (s.op == "read")
      m_select = "SELECT * FROM " + quote(s.table) + " WHERE " + exact(quote("RECORD_ID"));
    else if (s.op == "block")
      m_select = "SELECT " + quote(s.column) + " FROM " + quote(s.table) + " WHERE " +
                 exact(quote("imsi"));
    else
      m_select = "SELECT " + quote("OPc") + ", " + quote("_key") + " FROM " + quote(s.table) +
                 " WHERE " + exact(quote("imsi"));
  }

  // One operation; false (with a message on standard error) when a step failed.
  bool run(unsigned thread, unsigned long n, std::vector<std::string> &row) {
    // Sent before each operation, so its round trip is part of every measured latency.
    if (mysql_real_query(m_connection, m_use.data(), m_use.size()) != 0)
      return failed(mysql_error(m_connection));
    if (m_s.op == "write") return write(thread, n);
    return read(row);
  }

private:
  // Returns false in every case, so a caller can report and fail in one return statement. The text
  // must still be alive here, which is why callers close the statement only afterwards.
  bool failed(const char *message) {
    std::fprintf(stderr, "db_baseline %s: %s\n", m_s.op.c_str(), message);
    return false;
  }

  // Nothing is copied: the bind keeps pointers to value and length, so both must stay in place
  // until the statement has been executed. The cast is needed because the client's buffer pointer
  // is not const, though a parameter is only read.
  static void bind_text(MYSQL_BIND &b, const std::string &value, unsigned long &length) {
    std::memset(&b, 0, sizeof b);
    length = value.size();
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = const_cast<char *>(value.data());
    b.buffer_length = length;
    b.length = &length;
  }

  // Returns an executed statement that the caller must close, or nullptr once the error is printed
  // and the handle released. The bind arrays end with this call, so the returned statement must
  // not be executed again without fresh binds.
  MYSQL_STMT *prepare_and_execute(const std::string &sql, const std::vector<std::string> &values) {
    MYSQL_STMT *stmt = mysql_stmt_init(m_connection);
    if (stmt == nullptr) {
      failed(mysql_error(m_connection));
      return nullptr;
    }
    // One round trip for prepare and execute, as udsfd does.
    unsigned int param_count = static_cast<unsigned int>(values.size());
    // Has to come before mysql_stmt_bind_param: the SQL has not been prepared yet, so the client
    // cannot know the number of parameters by itself.
    mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &param_count);
    std::vector<MYSQL_BIND> binds(values.size());
    std::vector<unsigned long> lengths(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) bind_text(binds[i], values[i], lengths[i]);
    if (mysql_stmt_bind_param(stmt, binds.data()) != 0 ||
        mariadb_stmt_execute_direct(stmt, sql.data(), sql.size()) != 0) {
      failed(mysql_stmt_error(stmt));
      mysql_stmt_close(stmt);
      return nullptr;
    }
    return stmt;
  }

  bool write(unsigned thread, unsigned long n) {
    if (!m_table_known) {
      if (mysql_real_query(m_connection, m_create.data(), m_create.size()) != 0)
        return failed(mysql_error(m_connection));
      m_table_known = true;
    }
    const std::vector<std::string> values = {"rec-" + std::to_string(thread) + "-" +
                                                 std::to_string(n),
                                             "UDM",
                                             "00101",
                                             "internet",
                                             "001010000000001",
                                             "491510000000001",
                                             "active"};
    MYSQL_STMT *stmt = prepare_and_execute(m_insert, values);
    if (stmt == nullptr) return false;
    mysql_stmt_close(stmt);
    return true;
  }

  // Leaves in row all column names first, then the values of each fetched row as text. NULLs are
  // skipped, so positions need not line up with the names: columns OPc and _key with the values x
  // and NULL give OPc, _key, x.
  bool read(std::vector<std::string> &row) {
    MYSQL_STMT *stmt = prepare_and_execute(m_select, {m_s.key});
    if (stmt == nullptr) return false;
    my_bool update_max_length = 1;
    // Must be set before the result is stored, because storing is what computes max_length, and
    // the buffer sizes below rely on it.
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
    if (mysql_stmt_store_result(stmt) != 0) {
      failed(mysql_stmt_error(stmt));
      mysql_stmt_close(stmt);
      return false;
    }
    MYSQL_RES *meta = mysql_stmt_result_metadata(stmt);
    const unsigned fields = meta != nullptr ? mysql_num_fields(meta) : 0;
    std::vector<MYSQL_BIND> binds(fields);
    std::vector<std::vector<char>> buffers(fields);
    std::vector<unsigned long> lengths(fields);
    std::vector<my_bool> nulls(fields);
    row.clear();
    for (unsigned i = 0; i < fields; ++i) {
      const MYSQL_FIELD *field = mysql_fetch_field_direct(meta, i);
      row.emplace_back(field->name, field->name_length);
      // Room for the longest value of the column, at least 64, plus one byte: a longest value of
      // 10 gives 65 bytes, one of 200 gives 201. The binds point into these vectors, which
      // therefore must not be resized after this.
      buffers[i].resize(std::max<unsigned long>(field->max_length, 64) + 1);
      std::memset(&binds[i], 0, sizeof binds[i]);
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = buffers[i].data();
      binds[i].buffer_length = buffers[i].size();
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    bool ok = fields == 0 || mysql_stmt_bind_result(stmt, binds.data()) == 0;
    while (ok) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) {
        ok = failed(mysql_stmt_error(stmt));
        break;
      }
      // Each fetch overwrites the same buffers, so the values are copied out before the next one.
      for (unsigned i = 0; i < fields; ++i)
        if (!nulls[i]) row.emplace_back(buffers[i].data(), lengths[i]);
    }
    // Runs after a failed bind or fetch as well, so metadata and statement are released either
    // way. The names in row are copies and survive this.
    if (meta != nullptr) mysql_free_result(meta);
    mysql_stmt_close(stmt);
    return ok;
  }

  MYSQL *m_connection;
  const Settings &m_s;
  std::string m_use, m_create, m_insert, m_select;
  bool m_table_known = false; // read and set under the connection's mutex
};

// Needs ascending input. The index is p percent of the size, cut to a whole number and capped at
// the last element: with 5 samples p50 takes index 2 (2.5 cut) and p99 index 4 (4.95 cut).
double percentile(const std::vector<double> &sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t i =
      std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100 * sorted.size()));
  return sorted[i];
}

// The fallback applies only to an unset variable; one that is set but empty is returned as it is.
const char *env(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

} // namespace

// Exit status 2 means bad arguments; 1 means no connection, at least one failed operation, or no
// operation at all; 0 is a run in which every operation succeeded.
int main(int argc, char **argv) {
  Settings s;
  // Options come as name and value pairs, hence the step of two; the bound keeps argv[i + 1]
  // inside the array.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--op")
      s.op = v;
    else if (k == "--threads")
      s.threads = static_cast<unsigned>(std::stoul(v));
    else if (k == "--seconds")
      s.seconds = std::stod(v);
    else if (k == "--db")
      s.db = v;
    else if (k == "--table")
      s.table = v;
    else if (k == "--key")
      s.key = v;
    else if (k == "--column")
      s.column = v;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if ((s.op != "write" && s.op != "read" && s.op != "block" && s.op != "blocklist") ||
      s.db.empty() || s.table.empty() || s.threads == 0) {
    std::fprintf(stderr,
                 "usage: %s --op write|read|block|blocklist --threads N --seconds S "
                 "--db NAME --table NAME --key VALUE [--column NAME]\n",
                 argv[0]);
    return 2;
  }

  MYSQL mysql;
  mysql_init(&mysql);
  // Port 0 makes the client library use its default port.
  if (!mysql_real_connect(&mysql, env("UDSF_TEST_DB_HOST", "127.0.0.1"),
                          env("UDSF_TEST_DB_USER", "udsf"), env("UDSF_TEST_DB_PASS", ""), nullptr,
                          static_cast<unsigned>(std::atoi(env("UDSF_TEST_DB_PORT", "0"))), nullptr,
                          0)) {
    std::fprintf(stderr, "db_baseline: cannot connect: %s\n", mysql_error(&mysql));
    return 1;
  }

  Sequences seq(&mysql, s);
  std::mutex connection_mutex;
  std::atomic<unsigned long> errors{0};
  // One list per thread, all created before the first thread starts, so each thread appends to its
  // own without a lock.
  std::vector<std::vector<double>> latencies(s.threads);
  const auto start = Clock::now();
  // Fractions of a second survive the conversion to clock ticks: 0.5 becomes a deadline 500 ms
  // after start.
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < s.threads; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference and outlives the joins below.
    threads.emplace_back([&, t] {
      auto &lat = latencies[t];
      // Space for 262144 samples up front, so that growing the list does not disturb the timing
      // before then.
      lat.reserve(1 << 18);
      std::vector<std::string> row;
      // The deadline is checked only between operations. One that started in time still finishes,
      // even after waiting for the mutex, so the run can last longer than asked.
      for (unsigned long n = 0; Clock::now() < deadline; ++n) {
        // Taken before the lock, so the latency includes the wait for the connection.
        const auto t0 = Clock::now();
        bool ok;
        {
          std::lock_guard<std::mutex> lock(connection_mutex);
          ok = seq.run(t, n, row);
        }
        // Failed operations are recorded too, so ops counts attempts and errors says how many of
        // them failed.
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!ok) errors++;
      }
    });
  }
  for (auto &th : threads) th.join();
  // The rate divides by this measured time rather than by --seconds, since the last operations may
  // end after the deadline. It is read after the joins, when no thread uses the latencies or the
  // connection any more.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  mysql_close(&mysql);

  std::vector<double> all;
  for (auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  std::printf("ops=%zu seconds=%.3f ops_per_s=%.1f p50_us=%.1f p99_us=%.1f errors=%lu\n",
              all.size(), elapsed, all.size() / elapsed, percentile(all, 50), percentile(all, 99),
              errors.load());
  return errors.load() == 0 && !all.empty() ? 0 : 1;
}
