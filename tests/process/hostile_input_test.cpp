// Hostile peers against the running udsfd: oversized and malformed requests,
// slow and silent connections, and identifiers built to break statements.
// Every one must get a reply or a closed connection, and the next client must
// still be served.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends in a slash, so a target is built by appending the realm, the storage and the rest: kBase +
// "r/s/records/x" asks for record x in storage s of realm r.
const std::string kBase = "/nudsf-dr/v1/";

// The library's own header and body timeout is 60 s; the connection is closed
// at the next check after it.
constexpr auto kHeaderTimeoutBound = 75s;

// The outcome of one raw exchange. A closed of false does not mean the connection is still open:
// reading stops at the first complete reply, before any close that follows it. With status 0 and
// closed false, the peer either stayed quiet or sent only part of a reply before the deadline, or
// no connection was made.
struct RawReply {
  int status = 0;      // 0: no complete reply
  bool closed = false; // the server closed the connection
  std::string bytes;
};

// Opens a plain TCP connection to the loopback address, without an HTTP client that would correct
// or refuse the odd bytes these tests send. The caller owns the returned descriptor and must close
// it; on failure the result is -1 and nothing is left open.
int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // Bounds a blocked send to 5 seconds. A server that stops reading lets the socket buffers fill,
  // and without this limit send_all would hang the test. It is set after connect, so it does not
  // shorten the connection attempt.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take part of the data, so the loop continues from the offset already reached.
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return;
    // otherwise SIGPIPE would end the whole test program.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return; // the server may stop reading after its reply
    sent += static_cast<size_t>(n);
  }
}

// The status of the first reply once it is complete (headers and
// Content-Length body), 0 while it is not.
int complete_status(const std::string &bytes) {
  const auto end = bytes.find("\r\n\r\n");
  // The comparison covers the 9 characters of "HTTP/1.1 ", so the status digits start at offset 9.
  // Bytes that begin in another way count as no complete reply, however many arrive.
  if (end == std::string::npos || bytes.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  size_t length = 0;
  // A Content-Length found past the end of the headers belongs to the body and is ignored. Without
  // the header the length stays 0, and the reply is complete once its blank line has arrived.
  const auto cl = bytes.find("Content-Length: ");
  if (cl != std::string::npos && cl < end) length = std::stoul(bytes.substr(cl + 16));
  // The 4 is the blank line's "\r\n\r\n". For "HTTP/1.1 200 OK", "Content-Length: 4" and the body
  // "null", end is 34, so the reply is complete at 34 + 4 + 4 = 42 bytes; with 41 the result is
  // still 0.
  if (bytes.size() < end + 4 + length) return 0;
  return std::atoi(bytes.c_str() + 9);
}

// Reads until a complete reply, a close by the server, or the deadline.
RawReply read_reply(int fd, Clock::time_point deadline) {
  RawReply r;
  char buf[65536];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The wait is at least 1 ms because the time left can round down to 0, or turn negative when
    // the deadline passes after the loop's check, and poll takes a negative timeout as no limit. A
    // timeout or an interrupted wait goes back to the loop condition, which ends the reading once
    // the deadline is reached.
    if (poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative result an error such as a reset; both count as closed.
    // Whatever came before stays in bytes, which may be an unfinished reply with status 0.
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
    // The whole buffer is examined again after each read, since a reply may arrive in several
    // pieces and its headers may be split between them.
    if ((r.status = complete_status(r.bytes)) != 0) break;
  }
  return r;
}

// Sends one request on a connection of its own and waits up to limit for the outcome; the time
// counts from the end of sending. A failed connection gives the empty RawReply, which callers see
// as neither a reply nor a close.
RawReply raw_exchange(uint16_t port, const std::string &request, std::chrono::milliseconds limit) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, request);
  RawReply r = read_reply(fd, Clock::now() + limit);
  close(fd);
  return r;
}

