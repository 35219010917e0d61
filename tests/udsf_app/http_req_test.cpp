/*
 * Exercises HttpRequest over real loopback sockets: how it splits URLs, the exact text it sends,
 * its messages and limits, and when it keeps or drops its connection. Most tests start an HttpPeer
 * in one mode, make a call, and compare the peer's record with text that Request() builds
 * independently of the client. The connection is kept in the static HttpRequest::m_iSocketFd,
 * which outlives a client object, so the fixture closes and resets it around each test. Failures
 * are judged by result 0, the captured message, an unchanged reply buffer and, in some tests, an
 * unchanged count of open descriptors.
 */
#include "HttpReq.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_req_peer.h"

namespace {

using Mode = HttpPeer::Mode;

// Strings handed out by the client are released with free(), which the default deleter of
// unique_ptr would not call.
struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

// Takes ownership: the text is copied and the original freed on return. A null pointer becomes
// "<null>", so a missing result can be compared like any other string.
std::string Text(char *owned) {
  CText holder(owned);
  return holder ? std::string(holder.get()) : std::string("<null>");
}

// Unchanged across a call means the call left no descriptor open.
size_t OpenFdCount() {
  size_t count = 0;
  // The iterator's own descriptor appears in the listing too. It adds the same one to each count,
  // so comparing two counts is still exact.
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Leaves out the empty line that ends a header, because Request() may still add the content
// fields. The host must carry the port when the URL has one.
std::string Head(const std::string &method, const std::string &target, const std::string &host) {
  return method + " " + target +
         " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: PostmanRuntime/7.28.0\r\n" + "Host: " + host +
         "\r\nConnection: keep-alive\r\n";
}

std::string Request(const std::string &method, const std::string &target, const std::string &host,
                    const char *body) {
  std::string text = Head(method, target, host);
  // POST and PUT alone carry content fields and a body, and a null body counts as an empty one
  // with length 0. For other methods the body argument is ignored, which is what the DELETE case
  // relies on.
  if (method == "POST" || method == "PUT") {
    text += method == "POST" ? "Content-Type: application/x-www-form-urlencoded\r\n"
                             : "Content-Type: application/json\r\n";
    const std::string b = body != nullptr ? body : "";
    text += "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  } else {
    text += "\r\n";
  }
  return text;
}

// Each message is "<source path> <function> <line>" and then its own text.
::testing::AssertionResult IsMessage(const std::string &out, const std::string &function,
                                     const std::string &text) {
  // The first space ends the path, so the check needs a source path without spaces.
  const size_t space = out.find(' ');
  if (space == std::string::npos || space == 0)
    return ::testing::AssertionFailure() << "no source path in: " << out;
  const std::string path = out.substr(0, space);
  const std::string file = "HttpReq.cpp";
  // Just the end of the path is compared, so the directory of the build does not matter.
  if (path.size() < file.size() || path.compare(path.size() - file.size(), file.size(), file) != 0)
    return ::testing::AssertionFailure() << "path " << path << " in: " << out;
  size_t pos = space + 1;
  if (out.compare(pos, function.size() + 1, function + " ") != 0)
    return ::testing::AssertionFailure() << "function not " << function << " in: " << out;
  pos += function.size() + 1;
  // The line number may be any run of digits, so moving code in the client does not break the
  // tests.
  const size_t digits = pos;
  while (pos < out.size() && out[pos] >= '0' && out[pos] <= '9') ++pos;
  if (pos == digits) return ::testing::AssertionFailure() << "no line number in: " << out;
  // The remainder must match to its last character, so a second message after the first fails the
  // check as well.
  if (out.substr(pos) != text)
    return ::testing::AssertionFailure()
           << "text [" << out.substr(pos) << "] expected [" << text << "]";
  return ::testing::AssertionSuccess();
}

class HttpReqTest : public ::testing::Test {
protected:
  void SetUp() override {
    ForgetKeptSocket();
    // Fills all but the last byte, which stays a terminator so that the buffer can still be read
    // as a string.
    std::memset(m_reply.data(), '#', m_reply.size() - 1);
    m_reply.back() = '\0';
  }
  void TearDown() override { ForgetKeptSocket(); }

  static void ForgetKeptSocket() {
    // -1 means that no connection is kept. The close must come before the reset, or the descriptor
    // would leak and disturb later counts.
    if (HttpRequest::m_iSocketFd >= 0) close(HttpRequest::m_iSocketFd);
    HttpRequest::m_iSocketFd = -1;
  }

  // The reply buffer is written only on success.
  bool ReplyUntouched() const {
    // Index kBufferSize - 2 holds the last filler, just before the terminator. Checking both ends
    // catches a reply written at the start and a buffer cleared as a whole.
    return m_reply[0] == '#' && m_reply[HttpRequest::kBufferSize - 2] == '#';
  }

  HttpRequest m_client;
  std::vector<char> m_reply = std::vector<char>(HttpRequest::kBufferSize);
};

struct UrlCase {
  const char *url;
  const char *host;
  const char *path;
  int port;
  const char *ip; // nullptr: no address; kNotLiteral / kUnchecked: see below
};

// The test compares these markers by address, not by content, so table rows must use the constants
// themselves; an equal literal might not match.
const char *const kUnchecked = "<unchecked>";
// Looked up by name: whatever the lookup yields, never the text itself.
const char *const kNotLiteral = "<not literal>";

TEST_F(HttpReqTest, UrlParts) {
  // The port is read as far as its digits go: "12ab" gives 12 and an empty text gives 0. Without a
  // colon it is 80, for https too. A negative port such as -5 is passed on here; the request
  // itself refuses one, as FailuresBeforeSending shows with -1.
  const UrlCase cases[] = {
      {"http://10.0.0.5:8080/a/b?c=1", "10.0.0.5:8080", "a/b?c=1", 8080, "10.0.0.5"},
      {"http://example", "example", "", 80, kUnchecked},
      {"https://10.1.2.3/x", "10.1.2.3", "x", 80, "10.1.2.3"},
      {"https://10.1.2.3:8443", "10.1.2.3:8443", "", 8443, "10.1.2.3"},
      {"10.0.0.7:81/p/q", "10.0.0.7:81", "p/q", 81, "10.0.0.7"},
      {"http://10.0.0.5:-5/p", "10.0.0.5:-5", "p", -5, "10.0.0.5"},
      {"http://10.0.0.5:/p", "10.0.0.5:", "p", 0, "10.0.0.5"},
      {"http://10.0.0.5:12ab/", "10.0.0.5:12ab", "", 12, "10.0.0.5"},
      {"http://10.0.0.5/", "10.0.0.5", "", 80, "10.0.0.5"},
      // "http://" is looked for first, even inside the path of an https URL.
      {"https://h/http://10.0.0.9/y", "10.0.0.9", "y", 80, "10.0.0.9"},
      {"http://h/https://x", "h", "https://x", 80, kUnchecked},
      {"http://a:80/", "a:80", "", 80, nullptr},
      {"", "", "", 80, nullptr},
      // Three dots and digits are taken as they stand, valid or not.
      {"http://999.1.1.1/", "999.1.1.1", "", 80, "999.1.1.1"},
      {"http://...1/", "...1", "", 80, "...1"},
      // Anything else goes through the host lookup.
      {"http://127.1:9/", "127.1:9", "", 9, "127.0.0.1"},
      {"http://10.0.0.5a/", "10.0.0.5a", "", 80, kNotLiteral},
  };
  for (const UrlCase &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Text(m_client.GetHostAddrFromUrl(c.url)), c.host);
    EXPECT_EQ(Text(m_client.GetParamFromUrl(c.url)), c.path);
    EXPECT_EQ(m_client.GetPortFromUrl(c.url), c.port);
    // What a name lookup yields depends on the machine, so these rows skip the address and check
    // the other parts.
    if (c.ip == kUnchecked) continue;
    const std::string ip = Text(m_client.GetIPFromUrl(c.url));
    if (c.ip == kNotLiteral)
      EXPECT_NE(ip, "10.0.0.5a");
    else
      EXPECT_EQ(ip, c.ip != nullptr ? c.ip : "<null>");
  }
}

struct RequestCase {
  const char *method;
  const char *rest; // appended to http://127.0.0.1:<port>
  const char *body;
  const char *target; // expected request target
};

// The wire text must be exactly the request, nothing more; the kept-alive
// connection carries every case, so any stray byte would spoil the next one.
TEST_F(HttpReqTest, RequestTextsOnTheWire) {
  HttpPeer peer(Mode::Reply);
  // The Host field is expected to repeat the port, since the URL names one.
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());
  const RequestCase cases[] = {
      {"GET", "/a/b?c=1", nullptr, "/a/b?c=1"},
      {"GET", "", nullptr, "/"},
      {"POST", "/form", "a=1&b=2", "/form"},
      {"POST", "/empty", "", "/empty"},
      {"PUT", "/json", "{\"k\":1}", "/json"},
      // Any other method ends with the empty line and sends no body.
      {"DELETE", "/d", "ignored", "/d"},
  };
  std::string expected;
  for (const RequestCase &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.rest);
    const std::string url = peer.url(c.rest);
    int result = 0;
    if (std::strcmp(c.method, "GET") == 0)
      result = m_client.HttpGet(url.c_str(), m_reply.data());
    else if (std::strcmp(c.method, "POST") == 0)
      result = m_client.HttpPost(url.c_str(), c.body, m_reply.data());
    else if (std::strcmp(c.method, "PUT") == 0)
      result = m_client.HttpPut(url.c_str(), c.body, m_reply.data());
    else
      result = m_client.HttpRequestExec(c.method, url.c_str(), c.body, m_reply.data());
    ASSERT_EQ(result, 1);
    EXPECT_STREQ(m_reply.data(), HttpPeer::kReply);
    const std::string want = Request(c.method, c.target, host, c.body);
    // back() on an empty vector is undefined, so the test must stop here if nothing arrived.
    ASSERT_FALSE(peer.requests().empty());
    EXPECT_EQ(peer.requests().back(), want);
    expected += want;
  }
  // Comparing the whole byte stream with the joined requests also catches stray bytes between
  // them, which the split list could hide. One connection for all six cases shows that it was
  // reused.
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(peer.connections(), 1);
}

