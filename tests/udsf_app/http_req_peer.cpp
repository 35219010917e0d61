/*
 * Runs a small TCP server on one background thread, so that a client under test meets real sockets
 * and chosen misbehaviour. The constructor binds and listens before it starts serve(), which
 * accepts one connection at a time and gives it to handle(); that loops over read_request() and
 * answers as the mode says. The records are shared with the test's thread under m_mutex. Two
 * signals reach the server thread: m_changed ends the wait between reply pieces, and a byte in the
 * m_wake pipe ends a blocked poll().
 */
#include "http_req_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

HttpPeer::HttpPeer(Mode mode, int receive_buffer, std::chrono::milliseconds read_delay)
    : m_mode(mode), m_read_delay(read_delay) {
  if (pipe(m_wake) != 0) throw std::runtime_error("pipe failed");
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) throw std::runtime_error("socket failed");
  // Set before listen() because accepted sockets take their buffer size from the listening socket.
  if (receive_buffer > 0)
    setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname() below reads back which one.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(m_listen, 8) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  m_port = ntohs(addr.sin_port);
  // Started last, when the socket, pipe and port that serve() relies on are ready.
  m_thread = std::thread([this] { serve(); });
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  // This byte is never read, so the pipe stays readable: the poll in read_request() ends first,
  // and the one in serve() then ends too. The descriptors are closed only after the join, as the
  // thread uses them until then.
  char byte = 0;
  (void)!write(m_wake[1], &byte, 1);
  m_thread.join();
  close(m_listen);
  close(m_wake[0]);
  close(m_wake[1]);
}

std::string HttpPeer::url(const std::string &rest) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + rest;
}

int HttpPeer::connections() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections;
}

int HttpPeer::client_closes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_client_closes;
}

std::vector<std::string> HttpPeer::requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::string HttpPeer::received() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

// The flag stays set until a reply uses it, so a release() that comes before the wait is not lost.
// Two calls before that count as one.
void HttpPeer::release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
}

bool HttpPeer::wait_for(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // done() runs without m_mutex held, so it may call the getters that lock it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void HttpPeer::serve() {
  for (;;) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_connections;
    }
    // The delay comes after the accept, so the client can already send and fill the buffers while
    // nothing is read.
    if (m_read_delay.count() > 0) std::this_thread::sleep_for(m_read_delay);
    handle(conn);
    close(conn);
  }
}

void HttpPeer::handle(int conn) {
  // Bytes past the end of one request stay here for the next one on the same connection.
  std::string pending;
  for (;;) {
    std::string request;
    int got = read_request(conn, pending, request);
    if (got <= 0) {
      if (got == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_client_closes;
      }
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Recorded before the reply is sent, so a client that has its reply will find its request in
      // the list.
      m_requests.push_back(request);
    }
    switch (m_mode) {
    case Mode::Reply:
      if (!send_all(conn, kReply)) return;
      break;
    case Mode::ReplyThenClose:
      send_all(conn, kReply);
      return;
    case Mode::CloseWithoutReply:
      return;
    case Mode::Silent:
      break;
    case Mode::ReplyInPieces: {
      if (!send_all(conn, kPieceOne)) return;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_released || m_stopping; });
      if (m_stopping) return;
      // Used up here, so the next reply in pieces waits for a release() of its own.
      m_released = false;
      lock.unlock();
      if (!send_all(conn, kPieceTwo)) return;
      break;
    }
    }
  }
}

int HttpPeer::read_request(int conn, std::string &pending, std::string &request) {
  for (;;) {
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t body = 0;
      // The field counts only inside this request's header. The 16 skips "Content-Length: "; with
      // end at 100 and a length of 7, the request is complete at 100 + 4 + 7 = 111 bytes.
      size_t field = pending.find("Content-Length: ");
      if (field != std::string::npos && field < end)
        body = std::strtoul(pending.c_str() + field + 16, nullptr, 10);
      const size_t total = end + 4 + body;
      if (pending.size() >= total) {
        request = pending.substr(0, total);
        pending.erase(0, total);
        return 1;
      }
    }
    pollfd fds[2] = {{conn, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents != 0) return -1;
    char buf[4096];
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    pending.append(buf, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(buf, static_cast<size_t>(n));
  }
}

bool HttpPeer::send_all(int conn, const std::string &text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // whole test process.
    ssize_t n = send(conn, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