// The headers argument must hold complete lines, each with its own "\r\n", because the blank line
// that ends the request follows directly. The target goes in unencoded, so NUL bytes and invalid
// UTF-8 reach the server as they are.
std::string get_request(const std::string &target, const std::string &headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The names differ, so no header repeats. 2500 of them take 80 + 810 + 9000 + 16500 = 26390 bytes,
// below the 32768-byte limit; 10000 take 108890 and exceed it. That is why the two counts expect
// different statuses.
std::string many_headers(int count) {
  std::string h;
  for (int i = 0; i < count; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
  return h;
}

// The server still answers an ordinary client.
void expect_serving(udsf_test::Server &server, const std::string &after) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with its next case. The
  // running check comes first to tell a dead process from one that is alive but does not answer.
  ASSERT_TRUE(server.proc->running()) << "udsfd died after: " << after;
  auto res = udsf_test::client(server.port).Get("/nudsf-dr/v1/r/s/records/x/meta");
  ASSERT_TRUE(res) << "no reply to the next client after: " << after;
  EXPECT_EQ(res->status, 200) << after;
}

TEST(HostileInput, OversizedRequestsAre413) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  // 40000 bytes exceed the 32768-byte limit on their own, so each case can put the excess in a
  // different part of the request: the body, one header or the request line.
  const std::string big(40000, 'a');
  struct Case {
    const char *name;
    std::function<httplib::Result(httplib::Client &)> send;
  };
  const Case cases[] = {
      {"body over 32768 bytes",
       [&](httplib::Client &c) {
         return c.Put((kBase + "r/s/records/x").c_str(), "{\"meta\":{},\"x\":\"" + big + "\"}",
                      "application/json");
       }},
      {"one header over 32768 bytes",
       [&](httplib::Client &c) {
         return c.Get((kBase + "r/s/records/x").c_str(), httplib::Headers{{"X-Big", big}});
       }},
      {"request line over 32768 bytes",
       [&](httplib::Client &c) { return c.Get((kBase + "r/s/records/" + big).c_str()); }},
  };
  for (const Case &c : cases) {
    auto client = udsf_test::client(server->port);
    auto res = c.send(client);
    // The result is empty when the client got no reply at all, for instance if the connection was
    // cut while it was still sending. The 413 therefore has to reach the client, not just be
    // decided on the server.
    ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413) << c.name;
    expect_serving(*server, c.name);
  }
}

