#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Clients that keep a running udsfd busy while a test does something to its
// database, and what each of their requests got.
namespace udsf_test {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b);

// udsfd answers every request within 3 s of its arrival, a busy machine's delays
// included: it ends each operation a margin before that. The faults it mends took
// 3.7 s, 4 s, 15 s and for ever.
constexpr double kBound = 3.0;

enum class Kind { write, read, fixed };

struct Outcome {
  Clock::time_point sent;
  Clock::time_point done;
  int status; // 0: no reply
  Kind kind;
  std::string id;
  std::string body; // of a reply that is not a success

  bool write() const { return kind == Kind::write; }
  bool ok() const { return status == (kind == Kind::write ? 201 : 200); }
  const char *what() const;
};

// A record whose RECORD_ID tag is `id`, with one block key.
std::string body_of(const std::string &id);

// One client per kind, each sending its next request once the last is answered:
// writers of new records (ids made of `prefix`, the client and a count), readers
// of the record "first", and fixed replies. Client timeouts are long, so a hang
// shows as a long wait. Each request comes on a new connection, or with
// `keep_alive` each client keeps one.
struct Served {
  int served = 0, all = 0;
};

// What the clients of `outcomes` got, and checks that each was answered within
// the bound, with 503 or a success.
Served tally(const std::vector<Outcome> &outcomes);

class Load {
public:
  Load(uint16_t port, std::string base, std::vector<Kind> kinds, std::string prefix = "w",
       bool keep_alive = false);
  ~Load();
  Load(const Load &) = delete;
  Load &operator=(const Load &) = delete;

  std::vector<Outcome> stop();

private:
  void loop(Kind kind, std::size_t client);

  uint16_t m_port;
  std::string m_base;
  std::string m_prefix;
  bool m_keep_alive;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<Outcome> m_outcomes;
  std::vector<std::thread> m_threads;
};

} // namespace udsf_test
