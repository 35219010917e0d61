#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A hand-written HTTP peer on 127.0.0.1 for client tests: it records the exact
// bytes it receives and can misbehave in the ways a real server may.
class HttpPeer {
public:
  enum class Mode {
    Reply,             // answers every request, keeps the connection open
    ReplyThenClose,    // answers, then closes the connection
    CloseWithoutReply, // closes after reading the request
    Silent,            // reads the request and never answers
    ReplyInPieces,     // sends kPieceOne, waits for release(), then kPieceTwo
  };

  static constexpr const char *kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  static constexpr const char *kPieceOne = "HTTP/1.1 200 OK\r\n";
  static constexpr const char *kPieceTwo = "Content-Length: 2\r\n\r\nok";

  // receive_buffer > 0 shrinks the accepted sockets' receive buffer, and
  // read_delay holds off reading, so that a large request fills the send path.
  explicit HttpPeer(Mode mode, int receive_buffer = 0,
                    std::chrono::milliseconds read_delay = std::chrono::milliseconds(0));
  ~HttpPeer();
  HttpPeer(const HttpPeer &) = delete;
  HttpPeer &operator=(const HttpPeer &) = delete;

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by rest.
  std::string url(const std::string &rest) const;

  int connections();
  // Connections that the client closed (end of stream seen by the peer).
  int client_closes();
  std::vector<std::string> requests();
  // Every byte received, all connections in order.
  std::string received();

  void release();
  bool wait_for(const std::function<bool()> &done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
  void serve();
  void handle(int conn);
  // 1 with a full request, 0 at end of stream, -1 when stopping.
  int read_request(int conn, std::string &pending, std::string &request);
  bool send_all(int conn, const std::string &text);

  Mode m_mode;
  std::chrono::milliseconds m_read_delay;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_connections = 0;
  int m_client_closes = 0;
  std::vector<std::string> m_requests;
  std::string m_received;
  bool m_released = false;
  bool m_stopping = false;

  std::thread m_thread;
};
