#include "NameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "QuietThread.h"

namespace org::quillfen::server::api {

namespace {

using Clock = std::chrono::steady_clock;

// How long a lookup that finished after its attempt gave up still serves the next one.
constexpr auto kLookupFresh = std::chrono::seconds(2);

// The client library reaches "localhost" (and no host) through its socket file,
// and takes an address as it is: only another name is looked up.
bool is_name(const std::string &server) {
  if (server.empty() || server == "localhost") return false;
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, server.c_str(), buffer) != 1 &&
         inet_pton(AF_INET6, server.c_str(), buffer) != 1;
}

} // namespace

int system_name_lookup(const std::string &name, std::vector<std::string> &addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *found = nullptr;
  if (const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found)) return error;
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    const int numeric =
        getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (numeric == 0 && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses.empty() ? EAI_NONAME : 0;
}

struct NameResolver::PendingLookup {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  int error = 0;
  std::vector<std::string> addresses;
  Clock::time_point finished_at{};
};

NameResolver::NameResolver(std::string server, NameLookup lookup)
    : m_server(std::move(server)), m_is_name(is_name(m_server)), m_lookup(std::move(lookup)) {}

bool NameResolver::addresses(Clock::time_point deadline, std::vector<std::string> &found,
                             std::string &why) {
  if (!m_is_name) {
    found = {m_server};
    return true;
  }
  // A lookup that outlived the last attempt is waited for again rather than begun
  // twice; once finished, its answer serves while it is fresh.
  std::shared_ptr<PendingLookup> pending = m_pending;
  if (pending) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    if (pending->finished && Clock::now() - pending->finished_at > kLookupFresh) pending.reset();
  }
  if (!pending) {
    pending = std::make_shared<PendingLookup>();
    try {
      quiet_thread([pending, lookup = m_lookup, name = m_server] {
        std::vector<std::string> addresses;
        const int error = lookup(name, addresses);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->error = error;
        pending->addresses = std::move(addresses);
        pending->finished = true;
        pending->finished_at = Clock::now();
        pending->finished_cv.notify_all();
      }).detach();
    } catch (const std::system_error &e) {
      why = std::string("the server's name cannot be looked up: ") + e.what();
      return false;
    }
    m_pending = pending;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished_cv.wait_until(lock, deadline, [&] { return pending->finished; })) {
    why = "the server's name was not looked up in time";
    return false;
  }
  m_pending.reset();
  if (pending->error != 0) {
    why = std::string("the server's name cannot be looked up: ") + gai_strerror(pending->error);
    return false;
  }
  found = pending->addresses;
  return true;
}

} // namespace org::quillfen::server::api