// Bytes no ordinary client would send; the library or the handlers answer them.
TEST(HostileInput, MalformedRequestsGetAReply) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  const std::string put = "PUT " + kBase + "r/s/records/x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // An empty set is for requests where the status does not matter, as long as the server answers
  // or closes. Where statuses are listed, they bind only a reply that did arrive.
  struct Case {
    const char *name;
    std::string request;
    std::set<int> statuses; // empty: any reply
  };
  // Strings with a raw NUL are built with an explicit length, as in std::string("r\0x", 3); from
  // the literal alone they would end at the NUL. Stated lengths must match what is sent: the
  // cut-off JSON is 5 bytes, and 10000 opening plus 10000 closing brackets make 20000. A wrong
  // length would test an unfinished body instead of the parser.
  const Case cases[] = {
      {"2500 headers", get_request(kBase + "r/s/records/x/meta", many_headers(2500)), {200}},
      {"10000 headers (over the size limit)", get_request("/x", many_headers(10000)), {413}},
      {"raw NUL byte in the realm",
       get_request(kBase + std::string("r\0x", 3) + "/s/records/a"),
       {400}},
      {"raw NUL byte in the record id",
       get_request(kBase + "r/s/records/" + std::string("a\0b", 3) + "/blocks"),
       {400, 404}},
      {"bytes that are not UTF-8 in the realm",
       get_request(kBase + "\xff\xfe/s/records/\xc3\x28"),
       {400, 404}},
      {"overlong UTF-8 in the storage", get_request(kBase + "r/\xc0\xaf/records/a"), {400, 404}},
      {"invalid percent escapes", get_request(kBase + "r%zz/s%/records/%G1"), {404}},
      {"percent-encoded NUL", get_request(kBase + "r%00x/s/records/a%00"), {404}},
      {"percent-encoded NUL in a block id",
       get_request(kBase + "r/s/records/a/blocks/b%00c"),
       {404}},
      {"unknown method", "FOO /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {400}},
      {"unknown HTTP version", "GET /x HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", {400}},
      {"negative Content-Length", put + "Content-Length: -5\r\n\r\n", {}},
      {"Content-Length beyond 64 bits",
       put + "Content-Length: 99999999999999999999999\r\n\r\n",
       {}},
      {"two Content-Length headers", put + "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}", {}},
      {"chunk size beyond 64 bits",
       put + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nabc\r\n",
       {}},
      {"bare CR inside a header value", get_request("/x", "X-A: a\rb\r\n"), {404}},
      {"int query value beyond int",
       get_request(kBase + "r/s/records?limit-range=99999999999"),
       {500}},
      {"empty query names and values", get_request(kBase + "r/s/records?=&&&==="), {200}},
      {"body that is not JSON", put + "Content-Length: 5\r\n\r\n{\"a\":", {400}},
      {"body nested 10000 deep",
       put + "Content-Length: 20000\r\n\r\n" + std::string(10000, '[') + std::string(10000, ']'),
       {400}},
  };
  for (const Case &c : cases) {
    const RawReply r = raw_exchange(server->port, c.request, 5000ms);
    EXPECT_TRUE(r.status != 0 || r.closed) << c.name << ": neither a reply nor a close";
    // A close without a complete reply has status 0 and skips the status check, so it passes even
    // where the case lists statuses.
    if (!c.statuses.empty() && r.status != 0) {
      EXPECT_TRUE(c.statuses.count(r.status)) << c.name << ": " << r.bytes.substr(0, 200);
    }
    expect_serving(*server, c.name);
  }
}

// Peers that never finish a request: each connection is closed by the
// library's timeout, and other clients are served all the while.
TEST(HostileInput, UnfinishedRequestsAreClosedAndOthersServed) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  struct Peer {
    const char *name;
    std::string first;
    std::string dribble; // sent again every 500 ms while the connection is open
  };
  // Entries are matched by index with fds, closed and closed_after below. An empty dribble means
  // the peer sends its first bytes and then stays quiet; a non-empty one keeps bytes coming, to
  // show that steady small progress does not hold a connection open past the bound.
  const std::vector<Peer> peers = {
      {"silent connection", "", ""},
      {"request line that never ends", "GET " + kBase + "r/s/records/abc", ""},
      {"request line dribbled byte by byte", "GET /", "a"},
      {"headers that never end", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
      {"headers dribbled forever", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-A: b\r\n"},
      {"body shorter than its Content-Length",
       "PUT " + kBase + "r/s/records/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{",
       ""},
      {"garbage bytes", std::string("\x00\x01\x02\xff\r\n\r\n", 8), ""},
      {"request line without a version", "GET /\r\n\r\n", ""},
      {"header line without a colon", "GET /x HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", ""},
  };
  constexpr int kIdle = 200; // plain silent connections besides the peers above

  std::vector<int> fds;
  for (const Peer &p : peers) {
    fds.push_back(connect_to(server->port));
    ASSERT_GE(fds.back(), 0) << p.name;
    send_all(fds.back(), p.first);
  }
  // These connections add load while the peers are timed. Nothing checks when the server closes
  // them, and the test keeps its ends open until the measuring is over.
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(connect_to(server->port));
    ASSERT_GE(idle.back(), 0);
  }

  const auto start = Clock::now();
  const auto deadline = start + kHeaderTimeoutBound;
  std::vector<bool> closed(peers.size(), false);
  std::vector<double> closed_after(peers.size(), 0);
  int served = 0;
  size_t open = peers.size();
  while (open > 0 && Clock::now() < deadline) {
    // A new client in each round needs a new connection, so the server must go on accepting while
    // the unfinished ones are held, not just serve a connection it already has.
    auto res = udsf_test::client(server->port).Get("/nudsf-dr/v1/r/s/records/x/meta");
    ASSERT_TRUE(res) << "an ordinary client was not served while slow peers were connected";
    ASSERT_EQ(res->status, 200);
    ++served;
    for (size_t i = 0; i < peers.size(); ++i) {
      if (closed[i]) continue;
      // The short wait keeps one quiet peer from delaying the others: nine open peers cost about
      // 90 ms a round. If an error reply comes before the close, this call returns the reply with
      // closed false, and a later round sees the close.
      const RawReply r = read_reply(fds[i], Clock::now() + 10ms);
      if (r.closed) {
        closed[i] = true;
        // The time is taken when the close is noticed, so it can be later than the close itself by
        // about one round, which includes the 500 ms sleep.
        closed_after[i] = std::chrono::duration<double>(Clock::now() - start).count();
        --open;
      } else if (!peers[i].dribble.empty()) {
        send_all(fds[i], peers[i].dribble);
      }
    }
    std::this_thread::sleep_for(500ms);
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    EXPECT_TRUE(closed[i])
        << peers[i].name << ": still open after "
        << std::chrono::duration_cast<std::chrono::seconds>(kHeaderTimeoutBound).count() << " s";
    if (closed[i]) std::printf("%s: closed after %.1f s\n", peers[i].name, closed_after[i]);
  }
  EXPECT_GT(served, 0);
  for (int fd : fds) close(fd);
  for (int fd : idle) close(fd);
  expect_serving(*server, "the slow peers");
}

