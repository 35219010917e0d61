#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace udsf_test {

// A TCP relay on 127.0.0.1 in front of a server, for a database link that turns
// slow: once trickle() is on, the server's bytes reach the client one at a time,
// one every `gap`; once delay() is on, each of the server's replies reaches the
// client `by` late, as from a server that is slow but answers. The client's bytes
// pass as they come.
class TcpRelay {
public:
  explicit TcpRelay(uint16_t upstream_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay &) = delete;
  TcpRelay &operator=(const TcpRelay &) = delete;

  uint16_t port() const { return m_port; }
  void trickle(std::chrono::milliseconds gap);
  void delay(std::chrono::milliseconds by);
  void flow();

private:
  void accept_loop();
  void pump(int from, int to, bool from_server);
  void pause(long long ms);

  uint16_t m_upstream;
  uint16_t m_port = 0;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_gap_ms{0};
  std::atomic<long long> m_delay_ms{0};
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
  std::vector<int> m_fds;
  std::thread m_acceptor;
};

} // namespace udsf_test
