#include "tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <stdexcept>

namespace udsf_test {

namespace {

sockaddr_in loopback(uint16_t port, const char *address = "127.0.0.1") {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address, &addr.sin_addr);
  addr.sin_port = htons(port);
  return addr;
}

// Ready to read within `ms`, or the stop flag's next look.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

} // namespace

TcpRelay::TcpRelay(uint16_t upstream_port, const char *address, uint16_t port)
    : m_upstream(upstream_port) {
  m_listener = socket(AF_INET, SOCK_STREAM, 0);
  // A fixed port stays usable while the closed connections of an earlier relay on
  // it wait out TIME-WAIT.
  const int on = 1;
  if (m_listener >= 0) setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopback(port, address);
  socklen_t len = sizeof addr;
  if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(m_listener, 16) != 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (m_listener >= 0) close(m_listener);
    throw std::runtime_error("the relay cannot listen");
  }
  m_port = ntohs(addr.sin_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  m_stop = true;
  // The order matters: with the acceptor gone, no pair can be added. Shutdown then wakes pumps
  // blocked on a socket, and closing comes after the joins so that no pump uses a descriptor
  // number that has been reused.
  m_acceptor.join();
  close(m_listener);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    threads.swap(m_threads);
  }
  for (auto &t : threads) t.join();
  for (int fd : m_fds) close(fd);
}

void TcpRelay::trickle(std::chrono::milliseconds gap) { m_gap_ms = gap.count(); }
void TcpRelay::delay(std::chrono::milliseconds by) { m_delay_ms = by.count(); }
void TcpRelay::silence() { m_silent = true; }
void TcpRelay::stall_after_login() { m_stall_new = true; }
void TcpRelay::drop_after_login() { m_drop_new = true; }
void TcpRelay::flow() {
  m_gap_ms = 0;
  m_delay_ms = 0;
  m_silent = false;
  m_stall_new = false;
  m_drop_new = false;
}

void TcpRelay::accept_loop() {
  while (!m_stop) {
    if (!readable(m_listener, 50)) continue;
    const int client = accept(m_listener, nullptr, nullptr);
    if (client < 0) continue;
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(m_upstream);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(client);
      if (server >= 0) close(server);
      continue;
    }
    // As a link between two hosts: small writes pass at once, not held for an ack.
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++m_connections;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.push_back(client);
    m_fds.push_back(server);
    m_links.push_back(std::make_unique<Link>());
    Link &link = *m_links.back();
    link.stall_after_login = m_stall_new;
    link.drop_after_login = m_drop_new;
    m_threads.emplace_back([this, client, server, &link] { pump(client, server, false, link); });
    m_threads.emplace_back([this, client, server, &link] { pump(server, client, true, link); });
  }
}

void TcpRelay::pause(long long ms) {
  // In small pieces, so that the relay stops promptly.
  for (long long left = ms; left > 0 && !m_stop; left -= 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 50LL)));
}

void TcpRelay::pump(int from, int to, bool from_server, Link &link) {
  using Clock = std::chrono::steady_clock;
  // What was read and when: with a delay each piece leaves that long after it
  // came, as on a long link, not that long after the piece before it.
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  char buffer[16384];
  bool open = true;
  while (!m_stop && (open || !queue.empty())) {
    const long long gap = from_server ? m_gap_ms.load() : 0;
    const long long delay = from_server ? m_delay_ms.load() : 0;
    // Judged when a piece is due: the client sends its next request only after
    // this reply. The login and the init command are its first two sends; what
    // answers a later one is held.
    const bool held =
        from_server && (m_silent || (link.stall_after_login && link.client_sends > 2));
    long long wait_ms = 50;
    if (!queue.empty() && !held) {
      const auto due = queue.front().first + std::chrono::milliseconds(delay);
      wait_ms = std::max(
          0LL,
          std::min(50LL,
                   static_cast<long long>(
                       std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count())));
    }
    if (open && readable(from, static_cast<int>(wait_ms))) {
      const ssize_t n = recv(from, buffer, gap > 0 ? 1 : sizeof buffer, 0);
      if (n <= 0 || (!from_server && link.drop_after_login && link.client_sends >= 2)) {
        open = false;
      } else {
        if (!from_server) ++link.client_sends;
        queue.emplace_back(Clock::now(), std::string(buffer, static_cast<size_t>(n)));
      }
    } else if (!open) {
      pause(wait_ms);
    }
    if (queue.empty() || held ||
        Clock::now() < queue.front().first + std::chrono::milliseconds(delay))
      continue;
    const std::string &piece = queue.front().second;
    if (send(to, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
      break;
    queue.pop_front();
    pause(gap);
  }
  // One side ended: end the other, as a link that breaks would.
  shutdown(to, SHUT_RDWR);
  shutdown(from, SHUT_RDWR);
}

} // namespace udsf_test