TEST_F(HttpReqTest, HttpsSchemeIsSentInPlainText) {
  HttpPeer peer(Mode::Reply);
  const std::string port = std::to_string(peer.port());
  const std::string url = "https://127.0.0.1:" + port + "/s";
  ASSERT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  // An https URL loses its scheme and nothing more: the first bytes on the wire are the request
  // line, with no TLS handshake before it.
  EXPECT_EQ(peer.received(), Request("GET", "/s", "127.0.0.1:" + port, nullptr));
}

TEST_F(HttpReqTest, HeadCreateMatchesTheWireText) {
  // HttpHeadCreate builds the whole request, body included, without connecting, so nothing has to
  // listen at this address. The body {"a":1} is 7 bytes long, hence the length checked below.
  CText head(m_client.HttpHeadCreate("PUT", "http://10.0.0.5:8080/a/b?c=1", "{\"a\":1}"));
  ASSERT_TRUE(head);
  EXPECT_EQ(std::string(head.get()), Request("PUT", "/a/b?c=1", "10.0.0.5:8080", "{\"a\":1}"));
  EXPECT_NE(std::string(head.get()).find("Content-Length: 7\r\n"), std::string::npos);
}

TEST_F(HttpReqTest, UrlLengthLimit) {
  HttpPeer peer(Mode::Reply);
  std::string url = peer.url("/");
  // Pads the path so that the URL is exactly 1024 characters, the longest accepted. One more
  // character must be refused before anything is sent, so the peer's count stays at 1.
  url.append(HttpRequest::kMaxUrlLength - url.size(), 'a');
  ASSERT_EQ(url.size(), 1024u);
  EXPECT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  EXPECT_EQ(peer.requests().size(), 1u);

  url += 'a';
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 0);
  EXPECT_TRUE(IsMessage(::testing::internal::GetCapturedStdout(), "HttpRequestExec",
                        "\tURL的长度不能超过1024\n"));
  EXPECT_EQ(peer.requests().size(), 1u);
}

