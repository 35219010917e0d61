/*
 * Sends HTTP requests over a plain IPv4 TCP socket and returns the first piece of the reply. The
 * GET, POST and PUT methods all lead into HttpRequestExec, which builds the request text, tries
 * the kept socket and otherwise resolves the host and connects anew. The process-wide descriptor
 * is the shared state: it must be -1 whenever its socket has been closed. HttpDataTransmit closes
 * the socket itself on failure, so its caller then just resets the descriptor. Waits on the peer
 * are bounded by select or by poll with a deadline.
 */
#include "HttpReq.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int HttpRequest::m_iSocketFd = -1;

namespace {

using Clock = std::chrono::steady_clock;

// The same bound as the socket check, for every wait on the peer.
constexpr auto kWaitBound = std::chrono::seconds(3) + std::chrono::microseconds(500);

// The texts come from malloc or calloc, so the smart pointer must release them with free rather
// than delete.
struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

// Skips the scheme and returns a pointer into the caller's text, valid only as long as that text.
// A URL without a scheme is returned whole, and null becomes an empty string, so callers need no
// null check.
const char *UrlRest(const char *strUrl) {
  if (strUrl == nullptr) return "";
  if (const char *p = std::strstr(strUrl, "http://")) return p + std::strlen("http://");
  if (const char *p = std::strstr(strUrl, "https://")) return p + std::strlen("https://");
  return strUrl;
}

char *CopyText(const char *begin, size_t length) {
  char *text = static_cast<char *>(std::malloc(length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, begin, length);
  text[length] = '\0';
  return text;
}

size_t HostLength(const char *rest) {
  const char *slash = std::strchr(rest, '/');
  return slash != nullptr ? static_cast<size_t>(slash - rest) : std::strlen(rest);
}

// Waits until fd reports one of events or the deadline passes; signals do not
// extend the wait.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up so that a remainder of 0.4 ms still waits 1 ms; rounding down would give 0 and
    // report a time-out too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
    // Also true when poll reports an error or hang-up; the send or recv that follows then reveals
    // the cause.
    if (rc > 0) return true;
    if (rc == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

} // namespace

int HttpRequest::HttpGet(const char *strUrl, char *strResponse) {
  return HttpRequestExec("GET", strUrl, nullptr, strResponse);
}

int HttpRequest::HttpPost(const char *strUrl, const char *strData, char *strResponse) {
  return HttpRequestExec("POST", strUrl, strData, strResponse);
}

int HttpRequest::HttpPut(const char *strUrl, const char *strData, char *strResponse) {
  return HttpRequestExec("PUT", strUrl, strData, strResponse);
}

// Returns 1 with the reply in strResponse, or 0 with strResponse untouched. The head text is built
// before any socket work, so an oversized request leaves the kept connection as it was.
int HttpRequest::HttpRequestExec(const char *strMethod, const char *strUrl, const char *strData,
                                 char *strResponse) {
  if (strUrl == nullptr || strUrl[0] == '\0') {
    DebugOut("%s %s %d\tURL为空\n", __FILE__, __FUNCTION__, __LINE__);
    return 0;
  }
  if (std::strlen(strUrl) > static_cast<size_t>(kMaxUrlLength)) {
    DebugOut("%s %s %d\tURL的长度不能超过%d\n", __FILE__, __FUNCTION__, __LINE__, kMaxUrlLength);
    return 0;
  }

  CText head(HttpHeadCreate(strMethod, strUrl, strData));
  if (!head) {
    DebugOut("%s %s %d\t请求的长度不能超过%d\n", __FILE__, __FUNCTION__, __LINE__, kBufferSize - 1);
    return 0;
  }

  // Copies the text up to its first zero byte plus the terminator, at most kBufferSize bytes, and
  // takes over the release of reply.
  auto deliver = [strResponse](char *reply) {
    std::memcpy(strResponse, reply, std::strlen(reply) + 1);
    std::free(reply);
    return 1;
  };

  if (m_iSocketFd >= 0) {
    // A kept socket must be writable and have nothing to read. Readable while idle means that the
    // peer has closed it or that unread bytes are left, which would be mistaken for the next
    // reply.
    if (SocketFdCheck(m_iSocketFd) > 0) {
      if (char *reply = HttpDataTransmit(head.get(), m_iSocketFd)) return deliver(reply);
      // The exchange has closed the socket already.
    } else {
      // Closed here only because the check leaves the socket open. After a failed exchange a
      // second close could hit a descriptor number that has been given out again.
      close(m_iSocketFd);
    }
    m_iSocketFd = -1;
  }

  m_iSocketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_iSocketFd < 0) {
    DebugOut("%s %s %d\tsocket error! Error code: %d，Error message: %s\n", __FILE__, __FUNCTION__,
             __LINE__, errno, std::strerror(errno));
    m_iSocketFd = -1;
    return 0;
  }
  // For failures before the exchange, while this method still owns the socket. Resetting to -1
  // keeps the next call from using a closed descriptor.
  auto fail = [] {
    close(m_iSocketFd);
    m_iSocketFd = -1;
    return 0;
  };

  int iPort = GetPortFromUrl(strUrl);
  if (iPort < 0) {
    DebugOut("%s %s %d\t从URL获取端口失败\n", __FILE__, __FUNCTION__, __LINE__);
    return fail();
  }
  CText ip(GetIPFromUrl(strUrl));
  if (!ip) {
    DebugOut("%s %s %d\t从URL获取IP地址失败\n", __FILE__, __FUNCTION__, __LINE__);
    return fail();
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(iPort & 0xffff));
  int converted = inet_pton(AF_INET, ip.get(), &addr.sin_addr);
  if (converted != 1) {
    // A malformed text sets no error of its own.
    if (converted == 0) errno = EINVAL;
    DebugOut("%s %s %d\tinet_pton error! Error code: %d，Error message: %s\n", __FILE__,
             __FUNCTION__, __LINE__, errno, std::strerror(errno));
    return fail();
  }

  // Non-blocking mode makes connect return at once with EINPROGRESS, so that SocketFdCheck bounds
  // the wait instead of the system's much longer connect time-out. The socket stays in this mode
  // afterwards.
  int flags = fcntl(m_iSocketFd, F_GETFL, 0);
  if (flags < 0 || fcntl(m_iSocketFd, F_SETFL, flags | O_NONBLOCK) < 0) {
    DebugOut("%s %s %d\tfcntl error! Error code: %d，Error message: %s\n", __FILE__, __FUNCTION__,
             __LINE__, errno, std::strerror(errno));
    return fail();
  }

  if (connect(m_iSocketFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail();
    if (SocketFdCheck(m_iSocketFd) <= 0) return fail();
  }

  // On success the socket stays open in m_iSocketFd for the next call; on failure it is already
  // closed and just the number has to be forgotten.
  if (char *reply = HttpDataTransmit(head.get(), m_iSocketFd)) return deliver(reply);
  m_iSocketFd = -1;
  return 0;
}

char *HttpRequest::HttpHeadCreate(const char *strMethod, const char *strUrl, const char *strData) {
  const char *rest = UrlRest(strUrl);
  const size_t hostLength = HostLength(rest);
  const char *path = rest[hostLength] == '/' ? rest + hostLength + 1 : "";
  const size_t bodyLength = strData != nullptr ? std::strlen(strData) : 0;

  const bool post = std::strcmp(strMethod, "POST") == 0;
  const bool put = std::strcmp(strMethod, "PUT") == 0;
  // Checked before building so a huge body is never copied.
  if ((post || put) && bodyLength >= static_cast<size_t>(kBufferSize)) return nullptr;

  std::string text;
  text.append(strMethod).append(" /").append(path).append(" HTTP/1.1\r\n");
  text.append("Accept: */*\r\n");
  text.append("User-Agent: PostmanRuntime/7.28.0\r\n");
  text.append("Host: ").append(rest, hostLength).append("\r\n");
  text.append("Connection: keep-alive\r\n");
  // strData goes out only with POST and PUT; other methods ignore it. The length is written even
  // when it is 0, so the receiver knows that no body follows.
  if (post || put) {
    text.append(post ? "Content-Type: application/x-www-form-urlencoded\r\n"
                     : "Content-Type: application/json\r\n");
    text.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
    text.append("\r\n");
    if (bodyLength > 0) text.append(strData, bodyLength);
  } else {
    text.append("\r\n");
  }

  // The last byte of the buffer stays the terminator.
  if (text.size() >= static_cast<size_t>(kBufferSize)) return nullptr;
  // The zero fill supplies the terminator, since the copy below does not include one.
  char *buffer = static_cast<char *>(std::calloc(kBufferSize, 1));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text.data(), text.size());
  return buffer;
}

// Works in two phases: sends the whole text, then returns after the first recv that yields bytes.
// A longer reply is therefore cut at what that one call delivers, at most 40999 bytes.
char *HttpRequest::HttpDataTransmit(const char *strHttpHead, int iSockFd) {
  char *reply = static_cast<char *>(std::calloc(kBufferSize, 1));
  if (reply == nullptr) {
    close(iSockFd);
    return nullptr;
  }

  const size_t length = std::strlen(strHttpHead);
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
    // SIGPIPE, which by default ends the process. A send may take just part of the text, hence the
    // running offset.
    ssize_t n = send(iSockFd, strHttpHead + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send queue gets the bound again each time the peer takes some bytes.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        WaitFor(iSockFd, POLLOUT, Clock::now() + kWaitBound))
      continue;
    DebugOut("%s %s %d\tsend error! Error code: %d，Error message: %s\n", __FILE__, __FUNCTION__,
             __LINE__, errno, std::strerror(errno));
    close(iSockFd);
    std::free(reply);
    return nullptr;
  }

