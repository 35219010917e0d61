/*
 * Keeps a server under steady load from several threads and judges the replies afterwards. Each
 * thread of a Load runs loop() for one kind of request and appends to a shared list under a mutex.
 * stop() ends and joins the threads and hands back the list, which tally() then checks and counts.
 */
#include "request_load.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include "test_support.h"

namespace udsf_test {

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The trailing space lets tally() append the id directly, as in "write w0_3 waited".
const char *Outcome::what() const {
  return kind == Kind::write ? "write " : kind == Kind::read ? "read " : "fixed reply ";
}

std::string body_of(const std::string &id) {
  return R"({"meta":{"tags":{"RECORD_ID":[")" + id + R"("]}},"blocks":[{"k":"v"}]})";
}

// The expectations do not end the function, so every outcome is counted even after a failure. With
// statuses 201 for a write, 200 for a read and 503, the result is 2 of 3 served and no status
// check fails; status 0 fails it.
Served tally(const std::vector<Outcome> &outcomes) {
  Served s;
  double longest = 0;
  for (const Outcome &o : outcomes) {
    const double took = seconds_between(o.sent, o.done);
    longest = std::max(longest, took);
    EXPECT_LE(took, kBound) << o.what() << o.id << " waited";
    EXPECT_TRUE(o.ok() || o.status == 503) << o.what() << o.id << " answered " << o.status;
    ++s.all;
    s.served += o.ok();
  }
  std::printf("%d of %d served, longest wait %.2f s\n", s.served, s.all, longest);
  return s;
}

Load::Load(uint16_t port, std::string base, std::vector<Kind> kinds, std::string prefix,
           bool keep_alive)
    : m_port(port), m_base(std::move(base)), m_prefix(std::move(prefix)), m_keep_alive(keep_alive) {
  // The threads start here and use the other members at once, so those must be initialised before
  // this point.
  for (std::size_t i = 0; i < kinds.size(); ++i)
    m_threads.emplace_back([this, i, kind = kinds[i]] { loop(kind, i); });
}

Load::~Load() { stop(); }

// Can be called again, as the destructor does after an explicit stop: joined threads are skipped.
// A request under way is finished first.
std::vector<Outcome> Load::stop() {
  m_stop = true;
  for (auto &t : m_threads)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_outcomes;
}

void Load::loop(Kind kind, std::size_t client_number) {
  std::optional<httplib::Client> client;
  for (int n = 0; !m_stop; ++n) {
    // The fifth request of client 1 gets "w1_4" with the default prefix. The underscore keeps
    // client 1, count 11 apart from client 11, count 1.
    const std::string id = m_prefix + std::to_string(client_number) + "_" + std::to_string(n);
    if (!client || !m_keep_alive) {
      client.emplace(udsf_test::client(m_port));
      // Replaces the 5 s that client() sets, so a slow reply is timed rather than cut off early.
      client->set_read_timeout(30, 0);
      client->set_keep_alive(m_keep_alive);
    }
    Outcome o{Clock::now(), {}, 0, kind, kind == Kind::write ? id : "", {}};
    httplib::Result res = kind == Kind::write
                              ? client->Put((m_base + id).c_str(), body_of(id), "application/json")
                          : kind == Kind::read ? client->Get((m_base + "first").c_str())
                                               : client->Get((m_base + "first/meta").c_str());
    o.done = Clock::now();
    o.status = res ? res->status : 0;
    if (res && !o.ok()) o.body = res->body;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outcomes.push_back(o);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace udsf_test