// Every client connection takes a descriptor. Started with the usual low soft
// limit, udsfd raises it to the hard one, so idle connections above the soft
// limit leave it serving.
TEST(HostileInput, IdleConnectionsAboveTheSoftDescriptorLimitLeaveItServing) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  constexpr unsigned long kSoft = 256;
  constexpr int kIdle = 600;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // The test's own ends of the 600 connections also take descriptors, so it asks for twice that
  // number, 1200. A lower hard limit could make the test program run out first, which would say
  // nothing about udsfd.
  if (own.rlim_max < 2 * kIdle) GTEST_SKIP() << "the hard descriptor limit is too low to tell";
  // Raising the soft limit up to the hard one needs no privilege. The change holds for the whole
  // test program, including tests that run after this one.
  if (own.rlim_cur < 2 * kIdle) {
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  udsf_test::TempDir dir;
  const uint16_t port = udsf_test::free_port();
  udsf_test::Process udsfd({"-c", dir.write("udsf.conf", udsf_test::config_text(port)), "-o"},
                           dir.path(), kSoft);
  ASSERT_TRUE(udsfd.wait_port(port)) << udsfd.out() << udsfd.err();
  // The expected number is the hard limit read in this process, which the child inherits; only the
  // soft limit is lowered for it, to 256.
  EXPECT_NE(udsfd.out().find("[start] File descriptor limit: " + std::to_string(own.rlim_max)),
            std::string::npos)
      << udsfd.out();

  // All 600 connections are opened before the real client connects, so the request needs a
  // descriptor well above the soft limit of 256.
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(connect_to(port));
    ASSERT_GE(idle.back(), 0);
  }
  udsf_test::ScopedDatabase realm("udsf_idle");
  const std::string path = kBase + realm.name() + "/s/records/a";
  auto client = udsf_test::client(port);
  // The client gets 10 seconds to connect and to read, so that slowness with so many connections
  // open is not taken for a refusal.
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(10, 0);
  auto res = client.Put(path.c_str(), R"({"meta":{"tags":{"RECORD_ID":["a"]}}})",
                        "application/json");
  ASSERT_TRUE(res) << "no reply with " << kIdle << " idle connections open";
  EXPECT_EQ(res->status, 201);
  res = client.Get(path.c_str());
  ASSERT_TRUE(res);
  // The tag was written as the array ["a"] but is read back as a plain string.
  EXPECT_EQ(res->body, R"({"RECORD_ID":"a"})");
  res = client.Get((path + "/meta").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (int fd : idle) close(fd);
}