  // Fixed once before the loop, so interrupted or repeated waits share one bound of about 3
  // seconds for the first bytes.
  const auto deadline = Clock::now() + kWaitBound;
  for (;;) {
    ssize_t n = recv(iSockFd, reply, kBufferSize - 1, MSG_DONTWAIT);
    if (n > 0) return reply;
    // Zero means that the peer closed the connection before sending anything, which counts as
    // failure.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(iSockFd, POLLIN, deadline)) continue;
    break;
  }
  close(iSockFd);
  std::free(reply);
  return nullptr;
}

char *HttpRequest::GetHostAddrFromUrl(const char *strUrl) {
  const char *rest = UrlRest(strUrl);
  return CopyText(rest, HostLength(rest));
}

// Returns what follows the first slash after the host, query included. Without a slash the result
// is an allocated empty text, so the caller frees it in the same way.
char *HttpRequest::GetParamFromUrl(const char *strUrl) {
  const char *rest = UrlRest(strUrl);
  const size_t hostLength = HostLength(rest);
  if (rest[hostLength] != '/') return CopyText("", 0);
  const char *path = rest + hostLength + 1;
  return CopyText(path, std::strlen(path));
}

int HttpRequest::GetPortFromUrl(const char *strUrl) {
  const char *rest = UrlRest(strUrl);
  const size_t hostLength = HostLength(rest);
  const void *colon = std::memchr(rest, ':', hostLength);
  if (colon == nullptr) return 80;
  // Read like atoi, but without its undefined behaviour on overflow.
  long port = std::strtol(static_cast<const char *>(colon) + 1, nullptr, 10);
  if (port > INT_MAX) return INT_MAX;
  if (port < INT_MIN) return INT_MIN;
  return static_cast<int>(port);
}

