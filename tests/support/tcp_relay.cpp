#include "tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace udsf_test {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// Ready to read within `ms`, or the stop flag's next look.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

} // namespace

TcpRelay::TcpRelay(uint16_t upstream_port) : m_upstream(upstream_port) {
  m_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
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
void TcpRelay::flow() {
  m_gap_ms = 0;
  m_delay_ms = 0;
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.push_back(client);
    m_fds.push_back(server);
    m_threads.emplace_back([this, client, server] { pump(client, server, false); });
    m_threads.emplace_back([this, client, server] { pump(server, client, true); });
  }
}

void TcpRelay::pause(long long ms) {
  // In small pieces, so that the relay stops promptly.
  for (long long left = ms; left > 0 && !m_stop; left -= 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 50LL)));
}

void TcpRelay::pump(int from, int to, bool from_server) {
  char buffer[16384];
  while (!m_stop) {
    if (!readable(from, 50)) continue;
    const long long gap = from_server ? m_gap_ms.load() : 0;
    const long long delay = from_server ? m_delay_ms.load() : 0;
    const ssize_t n = recv(from, buffer, gap > 0 ? 1 : sizeof buffer, 0);
    if (n <= 0) break;
    pause(delay);
    if (send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    pause(gap);
  }
  // One side ended: end the other, as a link that breaks would.
  shutdown(to, SHUT_RDWR);
  shutdown(from, SHUT_RDWR);
}

} // namespace udsf_test