// 65 is one more than the 64 characters MySQL and MariaDB allow in a database, table or column
// name.
std::string hostile_long(char c) { return std::string(65, c); }

// Names and ids made to break out of a quoted identifier or a bound value:
// each gets a clear reply and no statement does anything else.
TEST(HostileInput, IdentifiersCannotChangeStatements) {
  if (!udsf_test::db_available()) GTEST_SKIP() << "no database";
  // The block layout is the realm with a leading "_"; the test makes it by hand.
  udsf_test::Realm realm("hostile");
  udsf_test::ScopedDatabase canary("hostile_canary");
  const std::string r = realm.name();
  udsf_test::Sql sql;
  sql.exec("CREATE TABLE `" + r + "`.`s` (`RECORD_ID` varchar(32), `k` varchar(32))");
  sql.exec("INSERT INTO `" + r + "`.`s` VALUES ('rec-a', 'one')");
  // The _key column is the bait for the block cases: if a block id could add a column to the
  // SELECT, the reply would contain key1 instead of being a 404.
  sql.exec("CREATE TABLE `_" + r +
           "`.`_s` (`imsi` varchar(32), `OPc` varchar(64), `_key` varchar(64))");
  sql.exec("INSERT INTO `_" + r + "`.`_s` VALUES ('i1', 'opc1', 'key1')");
  // The database that the injected DROP DATABASE names. Its table starts empty and is counted at
  // the end, so both a drop and a stray insert would show.
  sql.exec("CREATE TABLE `" + canary.name() + "`.`t` (`c` varchar(32))");

  auto server = udsf_test::start_server({});
  ASSERT_TRUE(server);
  // Spaces are written as %20 because a raw space would end the target in the request line. The
  // leading backtick that closes the quoted name comes from each case, and the final "--" would
  // comment out the rest of the statement.
  const std::string drop = "DROP%20DATABASE%20`" + canary.name() + "`;--";
  struct Case {
    const char *name;
    const char *method;
    std::string path; // under the base path
    std::string body;
    int status;
    std::string reply; // checked when not empty
  };
  // A name that matches no realm, storage or block gives 404, while a record id that matches no
  // row is an ordinary miss: 200 with null. So x' OR '1'='1 must return null; pasted into the
  // statement it would match rec-a. At 65 characters a realm, storage or tag name gives 400, but a
  // block id gives 404.
  const Case cases[] = {
      {"backtick in the realm", "GET", r + "`x/s/records/rec-a", "", 404, ""},
      {"realm that closes its quote", "GET", r + "`;" + drop + "/s/records/rec-a", "", 404, ""},
      {"storage that closes its quote", "GET", r + "/s`;" + drop + "/records/rec-a", "", 404, ""},
      {"quotes in the storage", "GET", r + "/s'\"/records/rec-a", "", 404, ""},
      {"record id that tries to widen the match", "GET", r + "/s/records/x'%20OR%20'1'='1", "", 200,
       "null"},
      {"record id with quotes and backticks", "GET", r + "/s/records/rec-a`'\"", "", 200, "null"},
      {"record id with format directives", "GET", r + "/s/records/%s%n%s%n", "", 200, "null"},
      {"record id of 65+ characters", "GET", r + "/s/records/" + hostile_long('r'), "", 200,
       "null"},
      {"realm of 65+ characters", "GET", hostile_long('a') + "/s/records/rec-a", "", 400, ""},
      {"storage of 65+ characters", "GET", r + "/" + hostile_long('s') + "/records/rec-a", "", 400,
       ""},
      {"block id that closes its quote", "GET", r + "/s/records/i1/blocks/OPc`,`_key", "", 404, ""},
      {"block id that adds a FROM", "GET", r + "/s/records/i1/blocks/OPc`%20FROM%20`_s`;--", "",
       404, ""},
      {"block id of 65+ characters", "GET", r + "/s/records/i1/blocks/" + hostile_long('b'), "",
       404, ""},
      {"block record id that tries to widen the match", "GET",
       r + "/s/records/x'%20OR%20'1'='1/blocks", "", 200, "null"},
      {"the plain block read still works", "GET", r + "/s/records/i1/blocks/OPc", "", 200,
       "{\"OPc\":\"opc1\"}"},
      {"the plain record read still works", "GET", r + "/s/records/rec-a", "", 200,
       "{\"RECORD_ID\":\"rec-a\",\"k\":\"one\"}"},
      {"write with hostile storage, tag and key names", "PUT", r + "/t`x'\"/records/a",
       R"({"meta":{"tags":{"a`b":["v"],"q'\"":["w"]}},"blocks":[{"%s%n":"x","k`); --":"y"}]})", 201,
       ""},
      {"write with a tag name of 65+ characters", "PUT", r + "/t2/records/a",
       R"({"meta":{"tags":{")" + hostile_long('t') + R"(":["v"]}}})", 400, ""},
      {"write with a NUL in a tag name", "PUT", r + "/t3/records/a",
       R"({"meta":{"tags":{"x\u0000y":["v"]}}})", 400, ""},
      {"write with a value that tries to end the statement", "PUT", r + "/t4/records/a",
       R"({"meta":{"tags":{"c":["v'); DROP DATABASE x; --"]}}})", 201, ""},
      {"write to a realm with a backtick", "PUT", r + "`/t5/records/a",
       R"({"meta":{"tags":{"c":["v"]}}})", 404, ""},
  };
  for (const Case &c : cases) {
    auto client = udsf_test::client(server->port);
    // The paths already hold the exact mix of %20 and raw quotes or backticks each case needs.
    // With the client's own encoding on, udsfd could receive something other than what the case
    // spells out.
    client.set_url_encode(false);
    const std::string path = kBase + c.path;
    auto res = std::string(c.method) == "GET"
                   ? client.Get(path.c_str())
                   : client.Put(path.c_str(), c.body, "application/json");
    ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    if (!c.reply.empty()) {
      EXPECT_EQ(res->body, c.reply) << c.name;
    }
    EXPECT_TRUE(server->proc->running()) << c.name;
  }

  // The names went in as names and the values as values.
  EXPECT_EQ(sql.columns(r, "t`x'\""), (std::vector<std::string>{"a`b", "q'\"", "%s%n", "k`); --"}));
  EXPECT_EQ(sql.rows("SELECT `c` FROM `" + r + "`.`t4`"),
            (std::vector<udsf_test::Row>{{std::string("v'); DROP DATABASE x; --")}}));
  EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM `" + canary.name() + "`.`t`"),
            (std::vector<udsf_test::Row>{{std::string("0")}}));
  // Still the one row inserted by hand, so none of the requests aimed at this table added or
  // removed anything.
  EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM `" + r + "`.`s`"),
            (std::vector<udsf_test::Row>{{std::string("1")}}));
  const auto tables = sql.rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                               "TABLE_SCHEMA = '" +
                               r + "' ORDER BY TABLE_NAME");
  // t2 and t3 are absent because their writes were refused with 400: a rejected name leaves no
  // table behind. t5 is absent because its write named another realm, the one with the extra
  // backtick.
  EXPECT_EQ(tables, (std::vector<udsf_test::Row>{
                        {std::string("s")}, {std::string("t4")}, {std::string("t`x'\"")}}));
}

} // namespace