struct FailureCase {
  const char *url;
  const char *text;
};

// Failures before any byte is sent: the message, result 0, nothing kept open.
TEST_F(HttpReqTest, FailuresBeforeSending) {
  const FailureCase cases[] = {
      {nullptr, "\tURL为空\n"},
      {"", "\tURL为空\n"},
      {"http://127.0.0.1:-1/", "\t从URL获取端口失败\n"},
      {"http://a/", "\t从URL获取IP地址失败\n"},
      {"http://999.1.1.1:80/",
       "\tinet_pton error! Error code: 22，Error message: Invalid argument\n"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.url != nullptr ? c.url : "(null)");
    const size_t open_fds = OpenFdCount();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(m_client.HttpGet(c.url, m_reply.data()), 0);
    EXPECT_TRUE(IsMessage(::testing::internal::GetCapturedStdout(), "HttpRequestExec", c.text));
    EXPECT_EQ(HttpRequest::m_iSocketFd, -1);
    EXPECT_EQ(OpenFdCount(), open_fds);
    EXPECT_TRUE(ReplyUntouched());
  }
}

TEST_F(HttpReqTest, RefusedConnectionLeavesNothingOpen) {
  // A bound socket that never listens holds a port that refuses connections.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // The bind asked for port 0, so the port that the system chose has to be read back before the
  // URL can be built.
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  const size_t open_fds = OpenFdCount();
  ::testing::internal::CaptureStdout();
  // The message for a refused connection is captured just to keep it out of the test output; its
  // text is not checked.
  EXPECT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(HttpRequest::m_iSocketFd, -1);
  EXPECT_EQ(OpenFdCount(), open_fds);
  EXPECT_TRUE(ReplyUntouched());
  // Held until the checks are done, so that no other program can take the port and answer.
  close(holder);
}