char *HttpRequest::GetIPFromUrl(const char *strUrl) {
  const char *rest = UrlRest(strUrl);
  const size_t hostLength = HostLength(rest);
  const char *colon = static_cast<const char *>(std::memchr(rest, ':', hostLength));
  const size_t length = colon != nullptr ? static_cast<size_t>(colon - rest) : hostLength;
  if (length < 2) return nullptr;

  size_t dots = 0;
  bool digitsOnly = true;
  for (size_t i = 0; i < length; ++i) {
    if (rest[i] == '.')
      ++dots;
    else if (rest[i] < '0' || rest[i] > '9')
      digitsOnly = false;
  }
  if (dots == 3 && digitsOnly) return CopyText(rest, length);

  CText name(CopyText(rest, length));
  if (!name) return nullptr;
  // The result lies in storage shared by the process, so its first address is turned into text
  // right away and later copied for the caller.
  hostent *host = gethostbyname(name.get());
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr)
    return nullptr;
  char dotted[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, host->h_addr_list[0], dotted, sizeof dotted) == nullptr) return nullptr;
  return CopyText(dotted, std::strlen(dotted));
}

// Serves both a connect in progress and a kept idle socket; in both cases the good state is
// writable and not readable. It never closes the socket, which is left to the caller.
int HttpRequest::SocketFdCheck(int iSockFd) {
  // FD_SET beyond FD_SETSIZE would write past the set.
  if (iSockFd < 0 || iSockFd >= FD_SETSIZE) {
    errno = EBADF;
    return -1;
  }
  fd_set readSet;
  fd_set writeSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_SET(iSockFd, &readSet);
  FD_SET(iSockFd, &writeSet);
  // The second field is in microseconds, so the wait is 3.0005 seconds, the same as kWaitBound.
  timeval timeout{3, 500};

  int ready = select(iSockFd + 1, &readSet, &writeSet, nullptr, &timeout);
  if (ready == 0) return 0;
  if (ready < 0) return -1;

  const int writable = FD_ISSET(iSockFd, &writeSet) ? 1 : 0;
  const int readable = FD_ISSET(iSockFd, &readSet) ? 1 : 0;
  if (writable && !readable) {
    // Writable alone does not prove that the connect succeeded: its outcome is stored as the
    // socket's pending error, and 0 means connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(iSockFd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
      DebugOut("%s %s %d\tgetsockopt failed. error code:%d,error message:%s", __FILE__,
               __FUNCTION__, __LINE__, errno, std::strerror(errno));
      return -2;
    }
    if (error != 0) {
      // The pending error is what the caller needs to see, not the connect's EINPROGRESS.
      errno = error;
      DebugOut("%s %s %d\tgetsockopt error code:%d,error message:%s", __FILE__, __FUNCTION__,
               __LINE__, errno, std::strerror(errno));
      return -2;
    }
    return ready;
  }
  DebugOut("%s %s %d\tsockFd是否在可写字符集中：%d，是否在可读字符集中：%d\t(0表示不在)\n",
           __FILE__, __FUNCTION__, __LINE__, writable, readable);
  return -2;
}

void HttpRequest::DebugOut(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
  // Flushed on each call so messages show up at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}
