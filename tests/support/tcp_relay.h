#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace udsf_test {

// A TCP relay on loopback in front of a server, for a database link that turns
// slow: once trickle() is on, the server's bytes reach the client one at a time,
// one every `gap`; once delay() is on, each of the server's replies reaches the
// client `by` late, as from a server that is slow but answers. Once silence() is
// on, none of them does, as from a server that is stopped; stall_after_login()
// does the same to the connections made after it, once their login and init
// command are answered, and drop_after_login() ends those connections then, as a
// server that ends every new session would. The client's bytes pass as they come.
class TcpRelay {
public:
  // Listens on `address` (numeric IPv4) and `port` (0: any free one).
  explicit TcpRelay(uint16_t upstream_port, const char *address = "127.0.0.1", uint16_t port = 0);
  ~TcpRelay();
  TcpRelay(const TcpRelay &) = delete;
  TcpRelay &operator=(const TcpRelay &) = delete;

  uint16_t port() const { return m_port; }
  void trickle(std::chrono::milliseconds gap);
  void delay(std::chrono::milliseconds by);
  void silence();
  void stall_after_login();
  void drop_after_login();
  void flow();
  // How many connections it has taken.
  int connections() const { return m_connections; }

private:
  void accept_loop();
  struct Link {
    std::atomic<int> client_sends{0};
    bool stall_after_login = false;
    bool drop_after_login = false;
  };
  void pump(int from, int to, bool from_server, Link &link);
  void pause(long long ms);

  uint16_t m_upstream;
  uint16_t m_port = 0;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_gap_ms{0};
  std::atomic<long long> m_delay_ms{0};
  std::atomic<bool> m_silent{false};
  std::atomic<bool> m_stall_new{false};
  std::atomic<bool> m_drop_new{false};
  std::atomic<int> m_connections{0};
  std::vector<std::unique_ptr<Link>> m_links;
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
  std::vector<int> m_fds;
  std::thread m_acceptor;
};

} // namespace udsf_test