TEST_F(HttpReqTest, SecondRequestReusesKeptSocket) {
  HttpPeer peer(Mode::Reply);
  const std::string url = peer.url("/r");
  ASSERT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  const int kept = HttpRequest::m_iSocketFd;
  ASSERT_GE(kept, 0);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  // Silence is part of the check: a kept socket that is still usable is taken again without the
  // SocketFdCheck line seen in the tests below.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(HttpRequest::m_iSocketFd, kept);
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(HttpReqTest, PeerClosedKeptSocketGivesFlagsLineAndNewConnection) {
  HttpPeer peer(Mode::ReplyThenClose);
  const std::string url = peer.url("/c");
  ASSERT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  ASSERT_GE(HttpRequest::m_iSocketFd, 0);
  // Let the peer's close reach the kept socket before the second request.
  pollfd p{HttpRequest::m_iSocketFd, POLLRDHUP, 0};
  // Without this wait the second request could go out before the close arrives, and the test would
  // depend on timing. The limit is 10000 ms.
  ASSERT_EQ(poll(&p, 1, 10000), 1);

  // Damages the start of the first reply, so that the comparison below cannot pass on old text.
  std::memset(m_reply.data(), '#', 8);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  // An idle kept connection has nothing to read. Readable therefore means that the peer closed it
  // or that old bytes are left, and either way the client must connect anew.
  EXPECT_TRUE(IsMessage(::testing::internal::GetCapturedStdout(), "SocketFdCheck",
                        "\tsockFd是否在可写字符集中：1，是否在可读字符集中：1\t(0表示不在)\n"));
  EXPECT_STREQ(m_reply.data(), HttpPeer::kReply);
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_GE(HttpRequest::m_iSocketFd, 0);
}

TEST_F(HttpReqTest, SilentPeerEndsWithinTheBound) {
  HttpPeer peer(Mode::Silent);
  const std::string url = peer.url("/s");
  // The call runs on its own thread so that this one can put a limit on the wait.
  auto call =
      std::async(std::launch::async, [&] { return m_client.HttpGet(url.c_str(), m_reply.data()); });
  // Far above the 3-second wait; only a missing bound gets here.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(call.get(), 0);
  // After a timeout the connection must go: a late answer on it would be taken for the reply to
  // the next request.
  EXPECT_EQ(HttpRequest::m_iSocketFd, -1);
  EXPECT_TRUE(ReplyUntouched());
  // The socket was closed, not only forgotten.
  EXPECT_TRUE(peer.wait_for([&] { return peer.client_closes() == 1; }));
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(HttpReqTest, PeerClosingWithoutReplyLeavesNoKeptSocket) {
  // The peer runs in this process, so its descriptors are counted too. The count is taken before
  // the peer exists and again after the inner block has destroyed it, which leaves just what the
  // client may have left open.
  const size_t open_fds = OpenFdCount();
  {
    HttpPeer peer(Mode::CloseWithoutReply);
    const std::string url = peer.url("/x");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(m_client.HttpPost(url.c_str(), "a=1", m_reply.data()), 0);
    // Unlike the failures before sending, a peer that closes without an answer is reported by
    // result 0 alone, with no message.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(HttpRequest::m_iSocketFd, -1);
    EXPECT_TRUE(ReplyUntouched());
    EXPECT_EQ(peer.requests().size(), 1u);
  }
  EXPECT_EQ(OpenFdCount(), open_fds);
}

// Only the first piece is handed back; the rest, left unread, makes the kept
// socket unusable for the next request, which goes on a new connection.
TEST_F(HttpReqTest, ReplyInPiecesYieldsFirstPiece) {
  HttpPeer peer(Mode::ReplyInPieces);
  const std::string url = peer.url("/p");
  // The client returns what its first read delivers and does not wait for the rest of the header.
  // The peer holds the second piece back until release(), so the split does not depend on timing.
  ASSERT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  EXPECT_STREQ(m_reply.data(), HttpPeer::kPieceOne);

  peer.release();
  pollfd p{HttpRequest::m_iSocketFd, POLLIN, 0};
  // Waits until the second piece has reached the kept socket; before that the socket would look
  // idle and be used again.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(m_client.HttpGet(url.c_str(), m_reply.data()), 1);
  EXPECT_TRUE(IsMessage(::testing::internal::GetCapturedStdout(), "SocketFdCheck",
                        "\tsockFd是否在可写字符集中：1，是否在可读字符集中：1\t(0表示不在)\n"));
  EXPECT_STREQ(m_reply.data(), HttpPeer::kPieceOne);
}

// The request buffer holds 40999 bytes of text and its terminator.
TEST_F(HttpReqTest, RequestSizeLimit) {
  // A small receive buffer and a late reader make the send queue fill up.
  HttpPeer peer(Mode::Reply, 4096, std::chrono::milliseconds(200));
  const std::string url = peer.url("/big");
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());
  // The request built with an empty body has the one-digit length 0, while the real length has
  // five digits, so 4 more bytes are set aside. With a five-digit port the empty request is 185
  // bytes, which leaves 40999 - 185 - 4 = 40810 for the body.
  const size_t fits = HttpRequest::kBufferSize - 1 - Request("POST", "/big", host, "").size() -
                      (std::to_string(40000).size() - 1);
  const std::string body(fits, 'b');
  ASSERT_EQ(Request("POST", "/big", host, body.c_str()).size(), 40999u);

  CText head(m_client.HttpHeadCreate("POST", url.c_str(), body.c_str()));
  ASSERT_TRUE(head);
  EXPECT_EQ(std::strlen(head.get()), 40999u);

  // The longest accepted request must arrive whole, although the peer starts to read 200 ms late
  // with a small buffer.
  ASSERT_EQ(m_client.HttpPost(url.c_str(), body.c_str(), m_reply.data()), 1);
  EXPECT_EQ(peer.received(), Request("POST", "/big", host, body.c_str()));

  const std::string over = body + "b";
  EXPECT_FALSE(CText(m_client.HttpHeadCreate("POST", url.c_str(), over.c_str())));
  const std::string huge(100000, 'h');
  // One byte over tests the exact limit, and 100000 bytes a text far larger than the buffer. Both
  // must be refused before sending, so the peer still has one request at the end.
  for (const std::string *b : {&over, &huge}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(m_client.HttpPost(url.c_str(), b->c_str(), m_reply.data()), 0);
    EXPECT_TRUE(IsMessage(::testing::internal::GetCapturedStdout(), "HttpRequestExec",
                          "\t请求的长度不能超过40999\n"));
  }
  EXPECT_EQ(peer.requests().size(), 1u);
}

// With small socket buffers on both sides one send cannot take the whole
// request; the rest must follow.
TEST_F(HttpReqTest, DataTransmitContinuesPartialSend) {
  HttpPeer peer(Mode::Reply, 4096, std::chrono::milliseconds(200));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int small = 4096;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(peer.port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // Non-blocking mode is what makes a short send possible: a blocking send would wait until
  // everything was taken. The small send buffer and the late reader then make it likely that 40000
  // bytes do not fit at once.
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK), 0);

  const std::string body(40000, 'p');
  CText head(m_client.HttpHeadCreate("POST", peer.url("/part").c_str(), body.c_str()));
  ASSERT_TRUE(head);
  // This call takes the socket from its caller. The test opened it, and the fixture closes only
  // m_iSocketFd, so it is closed by hand at the end.
  CText reply(m_client.HttpDataTransmit(head.get(), fd));
  ASSERT_TRUE(reply);
  EXPECT_STREQ(reply.get(), HttpPeer::kReply);
  // Equality with the full text shows that the later sends went on where the earlier ones stopped,
  // with no bytes lost or repeated.
  EXPECT_EQ(peer.received(), std::string(head.get()));
  close(fd);
}

} // namespace
